import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { BayanihanScreen } from "./BayanihanScreen";

afterEach(() => {
  cleanup();
  queryClient.clear();
  delete window.__VEXA_SHELL__;
});

const ID = "5a1e0000-0000-4000-8000-0000000000b1";
const LISTING = { id: ID, title: "Vitals", listing_type: "flashcard", subject_name: "Care", item_count: 2, version: 3, download_count: 4, author_display_name: "Liza" };

type Call = { path: string; body: Record<string, unknown> };

function show(element: ReactElement, at: string, answer: (c: Call) => unknown) {
  const calls: Call[] = [];
  installFakeBridge({
    app_call: (args) => {
      const c = args as Call;
      calls.push(c);
      return answer(c);
    },
  });
  const router = createMemoryRouter([{ path: "*", element }], { initialEntries: [at] });
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return calls;
}

describe("the catalogue screen", () => {
  it("offers the update of an older copy and reports without an empty comment", async () => {
    const calls = show(<BayanihanScreen />, `/bayanihan?listing=${ID}&type=pdf`, ({ path }) => {
      if (path === "local/bayanihan") {
        return { status: 200, body: { exam: { id: "e", code: "NLE", name: "Nursing", shortName: "NLE" }, held: { [ID]: 2 }, tab: "browse",
          main: { ok: true, data: { top: [LISTING], shelves: [{ subject_name: "Care", total: 4, items: [LISTING] }] } } } };
      }
      if (path === "local/bayanihan/listing") return { status: 200, body: { ok: true, data: LISTING } };
      return { status: 200, body: { ok: true, status: "received" } };
    });
    expect(await screen.findByRole("button", { name: "Update to v3" })).toBeInTheDocument();
    expect(screen.getByText("YOU HAVE V2")).toBeInTheDocument();
    expect(screen.queryByText("Most downloaded")).toBeNull();
    expect(calls[0].body).toEqual({ tab: "browse", q: null, subject: null, type: null, cursor: null });

    fireEvent.click(screen.getByRole("button", { name: "Report" }));
    fireEvent.click(screen.getByRole("button", { name: "Send report" }));
    await waitFor(() => expect(calls.some((c) => c.path === "/api/vexa/bayanihan/report")).toBe(true));
    expect(calls.find((c) => c.path === "/api/vexa/bayanihan/report")?.body).toEqual({ listingId: ID, reason: "low_quality" });
  });

  it("shows the offline panel with the exam still known", async () => {
    show(<BayanihanScreen />, "/bayanihan", () => ({ status: 200, body: { exam: { id: "e", code: "NLE", name: "N", shortName: "NLE" }, held: {}, tab: "browse", main: { ok: false, code: "offline" } } }));
    expect(await screen.findByText("Bayanihan needs a connection. Connect to the internet, then try again.")).toBeInTheDocument();
    expect(screen.getByText("Decks and tests shared by NLE learners.")).toBeInTheDocument();
  });
});
