import { describe, expect, it } from "vitest";
import { dateRange } from "./exam-date";

describe("the exam date field", () => {
  it("runs from today through 31 December five years ahead", () => {
    expect(dateRange(new Date(2026, 0, 5))).toEqual({ min: "2026-01-05", max: "2031-12-31" });
  });
});
