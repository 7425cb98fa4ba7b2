import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge, type FakeBridge } from "../../frame/test-bridge";
import { ToastProvider } from "../../components/toast";
import { RootElement } from "../../components/protection";
import { HandoutRoute } from "./Reader";
import type { HandoutDoc } from "./document";

const H = "3b241101-e2bb-4255-8caf-4136c566a962";

const DOC: HandoutDoc = {
  hash: "doc7",
  blocks: [
    { type: "heading", id: "h1", h: "ha", text: [{ v: "Fluids" }] },
    { type: "para", id: "p1", h: "hp1", text: [{ v: "Water moves by osmosis." }] },
    { type: "heading", id: "h2", h: "hb", text: [{ v: "Electrolytes" }] },
    { type: "para", id: "p2", h: "hp2", text: [{ v: "Sodium keeps volume." }] },
  ],
};

const MARK = {
  id: "m1", blockId: "p1", color: 0, note: null, createdAt: 1,
  anchor: { blockId: "p1", blockHash: "hp1", path: "text", start: 0, end: 5, quote: "Water", prefix: "", suffix: " moves" },
};
const BOOKMARK = { id: "bm1", blockId: "h2", i: 2, label: null, heading: "Electrolytes", contentVersion: 3, createdAt: 1 };

type Reply = { status: number; body: unknown };
type Options = { doc?: HandoutDoc; marks?: unknown[]; bookmarks?: unknown[]; audio?: boolean; reply?: (path: string, body: Record<string, unknown>) => Reply | undefined };

function open(options: Options = {}) {
  const state = { doc: options.doc ?? DOC };
  const sent: { path: string; body: Record<string, unknown> }[] = [];
  let events = 0;
  const bridge: FakeBridge = installFakeBridge({
    capture_protect: () => null,
    audio_events: (a) => void (events = Number(String((a as { events: string }).events).split(":")[1])),
    audio_stop: () => null,
    app_call: (args) => {
      const { path, body } = args as { path: string; body: Record<string, unknown> };
      if (path === "local/handout") {
        const handout = {
          id: H, title: "Fluids and electrolytes", kicker: "Care", subject: { id: "s1", name: "Care" }, contentVersion: 3, online: true,
          doc: state.doc, images: {}, reading: null, marks: options.marks ?? [MARK], bookmarks: options.bookmarks ?? [], phoneNotes: [], textBoxes: [], prev: null, next: null,
        };
        return { status: 200, body: { handout } };
      }
      if (path === "local/handout-audio-index") return { status: 200, body: { audio: options.audio ? { [H]: { durationMs: 60_000 } } : {} } };
      sent.push({ path, body });
      return options.reply?.(path, body) ?? { status: 200, body: { ok: true } };
    },
  });
  const router = createMemoryRouter([{ element: <RootElement />, children: [{ path: "/handouts/:handoutId", element: <ToastProvider><HandoutRoute /></ToastProvider> }] }], {
    initialEntries: [`/handouts/${H}`],
  });
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  const calls = (path: string) => sent.filter((c) => c.path === path).map((c) => c.body);
  const loadStatus = () =>
    act(() => bridge.deliver(events, JSON.stringify({ index: 0, message: {
      handoutId: H, loaded: true, playing: false, positionMs: 0, durationMs: 60_000, rate: 1, ended: false, naturalEnd: false, error: null, block: null,
    } })));
  return { state, calls, loadStatus };
}

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
  vi.stubGlobal("IntersectionObserver", class { observe() {} disconnect() {} });
  Range.prototype.getBoundingClientRect = () => ({ left: 0, top: 0, width: 0, height: 0 }) as DOMRect;
});

afterEach(() => {
  cleanup();
  queryClient.clear();
  vi.unstubAllGlobals();
  delete window.__VEXA_SHELL__;
});

async function submitReport(reason: RegExp, details: string) {
  const dialog = await screen.findByRole("dialog");
  fireEvent.click(within(dialog).getByRole("radio", { name: reason }));
  fireEvent.change(within(dialog).getByRole("textbox", { name: "Details" }), { target: { value: details } });
  fireEvent.click(within(dialog).getByRole("button", { name: "Submit report" }));
  return dialog;
}

