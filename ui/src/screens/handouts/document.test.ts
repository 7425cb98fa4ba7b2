// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  fieldsOf, groupBookmarks, makeAnchor, pageLabel, pageOf, pageStarts, placeHighlights, plainText, reanchor, subjectColour, type Block, type HandoutDoc,
} from "./document";

const para = (id: string, h: string, ...texts: (string | { math: string })[]): Block => ({
  type: "para",
  id,
  h,
  text: texts.map((t) => (typeof t === "string" ? { v: t } : { k: "math", v: t.math })),
});

describe("anchors", () => {
  it("counts a formula as one unit", () => {
    const block = para("b1", "h", "seven c", { math: "x^2" }, "abc");
    const anchor = makeAnchor(block, "text", 7, 8);
    expect(anchor?.quote).toBe("\uFFFC");
    expect(anchor?.start).toBe(7);
    expect(makeAnchor(block, "text", 4, 4)).toBeNull();
    expect(makeAnchor(block, "text", 5, 2)).toBeNull();
    expect(makeAnchor(block, "text", 9, 99)).toMatchObject({ start: 9, end: 11, quote: "bc", suffix: "" });
  });

  // 88 units: a-z (0..25), A-Z (26..51), 0-9 (52..61), a-z again (62..87).
  const long = para("b9", "h9", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz");
  it.each([
    ["short prefix whole, suffix cut to 32", 10, 11, "k", "abcdefghij", "lmnopqrstuvwxyzABCDEFGHIJKLMNOPQ"],
    ["prefix cut to 32, short suffix whole", 64, 66, "cd", "GHIJKLMNOPQRSTUVWXYZ0123456789ab", "efghijklmnopqrstuvwxyz"],
    ["prefix and suffix both cut to 32", 40, 42, "OP", "ijklmnopqrstuvwxyzABCDEFGHIJKLMN", "QRSTUVWXYZ0123456789abcdefghijkl"],
    ["exactly 32 either side kept whole", 32, 56, "GHIJKLMNOPQRSTUVWXYZ0123", "abcdefghijklmnopqrstuvwxyzABCDEF", "456789abcdefghijklmnopqrstuvwxyz"],
    ["33 either side loses the far unit", 33, 55, "HIJKLMNOPQRSTUVWXYZ012", "bcdefghijklmnopqrstuvwxyzABCDEFG", "3456789abcdefghijklmnopqrstuvwxy"],
  ])("context: %s", (_name, start, end, quote, prefix, suffix) => {
    expect(makeAnchor(long, "text", start, end)).toEqual({ blockId: "b9", blockHash: "h9", path: "text", start, end, quote, prefix, suffix });
  });

  it("finds a moved quote by its prefix, and keeps to its own field first", () => {
    const old = para("b1", "h1", "the cat sat; the cat ran");
    const anchor = makeAnchor(old, "text", 17, 20)!;
    const doc: HandoutDoc = { blocks: [para("b1", "h2", "now: the cat sat; the cat ran")] };
    const placed = reanchor(doc, anchor);
    expect(placed).toMatchObject({ status: "moved", start: 22, end: 25 });
  });

  // A list block's items are fields "items.<i>"; the anchor was made on "items.1" around "cat".
  const list = (h: string, ...items: string[]): Block => ({ type: "list", id: "l1", h, items: items.map((v) => [{ v }]) });
  const catAnchor = { blockId: "l1", blockHash: "old", path: "items.1", start: 4, end: 7, quote: "cat", prefix: "the ", suffix: " sat" };
  it.each([
    ["the same hash keeps the stored place", list("old", "x", "zzzz"), { status: "exact", path: "items.1", start: 4, end: 7 }],
    ["its own field outscores prefix and suffix elsewhere", list("new", "the cat sat", "a cat ran"), { status: "moved", path: "items.1", start: 2, end: 5 }],
    ["a matching prefix outscores a matching suffix", list("new", "x", "a cat sat; the cat ran"), { status: "moved", path: "items.1", start: 15, end: 18 }],
    ["a matching suffix decides between otherwise equal places", list("new", "x", "a cat ran; a cat sat"), { status: "moved", path: "items.1", start: 13, end: 16 }],
    ["the first of equals wins", list("new", "x", "a cat, a cat"), { status: "moved", path: "items.1", start: 2, end: 5 }],
    ["another field when its own lost the words", list("new", "my cat sat", "a dog ran"), { status: "moved", path: "items.0", start: 3, end: 6 }],
    ["nowhere: detached", list("new", "x", "a dog"), { status: "detached" }],
  ])("re-anchoring: %s", (_name, block, expected) => {
    const placed = reanchor({ blocks: [block] }, catAnchor);
    expect(placed.status === "detached" ? placed : { status: placed.status, path: placed.path, start: placed.start, end: placed.end }).toEqual(expected);
  });

  it("counts overlapping occurrences", () => {
    const anchor = { blockId: "b1", blockHash: "old", path: "text", start: 1, end: 3, quote: "aa", prefix: "a", suffix: "" };
    expect(reanchor({ blocks: [para("b1", "new", "aaa")] }, anchor)).toMatchObject({ status: "moved", start: 1, end: 3 });
  });

  it("gives up on an anchor with an empty quote instead of searching forever", () => {
    const doc: HandoutDoc = { blocks: [para("b1", "new", "text")] };
    const empty = { blockId: "b1", blockHash: "old", path: "text", start: 0, end: 0, quote: "", prefix: "", suffix: "" };
    expect(reanchor(doc, empty)).toEqual({ status: "detached" });
  });
});

describe("fields", () => {
  const t = (v: string) => [{ v }];
  it.each<[Block, [string, string][]]>([
    [{ type: "header", subtitle: t("Sub"), chips: [t("c0"), t("c1")] }, [["subtitle", "Sub"], ["chips.0", "c0"], ["chips.1", "c1"]]],
    [{ type: "callout", paras: [t("p0")] }, [["paras.0", "p0"]]],
    [{ type: "eqn", purpose: t("Why"), tex: "x", note: t("Note") }, [["purpose", "Why"], ["note", "Note"]]],
    [{ type: "table", caption: t("Cap"), head: [t("H0"), t("H1")], rows: [[t("a"), t("b")], [t("c"), t("d")]] },
      [["caption", "Cap"], ["head.0", "H0"], ["head.1", "H1"], ["rows.0.0", "a"], ["rows.0.1", "b"], ["rows.1.0", "c"], ["rows.1.1", "d"]]],
    [{ type: "defs", items: [{ term: t("T"), def: t("D") }] }, [["items.0.term", "T"], ["items.0.def", "D"]]],
    [{ type: "traps", items: [{ tag: "tip", text: t("Tip") }] }, [["items.0", "Tip"]]],
    [{ type: "quote", paras: [t("Q")], cite: t("C") }, [["paras.0", "Q"], ["cite", "C"]]],
    [{ type: "worked", problem: t("P"), steps: [t("s0"), t("s1")], result: t("R") }, [["problem", "P"], ["steps.0", "s0"], ["steps.1", "s1"], ["result", "R"]]],
    [{ type: "check", question: t("Q"), answer: [t("A0")] }, [["question", "Q"], ["answer.0", "A0"]]],
    [{ type: "figure", src: "f", caption: t("Fig") }, [["caption", "Fig"]]],
    [{ type: "math", tex: "x" }, []],
  ])("of a %j block, in order", (block, expected) => {
    expect(fieldsOf(block).map(([path, spans]) => [path, plainText(spans)])).toEqual(expected);
  });
});

describe("pages", () => {
  const doc: HandoutDoc = {
    blocks: [
      { type: "section", id: "s1", label: " Intro " },
      { type: "heading", id: "h1", text: [{ v: "First" }] },
      para("p1", "x", "a"),
      { type: "heading", id: "h2", text: [{ v: "Second" }] },
      para("p2", "y", "b"),
    ],
  };
  it("starts pages at sections and headings that do not follow a section", () => {
    expect(pageStarts(doc)).toEqual(["s1", "h2"]);
    expect(pageOf(doc, pageStarts(doc), "p2")).toBe("h2");
    expect(pageLabel(doc, pageStarts(doc), "s1")).toBe("First");
  });

  it("pages at page blocks alone when the document has them", () => {
    const paged: HandoutDoc = {
      blocks: [
        { type: "page", id: "g0" },
        para("a", "x", "a"),
        { type: "section", id: "s", label: "Part" },
        { type: "heading", id: "h", text: [{ v: "Head" }] },
        { type: "page", id: "g1" },
        { type: "page", id: "g2" },
        para("b", "y", "b"),
      ],
    };
    const starts = pageStarts(paged);
    expect(starts).toEqual(["a", "b"]);
    expect(["g0", "h", "g1", "b", "zz"].map((id) => pageOf(paged, starts, id))).toEqual(["a", "a", "a", "b", null]);
  });

  it("labels a page by its first heading with text, a formula as an ellipsis, else by its section", () => {
    const labelled: HandoutDoc = {
      blocks: [
        { type: "section", id: "s1", label: " Intro " },
        { type: "heading", id: "h1", text: [{ v: "  " }] },
        para("p1", "x", "a"),
        { type: "heading", id: "h2", text: [{ v: "Rate " }, { k: "math", v: "r" }] },
        para("p2", "y", "b"),
      ],
    };
    const starts = pageStarts(labelled);
    expect(starts).toEqual(["s1", "h2"]);
    expect(pageLabel(labelled, starts, "s1")).toBe("Intro");
    expect(pageLabel(labelled, starts, "h2")).toBe("Rate …");
  });

  it("lands a bookmark whose block was removed at its old index, unless it is newer", () => {
    const starts = pageStarts(doc);
    const gone = { id: "k", blockId: "zz", i: 4, label: null, heading: null, contentVersion: 3, createdAt: 1 };
    expect(groupBookmarks(doc, starts, [gone], 3).map((g) => g.pageStart)).toEqual(["h2"]);
    expect(groupBookmarks(doc, starts, [{ ...gone, contentVersion: 4 }], 3)).toEqual([]);
  });
});

it("cycles subject colours", () => {
  expect(subjectColour(7)).toBe(subjectColour(1));
  expect(subjectColour(0)).toBe(subjectColour(6));
});

describe("marks", () => {
  it("lists found highlights in reading order, then the detached ones oldest first", () => {
    const old = para("p1", "old", "alpha beta gamma");
    const doc: HandoutDoc = { blocks: [para("p1", "h1", "alpha beta gamma"), para("p2", "h2", "delta epsilon")] };
    const mark = (id: string, block: Block, start: number, end: number, createdAt: number) =>
      ({ id, blockId: block.id!, anchor: makeAnchor(block, "text", start, end)!, color: 0, note: null, createdAt });
    const placed = placeHighlights(doc, [
      mark("m1", doc.blocks[1], 0, 5, 5),
      mark("m2", doc.blocks[0], 11, 16, 4),
      mark("m3", old, 0, 5, 3),
      mark("m4", para("gone", "g", "zeta"), 0, 4, 9),
      mark("m5", para("p2", "older", "omega"), 0, 5, 1),
    ]);
    expect(placed.map((p) => [p.mark.id, p.sel && [p.sel.blockId, p.sel.start, p.sel.end], p.updated])).toEqual([
      ["m3", ["p1", 0, 5], true],
      ["m2", ["p1", 11, 16], false],
      ["m1", ["p2", 0, 5], false],
      ["m5", null, false],
      ["m4", null, false],
    ]);
  });

  it("groups bookmarks by page in reading order, marked by the newest", () => {
    const doc: HandoutDoc = {
      blocks: [
        { type: "section", id: "s1", label: "Intro" },
        para("p1", "x", "a"),
        { type: "heading", id: "h2", text: [{ v: "Second" }] },
        para("p2", "y", "b"),
      ],
    };
    const bm = (id: string, blockId: string, createdAt: number, i: number | null = null) => ({ id, blockId, i, label: null, heading: null, contentVersion: 3, createdAt });
    const groups = groupBookmarks(doc, pageStarts(doc), [bm("b1", "p2", 1), bm("b2", "h2", 5), bm("b3", "s1", 3), bm("b4", "gone", 2, 99)], 3);
    expect(groups.map((g) => [g.pageStart, g.all.map((b) => b.id), g.mark.id])).toEqual([
      ["s1", ["b3"], "b3"],
      ["h2", ["b1", "b2", "b4"], "b2"],
    ]);
  });
});
