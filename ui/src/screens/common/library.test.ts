import { describe, expect, it } from "vitest";
import { libraryErrorText } from "./library";

describe("library errors", () => {
  it("maps library errors", () => {
    const fallback = () => "fallback";
    expect(libraryErrorText("changed", undefined, fallback)).toBe("This changed on another device. Reload to see the latest, then try again.");
    expect(libraryErrorText("invalid", "Bad picks", fallback)).toBe("Bad picks");
    expect(libraryErrorText("invalid", "x".repeat(200), fallback)).toBe("Check your entries and try again.");
    expect(libraryErrorText("offline", undefined, fallback)).toBe("fallback");
  });
});
