// @vitest-environment node
import { describe, expect, it } from "vitest";
import { correctIds, proposedMinutes, readQuestion, scoreStored, shuffledOrder } from "./logic";

describe("own practice tests", () => {
  it("scores a sata question with keys 1 and 3, picks 1 and 2, as 0 of 2", () => {
    const q = readQuestion({ type: "sata", options: [{ is_correct: true }, {}, { is_correct: true }] });
    expect(scoreStored(q, [0, 1])).toEqual({ earned: 0, possible: 2, fullMarks: false });
  });

  it("scores select_n with N 2 and three keys, two picked, as full marks", () => {
    const q = readQuestion({ type: "select_n", select_n: 2, options: [{ is_correct: true }, { is_correct: true }, { is_correct: true }, {}] });
    expect(scoreStored(q, [0, 2])).toEqual({ earned: 2, possible: 2, fullMarks: true });
  });

  it("takes the first option as key when none is marked", () => {
    const q = readQuestion({ type: "weird", options: [{ text: "a" }, { text: "b" }] });
    expect(q.type).toBe("single");
    expect(correctIds(q)).toEqual(["0"]);
    expect(scoreStored(q, [0]).fullMarks).toBe(true);
  });

  it("proposes a mock duration by length", () => {
    expect([23, 21, 20, 2000, 1].map(proposedMinutes)).toEqual([25, 25, 20, 360, 5]);
  });

  it("shuffles every index exactly once", () => {
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    expect([...shuffledOrder(10, random)].sort((a, b) => a - b)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });
});
