// @vitest-environment node
import { describe, expect, it } from "vitest";
import { bestRun, cramHref, cramScope, libraryHref } from "./Cram";
import { maskRegions, normalDirection, showBack } from "./sitting";

describe("cram addresses", () => {
  it.each([
    ["deck=d1", { kind: "deck", id: "d1" }],
    ["folder=f_1-2&seed=s", { kind: "folder", id: "f_1-2" }],
    ["deck=a&folder=b", null],
    ["", null],
    ["deck=a/b", null],
    [`deck=${"x".repeat(101)}`, null],
    [`folder=${"x".repeat(100)}`, { kind: "folder", id: "x".repeat(100) }],
  ])("%j", (query, scope) => {
    expect(cramScope(new URLSearchParams(query))).toEqual(scope);
  });

  it("goes back to the deck or the folder in the library", () => {
    expect(libraryHref({ kind: "deck", id: "d1" })).toBe("/library?shelf=decks&sel=d1");
    expect(libraryHref({ kind: "folder", id: "f1" })).toBe("/library?shelf=decks&folder=f1");
  });

  it("keeps the seed and the cursor of the next batch", () => {
    expect(cramHref({ kind: "folder", id: "f1" }, "s1", "c9")).toBe("/flashcards/cram?folder=f1&seed=s1&after=c9");
  });

  it("counts the best run of got-it answers", () => {
    expect(bestRun([true, true, false, true, true, true, false])).toBe(3);
    expect(bestRun([])).toBe(0);
  });
});

describe("card direction", () => {
  it("never reverses picture cards; reverse always; mixed by seed, the same each time", () => {
    expect(showBack("reverse", "c1", 7, true)).toBe(false);
    expect(showBack("reverse", "c1", null, false)).toBe(true);
    expect(showBack("forward", "c1", 7, false)).toBe(false);
    expect(showBack("mixed", "c1", null, false)).toBe(false);
    const ids = Array.from({ length: 40 }, (_, i) => `card-${i}`);
    const first = ids.map((id) => showBack("mixed", id, 12345, false));
    expect(ids.map((id) => showBack("mixed", id, 12345, false))).toEqual(first);
    expect(first.some(Boolean) && first.some((v) => !v)).toBe(true);
    // FNV-1a of "<card id>:<seed>": odd for "c2:7" and "c4:7", even for "c1:7" and "c3:7".
    expect(["c1", "c2", "c3", "c4"].map((id) => showBack("mixed", id, 7, false))).toEqual([false, true, false, true]);
    expect(["forward", "reverse", "mixed", "sideways", null].map(normalDirection)).toEqual(["forward", "reverse", "mixed", "forward", "forward"]);
  });

  it("reads mask regions, skipping ones without an id or with a bad coordinate", () => {
    const json = JSON.stringify({ regions: [{ id: "r1", x: 0.1, y: 0.2, w: 0.3, h: 0.4, answer: "Aorta" }, { id: 2, x: 0, y: 0, w: 1, h: 1 }, { id: "r3", x: "0", y: 0, w: 1, h: 1 }] });
    expect(maskRegions(json)).toEqual([{ id: "r1", x: 0.1, y: 0.2, w: 0.3, h: 0.4, answer: "Aorta" }]);
    expect(maskRegions("{not json")).toEqual([]);
    expect(maskRegions(JSON.stringify({ regions: [{ id: "r1", x: 0, y: 0, w: 1, h: 1, answer: 7 }] }))).toEqual([{ id: "r1", x: 0, y: 0, w: 1, h: 1, answer: undefined }]);
  });
});
