// @vitest-environment node
import { describe, expect, it } from "vitest";
import { isMastered, libraryErrorText } from "./library";

describe("library errors", () => {
  it("maps library errors", () => {
    const fallback = () => "fallback";
    expect(libraryErrorText("changed", undefined, fallback)).toBe("This changed on another device. Reload to see the latest, then try again.");
    expect(libraryErrorText("invalid", "Bad picks", fallback)).toBe("Bad picks");
    expect(libraryErrorText("invalid", "x".repeat(200), fallback)).toBe("Check your entries and try again.");
    expect(libraryErrorText("offline", undefined, fallback)).toBe("fallback");
  });

  it.each([
    [2, 21, true], [2, 20.9, false], [2, 400, true], [1, 30, false], [3, 30, false], [2, null, false],
  ])("a card in state %j with stability %j is mastered: %s", (state, stability, mastered) => {
    expect(isMastered(state, stability)).toBe(mastered);
  });
});
