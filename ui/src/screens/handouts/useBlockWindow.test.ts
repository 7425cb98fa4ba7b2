import { describe, expect, it } from "vitest";
import { BLOCK_BUDGET } from "../../components/text-budget";
import type { Block } from "./document";
import { absorb, estimateCost, firstWindow } from "./useBlockWindow";

describe("gaps above the view taking up a change of height", () => {
  // Blocks 0..3 of 100, 300, 200 and 50 px; rendered ones (1) keep theirs.
  it.each<[string, number[], number, number, number[], number]>([
    ["a growth above, in proportion", [0, 0, 1, 0], 3, 100, [75, 225, 200, 50], 0],
    ["a shrink above, in proportion", [0, 0, 1, 0], 3, -200, [150, 450, 200, 50], 0],
    ["more than the gaps hold: none below zero, the rest left", [0, 0, 1, 0], 3, 500, [0, 0, 200, 50], 100],
    ["only the blocks before the one named", [0, 0, 0, 0], 1, 40, [60, 300, 200, 50], 0],
    ["no gap above: all of it left", [1, 1, 0, 0], 2, 30, [100, 300, 200, 50], 30],
  ])("%s", (_, inPage, upTo, delta, heights, left) => {
    const h = Float64Array.from([100, 300, 200, 50]);
    expect(absorb(h, Uint8Array.from(inPage), upTo, delta)).toBeCloseTo(left, 6);
    expect([...h].map((x) => Math.round(x * 1e6) / 1e6)).toEqual(heights);
  });

  it("a shrink with every gap above already at zero goes to the nearest one", () => {
    const h = Float64Array.from([0, 0, 200]);
    expect(absorb(h, Uint8Array.from([0, 0, 1]), 2, -30)).toBe(0);
    expect([...h]).toEqual([0, 30, 200]);
  });
});

describe("what the rendered blocks cost", () => {
  const math = (v: string) => ({ k: "math", v });
  it.each<[string, Block, number]>([
    // a span 100, a table cell 125 more, a formula 400 and 34 for each of 8 + 3 per character of its source
    ["a paragraph of two spans and a formula", { type: "para", text: [{ v: "Rub for " }, math("t \\ge 20"), { v: "." }] }, 200 + 400 + 34 * (8 + 3 * 8)],
    ["a table of two columns and a row", { type: "table", head: [[{ v: "A" }], [{ v: "B" }]], rows: [[[{ v: "1" }], [math("x")]]] }, 4 * 125 + 3 * 100 + 400 + 34 * 11],
    ["a display formula of its own", { type: "math", tex: "x^2" }, 400 + 34 * 17],
    // (one line of 440 formulas of no width: no more than a block's allowance)
    ["a line of 440 formulas", { type: "para", text: Array.from({ length: 440 }, () => math("\\vphantom{\\frac{a}{b}}")) }, BLOCK_BUDGET],
  ])("is estimated before it renders: %s", (_, block, cost) => {
    expect(estimateCost(block)).toBe(cost);
  });

  it.each<[string, number[], number[]]>([
    // each block's cost; the blocks of the first screen from block 0 (heights of 100 px, a view of 900)
    ["cheap blocks fill the screen", Array(20).fill(1000), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
    ["costly ones stop at the window's allowance", Array(20).fill(BLOCK_BUDGET * 0.6), [0, 1]],
    ["the start block whatever it costs", [BLOCK_BUDGET * 2, 1000], [0]],
  ])("the first screen: %s", (_, costs, shown) => {
    expect(firstWindow(costs.length, 0, () => 100, 900, (i) => costs[i])).toEqual(shown);
  });
});
