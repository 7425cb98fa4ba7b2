// @vitest-environment node
import { describe, expect, it } from "vitest";
import { PHASE_WORDS, installState, progressFraction } from "./examClient";

describe("exam content client", () => {
  it("maps each phase into one bar", () => {
    expect(progressFraction(null)).toBe(0);
    expect(progressFraction({ code: "x", phase: "downloading", fraction: 0.9 })).toBe(0.05);
    expect(progressFraction({ code: "x", phase: "extracting", fraction: 0.5 })).toBeCloseTo(0.45);
    expect(progressFraction({ code: "x", phase: "installing", fraction: 2 })).toBeCloseTo(0.98);
    expect(progressFraction({ code: "x", phase: "done", fraction: 0 })).toBe(1);
    expect(progressFraction({ code: "x", phase: "verifying", fraction: 0.5 })).toBeCloseTo(0.15);
    expect(progressFraction({ code: "x", phase: "extracting", fraction: -3 })).toBeCloseTo(0.2);
    expect(PHASE_WORDS).toEqual({ downloading: "Downloading", verifying: "Checking", extracting: "Unpacking", installing: "Installing", done: "Finishing" });
  });
  it("tells installed, outdated and missing exams apart", () => {
    expect(installState({ installed: null, version: 3 })).toBe("none");
    expect(installState({ installed: 22, version: 23 })).toBe("update");
    expect(installState({ installed: 23, version: 23 })).toBe("current");
    expect(installState({ installed: 24, version: 23 })).toBe("current");
  });
});
