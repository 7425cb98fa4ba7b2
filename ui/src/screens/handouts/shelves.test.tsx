import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { installScreenTestHooks } from "../../frame/screen-test";
import { RootElement } from "../../components/protection";
import { HandoutBook, HandoutNotes, HandoutsIndex, ProgressSegments } from "./Shelves";

installScreenTestHooks();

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

function show(element: ReactElement, at: string, audio: unknown, replies: Record<string, unknown> = {}) {
  installFakeBridge({
    capture_protect: () => null,
    app_call: (args) => {
      const { path } = args as { path: string };
      if (path === "local/handout-audio-index") return { status: 200, body: { audio } };
      if (path in replies) return { status: 200, body: replies[path] };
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

const text = (el: Element | null) => (el?.textContent ?? "").replace(/\s+/g, " ").trim();

describe("the handouts index", () => {
  const subject = (over: Record<string, unknown>) => ({
    id: "s1", name: "Care", position: 1, chapters: 2, hasQuickReference: false, total: 3, read: 0, started: false,
    states: ["notStarted", "notStarted", "notStarted"], next: stop(SILENT, "Electrolytes"), ...over,
  });
  it.each([
    // summary counts -> the line under the bar
    [{ total: 3, read: 3, inProgress: 0 }, "Every handout read."],
    [{ total: 3, read: 1, inProgress: 1 }, "1 more is in progress."],
    [{ total: 3, read: 0, inProgress: 2 }, "2 more are in progress."],
    [{ total: 3, read: 2, inProgress: 0 }, "Open a subject to start reading."],
  ])("says %j as %s", async (counts, line) => {
    show(<HandoutsIndex />, "/handouts", {}, { "local/handouts": { ...INDEX, ...counts, resume: null, subjects: [] } });
    expect(await screen.findByText(line)).toBeInTheDocument();
    const bar = screen.getByRole("progressbar", { name: "Handouts read" });
    expect([bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuemax")]).toEqual([String(counts.read), String(counts.total)]);
  });

  it("shows each book's chapters, status and next stop by how far it is read", async () => {
    show(<HandoutsIndex />, "/handouts?exam=e1", {}, {
      "local/handouts": {
        ...INDEX, total: 10, read: 4, notesCount: 3, resume: null,
        subjects: [
          subject({ id: "a", name: "Fresh", chapters: 1, hasQuickReference: true, next: { ...stop(SILENT, "Electrolytes"), upNext: true } }),
          subject({ id: "b", name: "Begun", position: 7, read: 1, started: true, next: { ...stop(NARRATED, "Fluids"), lastBlockId: "b 2" } }),
          subject({ id: "c", name: "Queued", read: 2, started: true, next: { ...stop(NARRATED, "Fluids"), upNext: true } }),
          subject({ id: "d", name: "Done", read: 3, started: true, next: null }),
          subject({ id: "e", name: "Empty", chapters: 0, total: 0, states: [], next: null }),
        ],
      },
    });
    await screen.findByText("Empty");
    const rows = ["a", "b", "c", "d", "e"].map((id) => {
      const el = document.querySelector(`[data-subject=${id}]`)!;
      const links = el.querySelectorAll("a");
      return [text(el.children[1]), text(el.children[3]), text(links[links.length - 1]), links[links.length - 1].getAttribute("href")];
    });
    expect(rows).toEqual([
      ["Quick Reference and 1 chapter", "Not started", "Start with · Electrolytes", `/handouts/${SILENT}`],
      ["2 chapters", "1 of 3 read", "Continue · Fluids", `/handouts/${NARRATED}?block=b%202`],
      ["2 chapters", "2 of 3 read", "Up next · Fluids", `/handouts/${NARRATED}`],
      ["2 chapters", "Finished", "Finished · Read it again", "/handouts/book/d"],
      ["0 chapters", "", "Finished · Read it again", "/handouts/book/e"],
    ]);
    expect(screen.getByRole("link", { name: "Notes 3" })).toHaveAttribute("href", "/handouts/notes?exam=e1");
  });

  it("has nothing to read before handouts are published", async () => {
    show(<HandoutsIndex />, "/handouts", {}, { "local/handouts": { ...INDEX, total: 0, read: 0, inProgress: 0, resume: null, subjects: [] } });
    expect(await screen.findByText("NO HANDOUTS YET")).toBeInTheDocument();
    expect(screen.getByText("Study handouts will appear here once they are published.")).toBeInTheDocument();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });
});

describe("progress segments", () => {
  function bar(states: string[], width: number) {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width } as DOMRect);
    const { container } = render(<ProgressSegments states={states as never} colour="red" />);
    return [...container.querySelectorAll("span")].map((g): [number, number, string] => [parseFloat(g.style.left), parseFloat(g.style.width), g.style.opacity]);
  }
  afterEach(() => vi.restoreAllMocks());

  it("draws one segment per handout with 3 px gaps on a wide bar", () => {
    // r = 100, gap = min(3, 33.3) = 3, s = (400 - 9) / 4 = 97.75
    expect(bar(["read", "read", "inProgress", "notStarted"], 400)).toEqual([
      [0, 97.75, "1"], [100.75, 97.75, "1"], [201.5, 97.75, "0.35"], [302.25, 97.75, "1"],
    ]);
  });

  it("merges runs of equal states when the bar is too narrow for gaps", () => {
    // r = 4/3 < 2: no gap, s = 4/3; the two read states become one segment
    const got = bar(["read", "read", "notStarted"], 4);
    expect(got.map(([l, w]) => [+l.toFixed(3), +w.toFixed(3)])).toEqual([[0, 2.667], [2.667, 1.333]]);
  });
});

describe("a subject's book", () => {
  const entry = (n: number, topicId: string, state = "notStarted", kind = "subtopic") => ({
    id: `00000000-0000-4000-8000-00000000000${n}`, kind, title: `Stop ${n}`, topicId, topic: `Topic ${topicId}`, state,
  });
  it("starts a new chapter whenever the topic changes, after the quick reference", async () => {
    show(<HandoutBook />, "/handouts/book/s1", {}, {
      "local/handouts/book": {
        book: {
          examId: "e 1", subject: { id: "s1", name: "Care", position: 1 }, resume: null,
          entries: [entry(1, "A", "read"), entry(2, "A", "inProgress"), entry(3, "B"), entry(4, "A", "read"), entry(5, "Q", "notStarted", "quick_reference")],
        },
      },
    });
    await screen.findByText("Quick Reference");
    const chapters = [...document.querySelectorAll("section")].map((sec) => [text(sec.firstElementChild), [...sec.querySelectorAll("li a")].map((a) => text(a.firstElementChild))]);
    expect(chapters).toEqual([
      ["REFQuick Reference", ["Every key fact on a few pages"]],
      ["CH. 1Topic A", ["Stop 1", "Stop 2"]],
      ["CH. 2Topic B", ["Stop 3"]],
      ["CH. 3Topic A", ["Stop 4"]],
    ]);
    expect(screen.getByText("HANDOUTS · 2 OF 5 READ · 1 IN PROGRESS")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Handouts" })).toHaveAttribute("href", "/handouts?exam=e%201");
  });
});

describe("the notes across handouts", () => {
  const H1 = "11111111-1111-4111-8111-111111111111";
  const H2 = "22222222-2222-4222-8222-222222222222";
  const mark = (id: string, kind: string, color: number, snapshot: string, note: string | null) => ({ id, kind, color, snapshot, note, blockId: `blk-${id}` });
  const NOTES = {
    exam: { id: "e1", name: "Nursing" }, total: 4, withNotes: 2, bookmarks: 3, truncated: true,
    subjects: [
      { id: "s1", name: "Care", position: 2, handouts: [
        { id: H1, kind: "subtopic", title: "Fluids", marks: [mark("m1", "highlight", 2, "  Isotonic \uFFFC saline ", null), mark("m2", "highlight", 9, "Hypotonic", "check Na")] },
      ] },
      { id: "s2", name: "Drugs", position: 3, handouts: [
        { id: H2, kind: "quick_reference", title: "QR", marks: [mark("m3", "textbox", 0, "", "Remember doses"), mark("m4", "textbox", 0, "", null)] },
      ] },
      { id: "s3", name: "Only plain", position: 4, handouts: [{ id: H1, kind: "subtopic", title: "Plain", marks: [mark("m5", "highlight", 1, "plain", null)] }] },
    ],
    bookmarkSubjects: [
      { id: "s1", name: "Care", position: 2, handouts: [
        { id: H1, kind: "subtopic", title: "Fluids", bookmarks: [
          { id: "b1", blockId: "x1", label: "Mine", heading: "Sodium" },
          { id: "b2", blockId: "x2", label: null, heading: "Potassium" },
          { id: "b3", blockId: "x3", label: null, heading: null },
        ] },
      ] },
    ],
  };
  const rows = () => [...document.querySelectorAll("section")].map((sec) => [
    text(sec.querySelector("h2")),
    [...sec.querySelectorAll("a")].map((a) => [text(a.lastElementChild), a.getAttribute("href"), (a.firstElementChild as HTMLElement).style.background]),
  ]);

  it("lists every mark under its subject and handout, or only those with a note", async () => {
    show(<HandoutNotes />, "/handouts/notes?exam=e1", {}, { "local/handouts/notes": NOTES });
    await screen.findByText("All 4");
    const tabs = within(screen.getByRole("group", { name: "Show" })).getAllByRole("link");
    expect(tabs.map((t) => [text(t), t.getAttribute("href"), t.getAttribute("aria-current")])).toEqual([
      ["All 4", "/handouts/notes?exam=e1", "page"],
      ["With notes 2", "/handouts/notes?exam=e1&filter=notes", null],
      ["Bookmarked pages 3", "/handouts/notes?exam=e1&filter=bookmarks", null],
    ]);
    expect(rows()).toEqual([
      ["Care", [["Isotonic … saline", `/handouts/${H1}?block=blk-m1`, "rgb(158, 195, 236)"], ["Hypotoniccheck Na", `/handouts/${H1}?block=blk-m2`, "rgb(242, 212, 107)"]]],
      ["Drugs", [["Remember doses", `/handouts/${H2}?block=blk-m3`, "var(--ink3)"], ["", `/handouts/${H2}?block=blk-m4`, "var(--ink3)"]]],
      ["Only plain", [["plain", `/handouts/${H1}?block=blk-m5`, "rgb(159, 211, 160)"]]],
    ]);
    expect(screen.getByText("QUICK REFERENCE")).toBeInTheDocument();
    expect(screen.getByText("Showing your 2,000 oldest marks.")).toBeInTheDocument();
    cleanup();
    queryClient.clear();

    // With notes: plain highlights go, every text box stays, and emptied groups go with them.
    show(<HandoutNotes />, "/handouts/notes?exam=e1&filter=notes", {}, { "local/handouts/notes": NOTES });
    await screen.findByText("All 4");
    expect(rows().map(([h, links]) => [h, (links as string[][]).map((l) => l[1])])).toEqual([
      ["Care", [`/handouts/${H1}?block=blk-m2`]],
      ["Drugs", [`/handouts/${H2}?block=blk-m3`, `/handouts/${H2}?block=blk-m4`]],
    ]);
    expect(within(screen.getByRole("group", { name: "Show" })).getByRole("link", { name: "With notes 2" })).toHaveAttribute("aria-current", "page");
  });

  it("lists bookmarked pages by their label, else heading, else a plain name", async () => {
    show(<HandoutNotes />, "/handouts/notes?filter=bookmarks", {}, { "local/handouts/notes": { ...NOTES, exam: null, truncated: false } });
    await screen.findByText("All 4");
    expect(rows()).toEqual([["Care", [
      ["MineSodium", `/handouts/${H1}?block=x1`, "var(--accent)"],
      ["Potassium", `/handouts/${H1}?block=x2`, "var(--accent)"],
      ["Bookmarked page", `/handouts/${H1}?block=x3`, "var(--accent)"],
    ]]]);
    expect(screen.getByRole("link", { name: "Handouts" })).toHaveAttribute("href", "/handouts");
    expect(screen.queryByText("Showing your 2,000 oldest marks.")).toBeNull();
  });

  it.each([
    // reply -> what the page says instead of a list
    [{ total: 0, withNotes: 0, bookmarks: 0, subjects: [], bookmarkSubjects: [] }, "", "Select any text in a handout to highlight it or add a note."],
    [{ total: 0, withNotes: 0, bookmarks: 1, subjects: [] }, "", "No notes yet. Click a highlight in a handout to add one."],
    [{ withNotes: 0, subjects: NOTES.subjects.slice(2) }, "&filter=notes", "No notes yet. Click a highlight in a handout to add one."],
    [{ bookmarks: 0, bookmarkSubjects: [] }, "&filter=bookmarks", "No bookmarked pages yet. Use Bookmark at the top of any handout."],
  ])("says so when nothing is left to list (%#)", async (over, filter, line) => {
    show(<HandoutNotes />, `/handouts/notes?exam=e1${filter}`, {}, { "local/handouts/notes": { ...NOTES, ...over } });
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(document.querySelectorAll("section")).toHaveLength(0);
  });
});
