// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ledger, sittingTime, type Graded } from "./Review";

const card = (id: string, state: number, stability: number) => ({ id, deckTitle: "D", front: id, back: "", cardType: "normal", lastReview: null, state, stability });

describe("review summary", () => {
  it("takes the earliest return, counts new masteries and ratings", () => {
    const graded: Graded[] = [
      { card: card("a", 2, 30), rating: 3, result: { due: 5_000, returns: "in 3 weeks", state: 2, stability: 40 } },
      { card: card("b", 2, 10), rating: 4, result: { due: 2_000, returns: "in 4 days", state: 2, stability: 25 } },
      { card: card("c", 1, 1), rating: 1, result: { due: 3_000, returns: "in 10 minutes", state: 1, stability: 1 } },
      { card: card("d", 1, 1), rating: 1, result: { kind: "ok" } },
    ];
    expect(ledger(graded)).toEqual({ returns: "In 4 days", mastered: 1, counts: [2, 0, 1, 1] });
    expect(ledger([])).toEqual({ returns: null, mastered: 0, counts: [0, 0, 0, 0] });
  });

  it.each([
    [0, "0m 00s"],
    [7_999, "0m 07s"],
    [187_000, "3m 07s"],
  ])("time of %i ms", (ms, text) => {
    expect(sittingTime(ms)).toBe(text);
  });
});
