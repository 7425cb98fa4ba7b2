// @vitest-environment node
import { describe, expect, it } from "vitest";
import { distanceText, longDay, parseDay, startGoal } from "./logic";

describe("setup wizard", () => {
  it.each([
    [22, 20],
    [3, 5],
    [900, 500],
    [undefined, 20],
    [23, 25],
  ])("a stored goal of %s starts at %i", (stored, start) => {
    expect(startGoal(stored)).toBe(start);
  });

  it("counts whole days from today's midnight", () => {
    const today = new Date(2026, 2, 10, 15, 30);
    expect(distanceText(new Date(2026, 2, 10), today)).toBe("today");
    expect(distanceText(new Date(2026, 2, 11), today)).toBe("1 day away");
    expect(distanceText(new Date(2026, 2, 9), today)).toBe("past");
    expect(distanceText(new Date(2027, 2, 10), today)).toBe("365 days away");
    expect(distanceText(new Date(2028, 2, 10), new Date(2027, 2, 10))).toBe("366 days away");
  });

  it("reads and writes dates", () => {
    expect(parseDay("2026-02-30")).toBeNull();
    expect(longDay(parseDay("2026-10-04")!)).toBe("October 4, 2026");
    expect(longDay(parseDay("2026-10-04")!, true)).toBe("Oct 4, 2026");
  });
});
