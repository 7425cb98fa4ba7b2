import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient, refreshAfterSync } from "../../frame/query";
import { installFakeBridge, type FakeBridge } from "../../frame/test-bridge";
import { installScreenTestHooks } from "../../frame/screen-test";
import { ToastProvider } from "../../components/toast";
import { RootElement } from "../../components/protection";
import { SKEL_KEY } from "../../components/recorder";
import { HandoutRoute } from "./Reader";
import { HandoutBook, HandoutsIndex } from "./Shelves";
import type { HandoutDoc } from "./document";

const H = "3b241101-e2bb-4255-8caf-4136c566a962";

// A heading or a paragraph of one text run: the blocks the reader's fixtures are made of.
const heading = (id: string, h: string, v: string) => ({ type: "heading", id, h, text: [{ v }] });
const para = (id: string, h: string, v: string) => ({ type: "para", id, h, text: [{ v }] });

const DOC: HandoutDoc = {
  hash: "doc7",
  blocks: [
    heading("h1", "ha", "Fluids"),
    para("p1", "hp1", "Water moves by osmosis."),
    heading("h2", "hb", "Electrolytes"),
    para("p2", "hp2", "Sodium keeps volume."),
  ],
};

const MARK = {
  id: "m1", blockId: "p1", color: 0, note: null, createdAt: 1,
  anchor: { blockId: "p1", blockHash: "hp1", path: "text", start: 0, end: 5, quote: "Water", prefix: "", suffix: " moves" },
};
const BOOKMARK = { id: "bm1", blockId: "h2", i: 2, label: null, heading: "Electrolytes", contentVersion: 3, createdAt: 1 };

type Reply = { status: number; body: unknown };
type Options = {
  doc?: HandoutDoc; marks?: unknown[]; bookmarks?: unknown[]; audio?: boolean; path?: string; handout?: Record<string, unknown>;
  /** Another handout of the book, read by its id. */
  other?: Record<string, unknown> & { id: string };
  reply?: (path: string, body: Record<string, unknown>) => Reply | Promise<Reply> | undefined;
  /** The handout's read never ends. */
  pending?: boolean;
  /** Holds a read's reply (as the native side had it when asked) until the promise settles. */
  holdRead?: () => Promise<void> | undefined;
  /** Answers the window's protection setting (at once by default). */
  protect?: (on: boolean) => Promise<null> | null;
};

function open(options: Options = {}) {
  const state = { doc: options.doc ?? DOC };
  const sent: { path: string; body: Record<string, unknown> }[] = [];
  let events = 0;
  const bridge: FakeBridge = installFakeBridge({
    capture_protect: (a) => options.protect?.((a as { on: boolean }).on) ?? null,
    audio_events: (a) => void (events = Number(String((a as { events: string }).events).split(":")[1])),
    audio_stop: () => null,
    app_call: (args) => {
      const { path, body } = args as { path: string; body: Record<string, unknown> };
      if (path === "local/handout") {
        if (options.pending) return new Promise(() => {});
        const handout = {
          id: H, title: "Fluids and electrolytes", kicker: "Care", subject: { id: "s1", name: "Care" }, contentVersion: 3, online: true,
          doc: state.doc, images: {}, reading: null, marks: options.marks ?? [MARK], bookmarks: options.bookmarks ?? [], phoneNotes: [], textBoxes: [], prev: null, next: null,
          ...options.handout,
        };
        const reply = options.other && body.id === options.other.id
          ? { status: 200, body: { handout: { ...handout, prev: null, next: null, reading: null, ...options.other } } }
          : { status: 200, body: { handout } };
        const held = options.holdRead?.();
        return held ? held.then(() => reply) : reply;
      }
      if (path === "local/handout-audio-index") return { status: 200, body: { audio: options.audio ? { [H]: { durationMs: 60_000 } } : {} } };
      sent.push({ path, body });
      return options.reply?.(path, body) ?? { status: 200, body: { ok: true } };
    },
  });
  const router = createMemoryRouter([{ element: <RootElement />, children: [
    { path: "/handouts/:handoutId", element: <ToastProvider><HandoutRoute /></ToastProvider> },
    { path: "/handouts", element: <HandoutsIndex /> },
    { path: "/handouts/book/:subjectId", element: <HandoutBook /> },
    { path: "/elsewhere", element: <p>Elsewhere</p> },
  ] }], {
    initialEntries: [options.path ?? `/handouts/${H}`],
  });
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  const calls = (path: string) => sent.filter((c) => c.path === path).map((c) => c.body);
  let index = 0;
  const status = (message: Record<string, unknown> = {}) =>
    act(() => bridge.deliver(events, JSON.stringify({ index: index++, message: {
      handoutId: H, loaded: true, playing: false, positionMs: 0, durationMs: 60_000, rate: 1, ended: false, naturalEnd: false, error: null, block: null, ...message,
    } })));
  return { state, calls, loadStatus: () => status(), status, router };
}

installScreenTestHooks();

