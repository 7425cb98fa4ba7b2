import { describe, expect, it } from "vitest";
import { chooseWindow, firstWindow, type Span } from "./list-window";

const VIEW = 800;

/** Items of the given heights laid out from `top` (relative to the view's top). */
function laidOut(heights: number[], top: number, rendered: (i: number) => boolean = () => false): Span[] {
  let y = top;
  return heights.map((h, index) => {
    const s = { index, top: y, bottom: y + h, rendered: rendered(index) };
    y += h;
    return s;
  });
}

const chosen = (w: Uint8Array) => [...w.keys()].filter((i) => w[i]);

describe("the items a list renders", () => {
  it.each<[string, Span[], number, number[], number[]]>([
    // what, where the items are, most, forced, rendered
    ["within a view above and below, not beyond", laidOut(Array(12).fill(400), -2000), 40, [], [3, 4, 5, 6, 7, 8]],
    ["a rendered item stays until a view and a half away", laidOut(Array(12).fill(400), -2000, () => true), 40, [], [2, 3, 4, 5, 6, 7, 8, 9]],
    ["items of no height: at most `most`, those in view nearest its top first", laidOut(Array(100).fill(0), 100), 30, [], Array.from({ length: 30 }, (_, i) => i)],
    ["past the bound, the furthest from the view go", laidOut(Array(20).fill(200), -1100), 6, [], [4, 5, 6, 7, 8, 9]],
    ["the forced (focused, pinned) are kept whatever the distance and the bound", laidOut(Array(20).fill(200), -1100), 2, [0, 19], [0, 5, 6, 19]],
  ])("%s", (_, spans, most, forced, rendered) => {
    expect(chosen(chooseWindow(spans.length, spans, VIEW, most, forced))).toEqual(rendered);
  });

  it("brings in at most `adds` items not rendered yet, the nearest the view first; the rendered ones stay", () => {
    // 20 rows of 100 px from the view's top; rows 2 and 3 rendered.
    const spans = laidOut(Array(20).fill(100), 0, (i) => i === 2 || i === 3);
    expect(chosen(chooseWindow(20, spans, VIEW, 60, [], 4))).toEqual([0, 1, 2, 3, 4, 5]);
    expect(chosen(chooseWindow(20, spans, VIEW, 60, [19], 0))).toEqual([2, 3, 19]);
  });

  it("a forced item outside the list is ignored", () => {
    expect(chosen(chooseWindow(3, laidOut([100, 100, 100], 0), VIEW, 10, [-1, 7]))).toEqual([0, 1, 2]);
  });
});

describe("the first screen before the list is laid out", () => {
  const h = (heights: number[]) => (i: number) => heights[i];
  it.each<[string, number, "end" | number, number[], number, number[]]>([
    // what, count, start, heights, most, rendered
    ["a conversation: back from its end, a view and a half", 10, "end", Array(10).fill(300), 40, [9, 8, 7, 6]],
    ["from the start", 10, 0, Array(10).fill(300), 40, [0, 1, 2, 3]],
    ["no more than asked for", 10, 0, Array(10).fill(100), 3, [0, 1, 2]],
    ["around a row far down: half a view before it", 300, 250, Array(300).fill(100), 60, Array.from({ length: 12 }, (_, i) => 246 + i)],
    ["bounded by count", 300, "end", Array(300).fill(0), 20, Array.from({ length: 20 }, (_, i) => 299 - i)],
    ["an empty list", 0, "end", [], 40, []],
  ])("%s", (_, count, start, heights, most, rendered) => {
    expect(firstWindow(count, start, h(heights), VIEW, most)).toEqual(rendered);
  });
});
