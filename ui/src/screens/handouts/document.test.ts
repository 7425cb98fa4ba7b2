// @vitest-environment node
import { describe, expect, it } from "vitest";
import { groupBookmarks, makeAnchor, pageLabel, pageOf, pageStarts, reanchor, subjectColour, type Block, type HandoutDoc } from "./document";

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

  it("gives up on an anchor with an empty quote instead of searching forever", () => {
    const doc: HandoutDoc = { blocks: [para("b1", "new", "text")] };
    const empty = { blockId: "b1", blockHash: "old", path: "text", start: 0, end: 0, quote: "", prefix: "", suffix: "" };
    expect(reanchor(doc, empty)).toEqual({ status: "detached" });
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
