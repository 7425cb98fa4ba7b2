// @vitest-environment node
import { describe, expect, it } from "vitest";
import { INITIAL_STATE, type DuelState } from "./engine";
import { resultNote } from "./ResultStage";
import { winRate } from "./LadderScreen";
import { tierIndex, tierName } from "./ranks";
import { cleanCode, duelErrorText, seasonLeft } from "./sentences";

describe("duel texts", () => {
  it("cleans a typed challenge code", () => {
    expect(cleanCode("ab-c1")).toBe("ABC1");
    expect(cleanCode("k7q-2zx9")).toBe("K7Q2ZX");
  });
  it.each([[7, "Luminary"], [-1, "Apprentice"], [2.9, "Expert"], ["3", "Apprentice"]])("tier %s is %s", (tier, name) => {
    expect(tierName(tier)).toBe(name);
  });
  it("clamps tiers", () => expect([tierIndex(NaN), tierIndex(99)]).toEqual([0, 5]));
  it("counts the season down", () => {
    const now = Date.parse("2026-12-14T00:00:00Z");
    expect(seasonLeft("2026-12-15T06:00:00Z", now)).toBe("1d 6h");
    expect(seasonLeft("2026-12-15T00:00:00Z", now)).toBe("1d 0h");
    expect(seasonLeft("2026-12-14T23:59:59Z", now)).toBe("23h 59m");
    expect(seasonLeft("2026-12-14T05:30:00Z", now)).toBe("5h 30m");
    expect(seasonLeft("2026-12-14T00:00:00Z", now)).toBeNull();
    expect(seasonLeft("2026-12-13T00:00:00Z", now)).toBeNull();
  });
  it("gives no win rate before any game", () => {
    expect(winRate(0, 0)).toBeNull();
    expect(winRate(2, 1)).toBe("67%");
  });
  it("names errors, with a fallback", () => {
    const cases: [string | null, string][] = [
      ["no_questions", "No questions are ready for duels in this exam yet."],
      ["join_no_questions", "No questions are ready for duels in this exam yet."],
      ["challenge_expired", "The challenge expired."],
      ["join_self", "You can't accept your own challenge."],
      ["join_busy", "You're already in a duel \u2014 finish it first."],
      ["join_expired", "This challenge has expired."],
      ["join_not_found", "Challenge not found."],
      ["not_found", "Challenge not found."],
      ["offline", "You're offline \u2014 duels need a connection."],
      ["pvp_disabled", "Duels are temporarily unavailable."],
      ["sync_paused", "Cloud sync is under maintenance. Try again in a few minutes."],
      ["rate_limited", "Too many requests. Wait a moment and try again."],
      ["busy", "Too many requests. Wait a moment and try again."],
      ["weird", "Something went wrong with the duel. Please try again."],
      ["toString", "Something went wrong with the duel. Please try again."],
      [null, "Something went wrong with the duel. Please try again."],
    ];
    for (const [code, text] of cases) expect(duelErrorText(code), String(code)).toBe(text);
  });
  it("notes what the result did to the rank", () => {
    const done = (over: Partial<DuelState>, result: Partial<NonNullable<DuelState["result"]>>): DuelState => ({
      ...INITIAL_STATE, phase: "finished", ...over,
      result: { outcome: "me", reason: null, iLeft: false, rank: null, myPoints: 0, oppPoints: 0, ...result },
    });
    const rank = (tierBefore: number, tierAfter: number, starsBefore: number, starsAfter: number) => ({ tierBefore, tierAfter, starsBefore, starsAfter });
    expect(resultNote(done({ ranked: false }, {}))).toBe("FRIENDLY MATCH \u00b7 UNRANKED");
    expect(resultNote(done({}, { rank: rank(1, 2, 4, 0) }))).toBe("PROMOTED \u00b7 EXPERT");
    expect(resultNote(done({}, { rank: rank(1, 1, 2, 3) }))).toBe("+1 STAR");
    expect(resultNote(done({}, { outcome: "opponent", rank: rank(1, 1, 3, 2) }))).toBe("\u22121 STAR");
    expect(resultNote(done({}, { outcome: "draw", rank: rank(1, 1, 3, 3) }))).toBe("NO CHANGE");
    expect(resultNote(done({}, { outcome: "opponent", rank: rank(1, 1, 0, 0) }))).toBe("TIER FLOOR HOLDS \u00b7 NO STAR LOST");
    expect(resultNote(done({}, { outcome: "draw" }))).toBe("NO CHANGE");
    expect(resultNote(done({}, { outcome: "opponent" }))).toBeNull();
  });
});
