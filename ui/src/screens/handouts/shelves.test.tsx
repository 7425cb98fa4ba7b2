import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { RootElement } from "../../components/protection";
import { HandoutBook, HandoutsIndex } from "./Shelves";

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
});

afterEach(() => {
  cleanup();
  queryClient.clear();
  vi.unstubAllGlobals();
  delete window.__VEXA_SHELL__;
});

const NARRATED = "3b241101-e2bb-4255-8caf-4136c566a962";
const SILENT = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const TITLE = "This handout has a narrated episode";

const stop = (id: string, title: string) => ({ id, title, lastBlockId: null, upNext: false });

const INDEX = {
  exam: { id: "e1", name: "Nursing" }, total: 2, read: 0, inProgress: 1, notesCount: 0,
  resume: { ...stop(SILENT, "Electrolytes"), subjectName: "Care", subjectPosition: 1, state: "inProgress" },
  subjects: [
    { id: "s1", name: "Care", position: 1, chapters: 1, hasQuickReference: false, total: 1, read: 0, started: false, states: ["notStarted"], next: stop(NARRATED, "Fluids") },
    { id: "s2", name: "Drugs", position: 2, chapters: 1, hasQuickReference: false, total: 1, read: 0, started: true, states: ["inProgress"], next: stop(SILENT, "Electrolytes") },
  ],
};

const BOOK = {
  book: {
    examId: "e1", subject: { id: "s1", name: "Care", position: 1 },
    entries: [
      { id: NARRATED, kind: "subtopic", title: "Fluids", topicId: "t1", topic: "Balance", state: "notStarted" },
      { id: SILENT, kind: "subtopic", title: "Electrolytes", topicId: "t1", topic: "Balance", state: "read" },
    ],
    resume: { ...stop(NARRATED, "Fluids"), upNext: true, place: "Balance", state: "notStarted" },
  },
};

function show(element: ReactElement, at: string, audio: unknown) {
  installFakeBridge({
    capture_protect: () => null,
    app_call: (args) => {
      const { path } = args as { path: string };
      if (path === "local/handout-audio-index") return { status: 200, body: { audio } };
      if (path === "local/handouts") return { status: 200, body: INDEX };
      if (path === "local/handouts/book") return { status: 200, body: BOOK };
      return { status: 404, body: {} };
    },
  });
  const router = createMemoryRouter([{ element: <RootElement />, children: [{ path: "*", element }] }], { initialEntries: [at] });
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
}

describe("episode badges in the handout lists", () => {
  it("marks only narrated handouts, with the episode's length", async () => {
    show(<HandoutsIndex />, "/handouts", { [NARRATED]: { durationMs: 722_000 } });
    const foot = await screen.findByRole("link", { name: /Start with · Fluids/ });
    expect(await within(foot).findByTitle(TITLE)).toHaveTextContent("12 min");
    expect(within(screen.getByRole("link", { name: /Continue · Electrolytes/ })).queryByTitle(TITLE)).toBeNull();
    // The resume card is the silent handout: no badge there either.
    expect(within(screen.getByRole("link", { name: /CONTINUE READING/ })).queryByTitle(TITLE)).toBeNull();
    expect(screen.getAllByTitle(TITLE)).toHaveLength(1);
  });

  it("shows the book's stops and resume card with their badges, and none without episodes", async () => {
    show(<HandoutBook />, "/handouts/book/s1", { [NARRATED]: { durationMs: 30_000 } });
    const stopLink = (await screen.findAllByRole("link", { name: /Fluids/ })).find((l) => l.getAttribute("href") === `/handouts/${NARRATED}`)!;
    expect(await within(stopLink).findByTitle(TITLE)).toHaveTextContent("1 min");
    expect(within(screen.getByRole("link", { name: /UP NEXT/ })).getByTitle(TITLE)).toBeInTheDocument();
    expect(screen.getAllByTitle(TITLE)).toHaveLength(2);
    cleanup();
    queryClient.clear();

    show(<HandoutBook />, "/handouts/book/s1", {});
    await screen.findByRole("link", { name: /Electrolytes/ });
    expect(screen.queryByTitle(TITLE)).toBeNull();
  });
});