beforeEach(() => {
  vi.stubGlobal("IntersectionObserver", class { observe() {} disconnect() {} });
  Range.prototype.getBoundingClientRect = () => ({ left: 0, top: 0, width: 0, height: 0 }) as DOMRect;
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
      heading("h1", "ha", "Fluids"),
      para("p1", "hp1", "The nurse's well-known rule."),
      para("p2", "hp2", "Sodium keeps volume."),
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

  it.each([
    // what closes, the toolbar's button that opened it (none: the toolbar itself), and its dialog
    ["the toolbar's note dialog", "Note", "Highlight with a note"],
    ["the toolbar's report dialog", "Report", "Report this text"],
    ["the toolbar", null, null],
  ])("gives the focus back to the selected text's block when %s closes on Escape", async (_what, button, title) => {
    const { calls } = open();
    await screen.findByText("Sodium keeps volume.");
    selectText("p2", 6);
    const toolbar = await screen.findByRole("toolbar", { name: "Highlight" });
    // Reached by keyboard, as Tab takes the focus into the toolbar.
    const first = within(toolbar).getByRole("button", { name: button ?? "Yellow" });
    first.focus();
    if (button) {
      fireEvent.click(first);
      expect(await screen.findByRole("dialog", { name: title! })).toBeInTheDocument();
    }
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(document.activeElement).toBe(document.querySelector('[data-block="p2"]')));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls("/api/vexa/handout-marks")).toEqual([]);
    // The block is a place, not a control: it keeps the focus only while it has it.
    fireEvent.blur(document.activeElement!);
    expect(document.querySelector('[data-block="p2"]')!.hasAttribute("tabindex")).toBe(false);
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

  it("takes every bookmark off the page being read, and none of them stays stored", async () => {
    // Two bookmarks on the first page (its heading and the paragraph under it, the newer last)
    // and one on the next page; the native side removes what each request names.
    let stored = [
      { ...BOOKMARK, id: "bm-heading", blockId: "h1", i: 0, heading: "Fluids", createdAt: 1 },
      { ...BOOKMARK, id: "bm-para", blockId: "p1", i: 1, heading: "Fluids", createdAt: 2 },
      BOOKMARK,
    ];
    const reply = (path: string, body: Record<string, unknown>) => {
      if (path === "/api/vexa/handout-bookmark" && body.op === "remove") {
        stored = stored.filter((b) => !(body.ids as string[]).includes(b.id));
      }
      return undefined;
    };
    const { calls } = open({ bookmarks: stored, reply });
    expect(await screen.findByText("BOOKMARKS · 2")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Bookmarked" }));
    expect(await screen.findByText("Removed bookmark")).toBeInTheDocument();
    const removes = calls("/api/vexa/handout-bookmark");
    expect(removes.every((b) => b.op === "remove" && b.handoutId === H)).toBe(true);
    expect(removes.flatMap((b) => b.ids as string[]).sort()).toEqual(["bm-heading", "bm-para"]);
    expect(screen.getByRole("button", { name: "Bookmark" })).toHaveAttribute("aria-pressed", "false");
    expect(screen.getByText("BOOKMARKS · 1")).toBeInTheDocument();

    // Opened again from what the native side kept: only the other page's bookmark.
    expect(stored.map((b) => b.id)).toEqual(["bm1"]);
    cleanup();
    queryClient.clear();
    open({ bookmarks: stored });
    expect(await screen.findByRole("button", { name: "Bookmark" })).toHaveAttribute("aria-pressed", "false");
    expect(screen.getByText("BOOKMARKS · 1")).toBeInTheDocument();
  });

  it("quotes a formula in a highlight as [formula]", async () => {
    const gone = { ...MARK, id: "m3", blockId: "p9", anchor: { ...MARK.anchor, blockId: "p9", quote: "rate \uFFFC per hour" } };
    open({ marks: [gone] });
    expect(await screen.findByText("FROM AN EARLIER VERSION · 1")).toBeInTheDocument();
    expect(screen.getByText("rate [formula] per hour")).toBeInTheDocument();
  });
});

describe("highlights and bookmarks read again after a sync run", () => {
  // "Sodium" at the start of p2, and a bookmark on the first page: what a phone adds.
  const SODIUM = { blockId: "p2", blockHash: "hp2", path: "text", start: 0, end: 6, quote: "Sodium", prefix: "", suffix: " keeps volume." };
  const PHONE_MARK = { ...MARK, id: "m-phone", blockId: "p2", color: 2, anchor: SODIUM, createdAt: 2 };
  const PHONE_BOOKMARK = { ...BOOKMARK, id: "bm-phone", blockId: "h1", i: 0, heading: "Fluids", createdAt: 2 };
  // The heading "Electrolytes" highlighted green and its page bookmarked on the phone, brought by
  // the sync run that reads again.
  const HEADING_MARK = { ...MARK, id: "m-heading", blockId: "h2", color: 1, createdAt: 3,
    anchor: { blockId: "h2", blockHash: "hb", path: "text", start: 0, end: 12, quote: "Electrolytes", prefix: "", suffix: "" } };

  let painted: Map<string, { ranges: Range[] }>;
  beforeEach(() => {
    painted = new Map();
    const css = globalThis.CSS;
    vi.stubGlobal("CSS", { escape: css.escape, highlights: painted });
    vi.stubGlobal("Highlight", class { ranges: Range[]; constructor(...ranges: Range[]) { this.ranges = ranges; } });
  });
  /** The text painted in a highlight set. */
  const paintedIn = (set: string) => painted.get(set)?.ranges.map((r) => r.toString()) ?? [];

  /** The native side: the stored lists, read by each handout read as they are when it is asked
   *  for. A call is stored and answered each when the test says; a read's reply can be held. */
  function nativeSide(marks: unknown[], bookmarks: unknown[]) {
    const stored = { marks, bookmarks };
    let call: { store: () => void; answer: () => void } | null = null;
    let holding = false;
    let release = () => {};
    let reads = 0;
    let added = 1;
    /** Stores a call; an add gets the id `id`. */
    const change = (path: string, body: Record<string, unknown>, id: string) => {
      const ids = (body.ids as string[] | undefined) ?? [body.id];
      if (path === "/api/vexa/handout-bookmark") {
        if (body.op === "add") stored.bookmarks = [{ ...BOOKMARK, id, blockId: body.blockId, i: 0, heading: body.heading, createdAt: 5 }, ...stored.bookmarks];
        else stored.bookmarks = stored.bookmarks.filter((b) => !ids.includes((b as { id: string }).id));
      } else if (body.op === "add") stored.marks = [...stored.marks, { id, blockId: "p2", anchor: SODIUM, color: body.color, note: null, createdAt: 5 }];
      else stored.marks = stored.marks.filter((m) => !ids.includes((m as { id: string }).id));
    };
    const options: Options = {
      handout: { get marks() { return stored.marks; }, get bookmarks() { return stored.bookmarks; } },
      holdRead: () => {
        reads++;
        return holding ? new Promise<void>((r) => (release = r)) : undefined;
      },
      reply: (path, body) => {
        if (path !== "/api/vexa/handout-marks" && path !== "/api/vexa/handout-bookmark") return undefined;
        // New ids: m2, bm3, m4, ...
        const id = `${path.endsWith("marks") ? "m" : "bm"}${++added}`;
        return new Promise<Reply>((answer) => {
          call = { store: () => change(path, body, id), answer: () => answer({ status: 200, body: body.op === "add" ? { id } : { ok: true } }) };
        });
      },
    };
    /** A sync run that changed data ends: the handout is read again (its reply held when asked). */
    const synced = async (hold = false) => {
      const before = reads;
      holding = hold;
      act(() => void refreshAfterSync({ running: false, changed: true }));
      await waitFor(() => expect(reads).toBe(before + 1));
      holding = false;
    };
    const steps = {
      read: () => {
        stored.marks = [...stored.marks, HEADING_MARK];
        stored.bookmarks = [...stored.bookmarks, BOOKMARK];
        return synced(true);
      },
      arrive: () => act(async () => release()),
      store: async () => {
        await waitFor(() => expect(call).not.toBeNull());
        call!.store();
      },
      answer: async () => {
        const answered = call!;
        call = null;
        await act(async () => answered.answer());
      },
    };
    return { stored, options, synced, steps };
  }

  it("show what the phone added and took away", async () => {
    const native = nativeSide([MARK], []);
    open(native.options);
    expect(await screen.findByText("YOUR HIGHLIGHTS · 1")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Bookmark" })).toHaveAttribute("aria-pressed", "false");
    await waitFor(() => expect(paintedIn("ho-c0")).toEqual(["Water"]));

    native.stored.marks = [MARK, PHONE_MARK];
    native.stored.bookmarks = [PHONE_BOOKMARK];
    await native.synced();
    expect(await screen.findByText("YOUR HIGHLIGHTS · 2")).toBeInTheDocument();
    expect(screen.getByText("BOOKMARKS · 1")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Bookmarked" })).toHaveAttribute("aria-pressed", "true");
    expect(paintedIn("ho-c2")).toEqual(["Sodium"]);

    native.stored.marks = [PHONE_MARK];
    native.stored.bookmarks = [];
    await native.synced();
    expect(await screen.findByText("YOUR HIGHLIGHTS · 1")).toBeInTheDocument();
    expect(screen.queryByText(/BOOKMARKS/)).toBeNull();
    expect(screen.getByRole("button", { name: "Bookmark" })).toHaveAttribute("aria-pressed", "false");
    expect(paintedIn("ho-c0")).toEqual([]);
    expect(paintedIn("ho-c2")).toEqual(["Sodium"]);
  });

  type Step = "read" | "arrive" | "store" | "answer";
  const ORDERS: [string, Step[]][] = [
    ["read before it, arriving while it is on its way", ["read", "arrive", "store", "answer"]],
    ["read once it is stored, arriving before its answer", ["store", "read", "arrive", "answer"]],
    ["read before it, arriving after its answer", ["read", "store", "answer", "arrive"]],
  ];
  // Each change: the lists it starts from, what the learner does, and what then shows beside the
  // phone's highlight and bookmark on the second page (the one read is the first).
  const CHANGES: [string, unknown[], unknown[], () => Promise<void>, () => Promise<void>][] = [
    ["a bookmark added", [MARK], [], async () => void fireEvent.click(await screen.findByRole("button", { name: "Bookmark" })), async () => {
      expect(await screen.findByText("BOOKMARKS · 2")).toBeInTheDocument();
      expect(screen.getByRole("button", { name: "Bookmarked" })).toHaveAttribute("aria-pressed", "true");
      expect(screen.getByText("YOUR HIGHLIGHTS · 2")).toBeInTheDocument();
    }],
    ["a bookmark removed", [MARK], [PHONE_BOOKMARK], async () => void fireEvent.click(await screen.findByRole("button", { name: "Bookmarked" })), async () => {
      await waitFor(() => expect(screen.getByRole("button", { name: "Bookmark" })).toHaveAttribute("aria-pressed", "false"));
      expect(screen.getByText("BOOKMARKS · 1")).toBeInTheDocument();
      expect(screen.getByText("YOUR HIGHLIGHTS · 2")).toBeInTheDocument();
    }],
    ["a highlight added", [MARK], [], async () => {
      await screen.findByText("Sodium keeps volume.");
      selectText("p2", 6);
      fireEvent.click(within(await screen.findByRole("toolbar", { name: "Highlight" })).getByRole("button", { name: "Pink" }));
    }, async () => {
      expect(await screen.findByText("YOUR HIGHLIGHTS · 3")).toBeInTheDocument();
      expect(paintedIn("ho-c3")).toEqual(["Sodium"]);
      expect(screen.getByText("BOOKMARKS · 1")).toBeInTheDocument();
    }],
    ["a highlight removed", [MARK], [], async () => {
      await screen.findByText("Sodium keeps volume.");
      selectBetween(["p1", 2], ["p1", 2]);
      fireEvent.click(within(await screen.findByRole("toolbar", { name: "Edit highlight" })).getByRole("button", { name: "Remove" }));
    }, async () => {
      expect(await screen.findByText("YOUR HIGHLIGHTS · 1")).toBeInTheDocument();
      expect(paintedIn("ho-c0")).toEqual([]);
      expect(screen.getByText("BOOKMARKS · 1")).toBeInTheDocument();
    }],
  ];
  describe.each(CHANGES)("keep %s", (name, marks, bookmarks, make, shown) => {
    it.each(ORDERS)("through a reply %s", async (_, order) => {
      const native = nativeSide(marks, bookmarks);
      const { calls } = open(native.options);
      await make();
      for (const step of order) await native.steps[step]();
      await shown();
      expect(paintedIn("ho-c1")).toEqual(["Electrolytes"]);
      if (name !== "a bookmark added") return;
      // Listed once: taking it off names it once.
      fireEvent.click(screen.getByRole("button", { name: "Bookmarked" }));
      await native.steps.store();
      await native.steps.answer();
      expect(await screen.findByText("Removed bookmark")).toBeInTheDocument();
      expect(calls("/api/vexa/handout-bookmark").at(-1)).toEqual({ op: "remove", handoutId: H, ids: ["bm2"] });
    });
  });

  it.each<[string, boolean]>([
    ["after every read arrived", false],
    ["while a read asked for before the bookmark's answer is on its way", true],
  ])("opened again from the cache, the handout shows the learner's changes and the phone's: closed %s", async (_, held) => {
    const native = nativeSide([MARK], []);
    const { router } = open(native.options);
    expect(await screen.findByText("YOUR HIGHLIGHTS · 1")).toBeInTheDocument();
    native.stored.marks = [MARK, PHONE_MARK];
    await native.synced();
    expect(await screen.findByText("YOUR HIGHLIGHTS · 2")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Bookmark" }));
    if (held) await native.synced(true);
    await native.steps.store();
    await native.steps.answer();
    expect(await screen.findByText("BOOKMARKS · 1")).toBeInTheDocument();
    await act(() => router.navigate("/elsewhere"));
    // The read asked for before the answer comes in once the reader has closed.
    if (held) await native.steps.arrive();
    await act(() => router.navigate(`/handouts/${H}`));
    expect(await screen.findByText("BOOKMARKS · 1")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Bookmarked" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByText("YOUR HIGHLIGHTS · 2")).toBeInTheDocument();
    await waitFor(() => expect(paintedIn("ho-c2")).toEqual(["Sodium"]));
  });

  it("keeps a highlight the phone took off away, also when the handout is opened again", async () => {
    const native = nativeSide([MARK], []);
    const { router } = open(native.options);
    await screen.findByText("Sodium keeps volume.");
    selectText("p2", 6);
    fireEvent.click(within(await screen.findByRole("toolbar", { name: "Highlight" })).getByRole("button", { name: "Pink" }));
    await native.steps.store();
    await native.steps.answer();
    expect(await screen.findByText("YOUR HIGHLIGHTS · 2")).toBeInTheDocument();
    // The phone takes the new highlight off: the handout's highlights are again the ones it opened with.
    native.stored.marks = [MARK];
    await native.synced();
    expect(await screen.findByText("YOUR HIGHLIGHTS · 1")).toBeInTheDocument();
    expect(paintedIn("ho-c3")).toEqual([]);
    // Then the learner removes the other one, and leaves before any read shows it.
    selectBetween(["p1", 2], ["p1", 2]);
    fireEvent.click(within(await screen.findByRole("toolbar", { name: "Edit highlight" })).getByRole("button", { name: "Remove" }));
    await native.steps.store();
    await native.steps.answer();
    expect(await screen.findByText("YOUR HIGHLIGHTS · 0")).toBeInTheDocument();
    await act(() => router.navigate("/elsewhere"));
    await act(() => router.navigate(`/handouts/${H}`));
    expect(await screen.findByText("YOUR HIGHLIGHTS · 0")).toBeInTheDocument();
    expect(paintedIn("ho-c0").concat(paintedIn("ho-c3"))).toEqual([]);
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

describe("the reader's dialogs", () => {
  const opens: [string, () => Promise<void>][] = [
    ["Note", async () => {
      await screen.findByText("Sodium keeps volume.");
      selectText("p2", 6);
      fireEvent.click(within(await screen.findByRole("toolbar", { name: "Highlight" })).getByRole("button", { name: "Note" }));
    }],
    ["Report", async () => void fireEvent.click(await screen.findByRole("button", { name: "Report" }))],
    ["Bookmark label", async () => void fireEvent.click(await screen.findByRole("button", { name: "Add label" }))],
  ];
  it.each(opens)("close from the backdrop: %s", async (_, show) => {
    const { calls } = open({ bookmarks: [BOOKMARK] });
    await show();
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(dialog.isConnected).toBe(false);
    expect(calls("/api/vexa/handout-marks").concat(calls("/api/vexa/report-handout"), calls("/api/vexa/handout-bookmark"))).toEqual([]);
  });

  it("keep a report being sent open against the backdrop, and say it is sending", async () => {
    let answer = (_r: Reply) => {};
    open({ reply: (path) => (path === "/api/vexa/report-handout" ? new Promise<Reply>((r) => (answer = r)) : undefined) });
    fireEvent.click(await screen.findByRole("button", { name: "Report" }));
    const dialog = await submitReport(/Something else/, "");
    expect(within(dialog).getByRole("button", { name: "Sending…" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(dialog.isConnected).toBe(true);
    await act(async () => answer({ status: 200, body: { ok: true } }));
    expect(await screen.findByText("Report sent. Thank you.")).toBeInTheDocument();
    expect(dialog.isConnected).toBe(false);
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

describe("reader page", () => {
  const PREV = { id: "00000000-0000-4000-8000-000000000001", title: "Acids and bases" };
  const NEXT = { id: "00000000-0000-4000-8000-000000000002", title: "Shock" };
  beforeEach(() => {
    Element.prototype.scrollIntoView = () => {};
  });
  afterEach(() => {
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    localStorage.removeItem(SKEL_KEY);
  });
  // The outlines recorded the last time the reader and the handouts index were shown.
  const outlines = () => {
    const outline = (cls: string) => ({ w: 0, h: 300, cls, boxes: [] });
    localStorage.setItem(SKEL_KEY, JSON.stringify({ handout: outline("page handout-outline"), handouts: outline("page handouts-outline") }));
  };
  const skeleton = () => screen.getByText("Loading…").closest("[aria-busy=true]");

  it("shows the reader's outline while the handout reads", () => {
    outlines();
    open({ pending: true });
    expect(skeleton()).toHaveClass("handout-outline");
  });

  it("keeps the handout behind its outline until the window is protected", async () => {
    outlines();
    const asked: { on: boolean; done: () => void }[] = [];
    const { router } = open({ path: "/elsewhere", protect: (on) => new Promise<null>((r) => asked.push({ on, done: () => r(null) })) });
    await waitFor(() => expect(asked.map((a) => a.on)).toEqual([false]));
    await act(async () => asked[0].done());
    await act(() => router.navigate(`/handouts/${H}`));
    await waitFor(() => expect(asked.map((a) => a.on)).toEqual([false, true]));
    // The handout has been read by now; only the window's answer is missing.
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(skeleton()).toHaveClass("handout-outline");
    expect(screen.queryByText("Sodium keeps volume.")).toBeNull();
    await act(async () => asked[1].done());
    expect(await screen.findByText("Sodium keeps volume.")).toBeInTheDocument();
    expect(screen.queryByText("Loading…")).toBeNull();
  });

  it("heads the page with its subject, kicker and the phone's notes", async () => {
    open({ handout: { phoneNotes: ["p1"], textBoxes: [{ id: "t1", blockId: "p2", text: "Na 135–145" }, { id: "t2", blockId: "p2", text: "check daily" }] } });
    await screen.findByText("Sodium keeps volume.");
    expect(screen.getByRole("link", { name: "Care" })).toHaveAttribute("href", "/handouts/book/s1");
    // The page is the one the handout's loading skeleton is drawn after.
    expect(screen.getByRole("link", { name: "Care" }).closest("[data-skel-page]")).toHaveAttribute("data-skel-page", "handout");
    expect(screen.getByText("HANDOUT · CARE")).toBeInTheDocument();
    const marker = screen.getByText("Notes on your phone");
    expect(marker.closest("[data-block]")).toHaveAttribute("data-block", "p1");
    expect(marker).toHaveAttribute("title", "You wrote on this part in the VEXA app. Your text boxes show below it; ink and note pages show on your phone.");
    const boxes = screen.getByRole("list", { name: "Text boxes from your phone" });
    expect(boxes.closest("[data-block]")).toHaveAttribute("data-block", "p2");
    expect(within(boxes).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Text box from your phoneNa 135–145", "Text box from your phonecheck daily"]);
  });

  it.each<[string, boolean, object | null, [string, string][]]>([
    ["read, with a next handout", true, NEXT, [["PREVIOUSAcids and bases", `/handouts/${PREV.id}`], ["NEXTShock", `/handouts/${NEXT.id}`]]],
    ["read, at the end of the book", true, null, [["PREVIOUSAcids and bases", `/handouts/${PREV.id}`], ["END OF THE BOOKBack to contents", "/handouts/book/s1"]]],
    ["not read, with a next handout", false, NEXT, [["PREVIOUSAcids and bases", `/handouts/${PREV.id}`], ["Skip to next", `/handouts/${NEXT.id}`]]],
    ["not read, at the end of the book", false, null, [["PREVIOUSAcids and bases", `/handouts/${PREV.id}`]]],
    ["not read, first of the book", false, NEXT, [["Skip to next", `/handouts/${NEXT.id}`]]],
  ])("ends the page with the book's way on: %s", async (name, completed, next, links) => {
    open({ handout: { reading: { completed, lastBlockId: null }, prev: name.includes("first") ? null : PREV, next } });
    const nav = await screen.findByRole("navigation", { name: "Book" });
    expect(within(nav).getAllByRole("link").map((a) => [a.textContent, a.getAttribute("href")])).toEqual(links);
    expect(within(nav).queryByRole("button", { name: "FINISHED THIS HANDOUT? Mark as read" }) !== null).toBe(!completed);
  });

  it.each<[string, boolean, Reply, string, string, string | null]>([
    ["marks read", false, { status: 200, body: { ok: true } }, "Read", "Mark as unread", "Marked as read"],
    ["marks unread", true, { status: 200, body: { ok: true } }, "Mark as read", "Mark as read", "Marked as unread"],
    ["undoes a failed change", false, { status: 503, body: { error: "offline" } }, "Mark as read", "Mark as read", "You're offline. Check your connection and try again."],
  ])("the header's read toggle %s", async (_, completed, reply, label, title, toast) => {
    let answer = (_r: Reply) => {};
    const { calls } = open({
      handout: { reading: { completed, lastBlockId: null } },
      reply: (path) => (path === "/api/vexa/handout-mark" ? new Promise<Reply>((r) => (answer = r)) : undefined),
    });
    const toggle = await screen.findByRole("button", { name: completed ? "Read" : "Mark as read", pressed: completed });
    fireEvent.click(toggle);
    // The new state shows at once; a second press waits for the first change.
    expect(toggle).toHaveTextContent(completed ? "Mark as read" : "Read");
    expect(toggle).toHaveAttribute("aria-pressed", String(!completed));
    expect(toggle).toBeDisabled();
    if (completed) expect(screen.getByRole("button", { name: "FINISHED THIS HANDOUT? Mark as read" })).toBeDisabled();
    fireEvent.click(toggle);
    await waitFor(() => expect(calls("/api/vexa/handout-mark")).toHaveLength(1));
    expect(calls("/api/vexa/handout-mark")).toEqual([{ handoutId: H, read: !completed }]);
    await act(async () => answer(reply));
    await waitFor(() => expect(toggle).not.toBeDisabled());
    expect(toggle).toHaveTextContent(label);
    expect(toggle).toHaveAttribute("title", title);
    expect(toggle).toHaveAttribute("aria-pressed", String(label === "Read"));
    const shown = await screen.findByText(toast!);
    expect(shown.closest(".toast")?.classList.contains("bad")).toBe(reply.status !== 200);
  });

  it("the button at the end of the document marks read without a toast", async () => {
    const { calls } = open({ handout: { next: NEXT } });
    const nav = await screen.findByRole("navigation", { name: "Book" });
    fireEvent.click(within(nav).getByRole("button", { name: "FINISHED THIS HANDOUT? Mark as read" }));
    await waitFor(() => expect(within(nav).getAllByRole("link").map((a) => a.textContent)).toContain("NEXTShock"));
    expect(calls("/api/vexa/handout-mark")).toEqual([{ handoutId: H, read: true }]);
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.queryByText("Marked as read")).toBeNull();
    expect(screen.getByRole("button", { name: "Read" })).toHaveAttribute("aria-pressed", "true");
  });

  it("opens each handout with its own read state, also one read before", async () => {
    const back = { id: H, title: "Fluids and electrolytes" };
    open({ handout: { reading: { completed: true, lastBlockId: null }, next: NEXT }, other: { ...NEXT, reading: { completed: false, lastBlockId: null }, prev: back } });
    const follow = async (text: string) => {
      const nav = await screen.findByRole("navigation", { name: "Book" });
      fireEvent.click(within(nav).getAllByRole("link").find((a) => a.textContent === text)!);
    };
    await screen.findByRole("button", { name: "Read", pressed: true });
    await follow("NEXTShock");
    await screen.findByRole("heading", { name: "Shock" });
    expect(screen.getByRole("button", { name: "Mark as read", pressed: false })).toBeInTheDocument();
    // Back to the handout read a moment ago: it shows at once, as it was.
    await follow("PREVIOUSFluids and electrolytes");
    await screen.findByRole("heading", { name: "Fluids and electrolytes" });
    expect(screen.getByRole("button", { name: "Read", pressed: true })).toBeInTheDocument();
  });

  it.each<[string, string, string]>([
    ["keeps a valid block", "?block=p2", "?block=p2"],
    ["drops a block with an upper-case letter", "?block=P2", ""],
  ])("a subtopic's address gives way to its handout's, in place: %s", async (_, query, kept) => {
    const { router } = open({ path: `/handouts/00000000-0000-4000-8000-00000000005b${query}` });
    await screen.findByText("Sodium keeps volume.");
    await waitFor(() => expect(router.state.location.pathname).toBe(`/handouts/${H}`));
    expect(router.state.location.search).toBe(kept);
    expect(router.state.historyAction).toBe("REPLACE");
  });
});

describe("reading position", () => {
  const LONG16 = "abcdefghij012345";
  const LONG17 = "abcdefghij0123456";
  const TRACKED: HandoutDoc = {
    hash: "doc8",
    blocks: [
      heading("h1", "ha", "Fluids"),
      para("p1", "hp1", "Water moves by osmosis."),
      { type: "page", id: "g1" },
      heading("h2", "hb", "Electrolytes"),
      para("p2", "hp2", "Sodium keeps volume."),
      para(LONG16, "hp3", "Potassium."),
      para(LONG17, "hp4", "Calcium."),
    ],
  };
  let io: { callback: IntersectionObserverCallback; observed: Set<Element> } | null = null;
  let scrolled: string[] = [];
  let visibility: DocumentVisibilityState = "visible";
  beforeEach(() => {
    io = null;
    scrolled = [];
    visibility = "visible";
    vi.stubGlobal("IntersectionObserver", class {
      observed = new Set<Element>();
      constructor(public callback: IntersectionObserverCallback) { io = this; }
      observe(el: Element) { this.observed.add(el); }
      unobserve(el: Element) { this.observed.delete(el); }
      disconnect() {}
    });
    Element.prototype.scrollIntoView = function (this: Element) { scrolled.push((this as HTMLElement).dataset.block ?? ""); };
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  });
  afterEach(() => {
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    delete (document as { visibilityState?: unknown }).visibilityState;
    vi.useRealTimers();
  });

  /** Reports blocks as [id, visible ratio, visible height in px] (the view is 768 px high). */
  const see = (...entries: [string, number, number][]) =>
    act(() => io!.callback(entries.map(([id, ratio, height]) => ({
      target: document.querySelector(`[data-block="${id}"]`)!, isIntersecting: ratio > 0 || height > 0, intersectionRatio: ratio, intersectionRect: { height },
    })) as unknown as IntersectionObserverEntry[], io as unknown as IntersectionObserver));
  /** The page is hidden, as when the window is minimised; the next step finds it visible again. */
  const hide = () => {
    visibility = "hidden";
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    visibility = "visible";
  };

  it("saves the earliest block shown enough, on hiding the page, never the same block twice in a row", async () => {
    const { calls } = open({ doc: TRACKED });
    await screen.findByText("Sodium keeps volume.");
    const observed = [...io!.observed].map((el) => (el as HTMLElement).dataset.block);
    expect(observed).toContain("p1");
    expect(observed).not.toContain("g1");
    const saved = () => calls("/api/vexa/handout-reading").map((b) => b.lastBlockId);
    const steps: [[string, number, number][], (string | undefined)[]][] = [
      [[["p1", 0.59, 100]], []],
      [[["p1", 0.6, 100]], ["p1"]],
      [[["p2", 0.1, 384]], ["p1"]],
      [[["p1", 0, 0]], ["p1", "p2"]],
      [[["h2", 0.1, 383]], ["p1", "p2"]],
    ];
    for (const [entries, expected] of steps) {
      await see(...entries);
      hide();
      expect(saved()).toEqual(expected);
    }
    expect(calls("/api/vexa/handout-reading")[0]).toEqual({ handoutId: H, lastBlockId: "p1" });
    // Marking the handout read sends the block at the top of the view; marking it unread, none.
    fireEvent.click(screen.getByRole("button", { name: "Mark as read" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Read" })).not.toBeDisabled());
    fireEvent.click(screen.getByRole("button", { name: "Read" }));
    await waitFor(() => expect(calls("/api/vexa/handout-mark")).toEqual([{ handoutId: H, read: true, lastBlockId: "p2" }, { handoutId: H, read: false }]));
  });

  it.each<[string, () => Reply | Promise<Reply>]>([
    ["refused", () => ({ status: 503, body: { error: "offline" } })],
    ["lost on the way", () => Promise.reject(new Error("bridge gone"))],
  ])("goes on without a word when a save is %s, and saves the next block", async (_, failure) => {
    const { calls } = open({ doc: TRACKED, reply: (path) => (path === "/api/vexa/handout-reading" ? failure() : undefined) });
    await screen.findByText("Sodium keeps volume.");
    const saved = () => calls("/api/vexa/handout-reading").map((b) => b.lastBlockId);
    await see(["p1", 1, 50]);
    hide();
    expect(saved()).toEqual(["p1"]);
    await act(() => new Promise((r) => setTimeout(r, 20)));
    // Not sent again for the same block, and nothing said.
    hide();
    expect(saved()).toEqual(["p1"]);
    expect(document.querySelector(".toast")).toBeNull();
    await see(["p1", 0, 0], ["p2", 1, 50]);
    hide();
    expect(saved()).toEqual(["p1", "p2"]);
    expect(screen.getByRole("button", { name: "Mark as read" })).toBeEnabled();
  });

  it("saves every ten seconds, when the page is hidden by the window, and when the reader closes", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { calls } = open({ doc: TRACKED });
    await screen.findByText("Sodium keeps volume.");
    const saved = () => calls("/api/vexa/handout-reading").map((b) => b.lastBlockId);
    await see(["p1", 1, 50]);
    act(() => vi.advanceTimersByTime(9_999));
    expect(saved()).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(saved()).toEqual(["p1"]);
    await see(["p1", 0, 0], ["h2", 1, 50]);
    act(() => void window.dispatchEvent(new Event("pagehide")));
    expect(saved()).toEqual(["p1", "h2"]);
    await see(["h2", 0, 0], ["p2", 1, 50]);
    cleanup();
    expect(saved()).toEqual(["p1", "h2", "p2"]);
  });

  it("saves the block read aloud while the narration plays and the view follows it or the page is hidden", async () => {
    const { calls, status } = open({ doc: TRACKED, audio: true });
    await screen.findByText("Sodium keeps volume.");
    const saved = () => calls("/api/vexa/handout-reading").map((b) => b.lastBlockId);
    await see(["p1", 1, 50]);
    status({ playing: true, block: "p2", positionMs: 1_000 });
    act(() => void window.dispatchEvent(new Event("pagehide")));
    expect(saved()).toEqual(["p2"]);
    // A wheel turn: the view no longer follows the narration.
    act(() => void window.dispatchEvent(new Event("wheel")));
    status({ playing: true, block: "h2", positionMs: 2_000 });
    act(() => void window.dispatchEvent(new Event("pagehide")));
    expect(saved()).toEqual(["p2", "p1"]);
    hide();
    expect(saved()).toEqual(["p2", "p1", "h2"]);
    // Paused: the block last heard while followed is kept, then the view's own place counts again.
    status({ playing: false, block: "h2", positionMs: 2_000 });
    hide();
    expect(saved()).toEqual(["p2", "p1", "h2", "p2", "p1"]);
  });

  it("tells the shell the learner reads: at once, then on activity while visible, at most every 15 s", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const { calls } = open({ doc: TRACKED });
    await screen.findByText("Sodium keeps volume.");
    const pings = () => calls("local/handout-active").length;
    expect(pings()).toBe(1);
    const at = (ms: number, event: () => void) => {
      vi.setSystemTime(ms);
      act(event);
      return pings();
    };
    const t0 = Date.now();
    const on = (type: string, target: EventTarget = window) => () => void target.dispatchEvent(new Event(type));
    expect([
      at(t0 + 14_999, on("pointerdown")),
      at(t0 + 15_000, on("pointerdown")),
      at(t0 + 30_000, on("keydown")),
      at(t0 + 45_000, on("wheel")),
      at(t0 + 60_000, on("scroll", document)),
      at(t0 + 75_000, () => { visibility = "hidden"; on("pointerdown")(); }),
      at(t0 + 75_001, () => { visibility = "visible"; on("visibilitychange", document)(); }),
    ]).toEqual([1, 2, 3, 4, 5, 5, 6]);
    expect(calls("local/handout-active")[0]).toEqual({});
  });

  it("leads back from the index and the book, both seen just before, to the block last read", async () => {
    // The native side as it is: the index and the book lead to the place it stored last.
    let stored = "h2";
    let read = 0;
    const stop = () => ({ id: H, title: "Fluids and electrolytes", lastBlockId: stored, upNext: false, state: "inProgress" });
    const index = () => ({ exam: { id: "e1", name: "Nursing" }, total: 1, read, inProgress: 1 - read, notesCount: 0, resume: { ...stop(), subjectName: "Care", subjectPosition: 1 },
      subjects: [{ id: "s1", name: "Care", position: 1, chapters: 1, hasQuickReference: false, total: 1, read: 0, started: true, states: ["inProgress"], next: stop() }] });
    const book = () => ({ book: { examId: "e1", subject: { id: "s1", name: "Care", position: 1 }, resume: { ...stop(), place: "Balance" },
      entries: [{ id: H, kind: "subtopic", title: "Fluids and electrolytes", topicId: "t1", topic: "Balance", state: "inProgress" }] } });
    const { router } = open({
      doc: TRACKED, path: "/handouts",
      handout: { get reading() { return { completed: false, lastBlockId: stored }; } },
      reply: (path, body) => {
        if (path === "local/handouts") return { status: 200, body: index() };
        if (path === "local/handouts/book") return { status: 200, body: book() };
        if (path === "/api/vexa/handout-reading") stored = String(body.lastBlockId);
        if (path === "/api/vexa/handout-mark") read = body.read ? 1 : 0;
        return undefined;
      },
    });
    const continueLink = async (block: string) => {
      const link = await screen.findByRole("link", { name: /CONTINUE READING/ });
      await waitFor(() => expect(link).toHaveAttribute("href", `/handouts/${H}?block=${block}`));
      return link;
    };
    await continueLink("h2");
    // The book, then the handout from its link there (no block named).
    const bookLink = () => waitFor(() => {
      const link = screen.getAllByRole("link").find((a) => a.getAttribute("href") === `/handouts/${H}`);
      expect(link).toBeDefined();
      return link!;
    });
    await act(() => router.navigate("/handouts/book/s1"));
    fireEvent.click(await bookLink());
    await screen.findByText("Sodium keeps volume.");
    expect(scrolled).toEqual(["h2"]);

    // Read on to p2, back to the index: its continue link leads there.
    await see(["h2", 0, 0], ["p2", 1, 50]);
    await act(() => router.navigate("/handouts"));
    fireEvent.click(await continueLink("p2"));
    await screen.findByText("Sodium keeps volume.");
    expect(scrolled).toEqual(["h2", "p2"]);

    // Read on again, to the book and its link to the handout (no block named).
    await see(["p2", 0, 0], [LONG16, 1, 50]);
    await act(() => router.navigate("/handouts/book/s1"));
    fireEvent.click(await bookLink());
    await screen.findByText("Sodium keeps volume.");
    expect(scrolled).toEqual(["h2", "p2", LONG16]);

    // Marked read, the index seen a moment before counts it at once.
    await act(() => router.navigate("/handouts"));
    fireEvent.click(await continueLink(LONG16));
    await screen.findByText("Sodium keeps volume.");
    fireEvent.click(screen.getByRole("button", { name: "Mark as read" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Read" })).not.toBeDisabled());
    await act(() => router.navigate("/handouts"));
    expect(await screen.findByText("Every handout read.")).toBeInTheDocument();
  });

  it.each<[string, boolean, string[]]>([
    ["at the block last read", false, ["h2", "p2"]],
    ["at its top once marked read", true, ["h2"]],
  ])("opens again right after reading %s, with the highlight added", async (_, markRead, expected) => {
    const { router } = open({
      doc: TRACKED, handout: { reading: { completed: false, lastBlockId: "h2" } },
      reply: (path) => (path === "/api/vexa/handout-marks" ? { status: 200, body: { id: "m2" } } : undefined),
    });
    await screen.findByText("Sodium keeps volume.");
    await see(["h2", 0, 0], ["p2", 1, 50]);
    selectText("p2", 6);
    fireEvent.click(within(await screen.findByRole("toolbar", { name: "Highlight" })).getByRole("button", { name: "Yellow" }));
    expect(await screen.findByText("YOUR HIGHLIGHTS · 2")).toBeInTheDocument();
    if (markRead) {
      fireEvent.click(screen.getByRole("button", { name: "Mark as read" }));
      await waitFor(() => expect(screen.getByRole("button", { name: "Read" })).not.toBeDisabled());
    }
    await act(() => router.navigate("/elsewhere"));
    await act(() => router.navigate(`/handouts/${H}`));
    await screen.findByText("Sodium keeps volume.");
    expect(scrolled).toEqual(expected);
    expect(screen.getByText("YOUR HIGHLIGHTS · 2")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: markRead ? "Read" : "Mark as read" })).toBeInTheDocument();
  });

  it.each<[string, string, { completed: boolean; lastBlockId: string | null } | null, string[]]>([
    ["an unfinished handout at its saved block", "", { completed: false, lastBlockId: "p2" }, ["p2"]],
    ["a finished handout at the top", "", { completed: true, lastBlockId: "p2" }, []],
    ["a saved first block without scrolling", "", { completed: false, lastBlockId: "h1" }, []],
    ["the block asked for before the saved one", "?block=h2", { completed: false, lastBlockId: "p2" }, ["h2"]],
    ["a block of sixteen characters", `?block=${LONG16}`, null, [LONG16]],
    ["the saved block, not one of seventeen characters", `?block=${LONG17}`, { completed: false, lastBlockId: "p2" }, ["p2"]],
    ["the saved block, not one with an underscore", "?block=p_2", { completed: false, lastBlockId: "p2" }, ["p2"]],
    ["the saved block, not one with an upper-case letter", "?block=H2", { completed: false, lastBlockId: "p2" }, ["p2"]],
  ])("opens %s", async (_, query, reading, expected) => {
    open({ doc: TRACKED, path: `/handouts/${H}${query}`, handout: { reading } });
    await screen.findByText("Sodium keeps volume.");
    expect(scrolled).toEqual(expected);
  });
});
