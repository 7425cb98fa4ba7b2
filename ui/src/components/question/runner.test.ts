// @vitest-environment node
import { describe, expect, it } from "vitest";
import { isUrgent, timerLabel, timerText } from "./runner";

describe("the countdown", () => {
  it.each([
    [59_000, "00:59", "0 minutes left"],
    [59_001, "01:00", "1 minutes left"],
    [3_599_500, "1:00:00", "60 minutes left"],
    [3_723_000, "1:02:03", "62 minutes left"],
    [-5, "00:00", "0 minutes left"],
  ])("%i ms shows %s", (ms, text, label) => {
    expect(timerText(ms)).toBe(text);
    expect(timerLabel(ms)).toBe(label);
  });

  it("turns urgent at 60 seconds or less", () => {
    expect([60_001, 60_000, 59_000, 0].map(isUrgent)).toEqual([false, true, true, true]);
  });
});
