import { describe, expect, it } from "vitest";
import { absorb } from "./useBlockWindow";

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
