// @vitest-environment node
import { describe, expect, it } from "vitest";
import { count, stateOfResult, withProgress, type FirstRunState } from "./firstRun";

describe("first-run progress", () => {
  const data: FirstRunState = { kind: "data" };
  it.each([
    ["pictures with a total move the data page", data, { phase: "pictures", done: 3, total: 30 }, { kind: "pictures", done: 3, total: 30 }],
    ["a total of 0 leaves the data page", data, { phase: "pictures", done: 0, total: 0 }, data],
    ["the data phase changes nothing", data, { phase: "data", done: 0, total: 0 }, data],
    [
      "later pictures progress moves the bar",
      { kind: "pictures", done: 3, total: 30 } as FirstRunState,
      { phase: "pictures", done: 11, total: 30 },
      { kind: "pictures", done: 11, total: 30 },
    ],
    ["the exam page ignores it", { kind: "exam", code: "nle" } as FirstRunState, { phase: "pictures", done: 1, total: 2 }, { kind: "exam", code: "nle" }],
    ["a failure page ignores it", { kind: "offline" } as FirstRunState, { phase: "pictures", done: 1, total: 2 }, { kind: "offline" }],
  ])("%s", (_name, state, payload, want) => {
    expect(withProgress(state, payload)).toEqual(want);
  });

  it("maps failed results to their pages and counts with separators", () => {
    expect(stateOfResult("offline")).toEqual({ kind: "offline" });
    expect(stateOfResult("paused")).toEqual({ kind: "paused" });
    expect(stateOfResult("error")).toEqual({ kind: "error" });
    expect(count(12345)).toBe("12,345");
  });
});