/** Selects the first `length` characters of a block's text as the user would, then releases. */
function selectText(blockId: string, length: number) {
  const span = document.querySelector(`[data-block="${blockId}"] [data-off]`)!;
  const range = document.createRange();
  range.setStart(span.firstChild!, 0);
  range.setEnd(span.firstChild!, length);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  fireEvent.mouseUp(span);
}

/** Selects from one block's text offset to another's (offsets within the block's first span), then releases. */
function selectBetween([fromBlock, from]: [string, number], [toBlock, to]: [string, number]) {
  const node = (blockId: string) => document.querySelector(`[data-block="${blockId}"] [data-off]`)!.firstChild!;
  const range = document.createRange();
  range.setStart(node(fromBlock), from);
  range.setEnd(node(toBlock), to);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  fireEvent.mouseUp(node(toBlock).parentElement!);
}

describe("highlights and page bookmarks", () => {
  const WORDS: HandoutDoc = {
    hash: "doc9",
    blocks: [
      { type: "heading", id: "h1", h: "ha", text: [{ v: "Fluids" }] },
      { type: "para", id: "p1", h: "hp1", text: [{ v: "The nurse's well-known rule." }] },
      { type: "para", id: "p2", h: "hp2", text: [{ v: "Sodium keeps volume." }] },
    ],
  };
  it.each<[string, [string, number], [string, number], number, number]>([
    ["grows to whole words through apostrophes and hyphens", ["p1", 10], ["p1", 14], 4, 22],
    ["drops the white space it starts with", ["p1", 3], ["p1", 8], 4, 11],
    ["stops at the end of the field it starts in", ["p1", 23], ["p2", 3], 23, 28],
  ])("a selection %s", async (_, from, to, start, end) => {
    const { calls } = open({ doc: WORDS, reply: (path) => (path === "/api/vexa/handout-marks" ? { status: 200, body: { id: "m2" } } : undefined) });
    await screen.findByText("Sodium keeps volume.");
    selectBetween(from, to);
    const toolbar = await screen.findByRole("toolbar", { name: "Highlight" });
    fireEvent.click(within(toolbar).getByRole("button", { name: "Yellow" }));
    await waitFor(() => expect(calls("/api/vexa/handout-marks")).toHaveLength(1));
    expect(calls("/api/vexa/handout-marks")[0]).toEqual({ op: "add", handoutId: H, blockId: "p1", path: "text", start, end, color: 0, note: null });
  });

  it("stores and lists a new highlight with its note trimmed", async () => {
    const { calls } = open({ reply: (path) => (path === "/api/vexa/handout-marks" ? { status: 200, body: { id: "m2" } } : undefined) });
    await screen.findByText("Sodium keeps volume.");
    selectText("p2", 6);
    fireEvent.click(within(await screen.findByRole("toolbar", { name: "Highlight" })).getByRole("button", { name: "Note" }));
    const dialog = await screen.findByRole("dialog", { name: "Highlight with a note" });
    fireEvent.change(within(dialog).getByPlaceholderText("Your note"), { target: { value: "  salt holds water  " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await screen.findByText("YOUR HIGHLIGHTS · 2")).toBeInTheDocument();
    expect(screen.getByText("salt holds water", { normalizer: (t) => t })).toBeInTheDocument();
    // Stored as listed, so a later reload shows the same note.
    expect(calls("/api/vexa/handout-marks")).toEqual([
      { op: "add", handoutId: H, blockId: "p2", path: "text", start: 0, end: 6, color: 0, note: "salt holds water" },
    ]);
  });

  it("keeps the list when the handout has too many highlights", async () => {
    open({ reply: (path) => (path === "/api/vexa/handout-marks" ? { status: 409, body: { error: "too_many" } } : undefined) });
    await screen.findByText("Sodium keeps volume.");
    selectText("p2", 6);
    fireEvent.click(within(await screen.findByRole("toolbar", { name: "Highlight" })).getByRole("button", { name: "Pink" }));
    expect(await screen.findByText("This handout already has a lot of highlights.")).toBeInTheDocument();
    expect(screen.getByText("YOUR HIGHLIGHTS · 1")).toBeInTheDocument();
  });

  it("bookmarks the page being read", async () => {
    const { calls } = open({ reply: (path) => (path === "/api/vexa/handout-bookmark" ? { status: 200, body: { id: "bm2" } } : undefined) });
    fireEvent.click(await screen.findByRole("button", { name: "Bookmark" }));
    expect(await screen.findByText("Page bookmarked")).toBeInTheDocument();
    expect(calls("/api/vexa/handout-bookmark")).toEqual([{ op: "add", handoutId: H, blockId: "h1", heading: "Fluids" }]);
    expect(screen.getByRole("button", { name: "Bookmarked" })).toHaveAttribute("aria-pressed", "true");
  });

  it("quotes a formula in a highlight as [formula]", async () => {
    const gone = { ...MARK, id: "m3", blockId: "p9", anchor: { ...MARK.anchor, blockId: "p9", quote: "rate \uFFFC per hour" } };
    open({ marks: [gone] });
    expect(await screen.findByText("FROM AN EARLIER VERSION · 1")).toBeInTheDocument();
    expect(screen.getByText("rate [formula] per hour")).toBeInTheDocument();
  });
});

describe("handout reports", () => {
  const PAGE_BODY = {
    handoutId: H, blockId: "h1", blockHash: "ha", docHash: "doc7", contentVersion: 3, online: true,
    target: "page", pageLabel: "Fluids", reason: "factual_error", comment: "old rate",
  };
  it.each([
    [{ status: 200, body: { ok: true } }, "Report sent. Thank you.", false],
    [{ status: 200, body: { ok: true, already: true } }, "Already reported. Thanks — you've already reported this page.", false],
    [{ status: 200, body: { ok: true, queued: true } }, "Report saved. It's sent when you're back online.", false],
    [{ status: 429, body: { error: "daily_limit_reached" } }, "You've sent a lot of reports today. Try again tomorrow.", true],
    [{ status: 422, body: { error: "rejected" } }, "That report couldn't be accepted. Check it and try again.", true],
  ])("reports the current page and answers %j with its toast", async (reply, toast, staysOpen) => {
    const { calls } = open({ reply: (path) => (path === "/api/vexa/report-handout" ? reply : undefined) });
    fireEvent.click(await screen.findByRole("button", { name: "Report" }));
    const dialog = await submitReport(/Wrong or outdated fact/, "  old rate  ");
    expect(within(dialog).getByRole("heading")).toHaveTextContent("Report a problem on this page");
    expect(await screen.findByText(toast)).toBeInTheDocument();
    expect(calls("/api/vexa/report-handout")).toEqual([PAGE_BODY]);
    expect(dialog.isConnected).toBe(staysOpen);
  });

  it("reports selected text with its quote, anchor and the label of the page holding it", async () => {
    const { calls } = open({ reply: (path) => (path === "/api/vexa/report-handout" ? { status: 200, body: { ok: true, already: true } } : undefined) });
    await screen.findByText("Sodium keeps volume.");
    selectText("p2", 4);
    const toolbar = await screen.findByRole("toolbar", { name: "Highlight" });
    fireEvent.click(within(toolbar).getByRole("button", { name: "Report" }));
    const dialog = await submitReport(/Typo or wording/, "");
    expect(within(dialog).getByRole("heading")).toHaveTextContent("Report this text");
    // The selection grows to the whole word.
    expect(within(dialog).getByText("Sodium")).toBeInTheDocument();
    expect(await screen.findByText("Already reported. Thanks — you've already reported this text.")).toBeInTheDocument();
    expect(calls("/api/vexa/report-handout")).toEqual([{
      handoutId: H, blockId: "p2", blockHash: "hp2", docHash: "doc7", contentVersion: 3, online: true, target: "text",
      pageLabel: "Electrolytes", reason: "typo_or_wording", comment: "",
      quote: "Sodium", anchor: { blockId: "p2", blockHash: "hp2", path: "text", start: 0, end: 6, quote: "Sodium", prefix: "", suffix: " keeps volume." },
    }]);
    expect(window.getSelection()!.toString()).toBe("");
  });

  it("sends nothing when the reported block left the document meanwhile", async () => {
    const { calls, state } = open();
    fireEvent.click(await screen.findByRole("button", { name: "Report" }));
    await screen.findByRole("dialog");
    state.doc = { hash: "doc8", blocks: DOC.blocks.slice(2) };
    await act(() => queryClient.refetchQueries());
    await waitFor(() => expect(screen.queryByText("Water moves by osmosis.")).toBeNull());
    await submitReport(/Something else/, "");
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(calls("/api/vexa/report-handout")).toEqual([]);
  });
});

describe("bookmark labels", () => {
  it.each([
    ["  Salt page  ", "Salt page", "Salt page", "Edit label"],
    ["   ", null, "Electrolytes", "Add label"],
  ])("stores %j as %j", async (typed, stored, shown, button) => {
    const { calls } = open({ bookmarks: [{ ...BOOKMARK, label: "Old" }] });
    fireEvent.click(await screen.findByRole("button", { name: "Edit label" }));
    const dialog = await screen.findByRole("dialog", { name: "Bookmark label" });
    const input = within(dialog).getByPlaceholderText("Label (optional)");
    expect(input).toHaveValue("Old");
    expect(input).toHaveAttribute("maxlength", "80");
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(dialog.isConnected).toBe(false));
    expect(calls("/api/vexa/handout-bookmark")).toEqual([{ op: "label", id: "bm1", label: stored }]);
    expect(screen.getByRole("button", { name: new RegExp(`^${shown}`) })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: button })).toBeInTheDocument();
  });

  it("keeps the dialog and the old label when saving fails", async () => {
    open({ bookmarks: [BOOKMARK], reply: (path) => (path === "/api/vexa/handout-bookmark" ? { status: 409, body: { error: "too_many" } } : undefined) });
    fireEvent.click(await screen.findByRole("button", { name: "Add label" }));
    const dialog = await screen.findByRole("dialog", { name: "Bookmark label" });
    fireEvent.change(within(dialog).getByPlaceholderText("Label (optional)"), { target: { value: "Salt" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await screen.findByText("This handout already has a lot of bookmarks.")).toBeInTheDocument();
    expect(dialog.isConnected).toBe(true);
    expect(screen.getByRole("button", { name: "Add label" })).toBeInTheDocument();
  });
});

describe("side lists beside the audio panel", () => {
  it("shows chips and one list only once the episode is loaded", async () => {
    const { loadStatus } = open({ audio: true });
    const side = await screen.findByRole("complementary", { name: "Listen, bookmarks and highlights" });
    expect(within(side).getByText("YOUR HIGHLIGHTS · 1")).toBeInTheDocument();
    expect(within(side).queryByRole("button", { name: /^Bookmarks ·/ })).toBeNull();
    loadStatus();
    const highlights = await within(side).findByRole("button", { name: "Highlights · 1" });
    expect(highlights).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(within(side).getByRole("button", { name: "Bookmarks · 0" }));
    expect(within(side).getByText("No bookmarks in this handout yet.")).toBeInTheDocument();
    expect(within(side).queryByText("YOUR HIGHLIGHTS · 1")).toBeNull();
  });

  it("lists both without an episode, and no empty bookmark list", async () => {
    open();
    const side = await screen.findByRole("complementary", { name: "Your bookmarks and highlights" });
    expect(within(side).getByText("YOUR HIGHLIGHTS · 1")).toBeInTheDocument();
    expect(within(side).queryByRole("button", { name: /·/ })).toBeNull();
    expect(within(side).queryByText(/BOOKMARKS|No bookmarks/)).toBeNull();
  });
});
