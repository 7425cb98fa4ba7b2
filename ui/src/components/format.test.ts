// @vitest-environment node
import { describe, expect, it } from "vitest";
import { durationText, fnv1a, grouped, longDate, modeKicker, modeLabel, optionLabel, percentText, plural, relativeTime, romanNumeral, selectInstruction, selectTarget, toneOf, two } from "./format";
import { appClass, textScaleOf, themeOf } from "./theme";
import { initialOf, isExternalHref } from "./nav";
import { isNavActive } from "./shell";
import { pasteRunsOver } from "./TextLimit";

describe("text formats", () => {
  it.each([
    ["letter", 0, "A"], ["letter", 25, "Z"], ["letter", 26, "AA"], ["letter", 27, "AB"], ["letter", 701, "ZZ"], ["letter", 702, "AAA"],
    ["number", 0, "1"], ["number", 9, "10"],
  ])("optionLabel(%s, %i) = %s", (style, i, want) => expect(optionLabel(style, i)).toBe(want));

  it("counts: grouped thousands, a noun by number, two digits", () => {
    expect([plural(1, "card"), plural(0, "card"), plural(1240, "card"), plural(2, "DUELIST", "DUELISTS"), plural(1, "due card", "due cards")])
      .toEqual(["1 card", "0 cards", "1,240 cards", "2 DUELISTS", "1 due card"]);
    expect([grouped(999), grouped(1_000_000)]).toEqual(["999", "1,000,000"]);
    expect([two(0), two(7), two(12), two(140)]).toEqual(["00", "07", "12", "140"]);
  });

  it("mode names", () => {
    expect(["practice", "random", "mock", "mistakes", "guided", "duel"].map(modeLabel)).toEqual(["Practice", "Random", "Mock exam", "Mistakes", "Guided", "duel"]);
    expect(modeKicker("mock")).toBe("MOCK");
    expect(modeKicker("practice")).toBe("PRACTICE");
    expect(modeLabel("constructor")).toBe("constructor");
  });

  it("select rules", () => {
    expect(selectInstruction("sata", null, 3)).toBe("Select all that apply");
    expect(selectInstruction("select_n", 2, 3)).toBe("Select 2");
    expect(selectInstruction("select_n", null, 3)).toBe("Select 3");
    expect(selectInstruction("single", null, 1)).toBeNull();
    expect([selectTarget("single", 4, 2), selectTarget("select_n", 2, 5), selectTarget("select_n", null, 5), selectTarget("sata", 2, 4)]).toEqual([1, 2, 5, 4]);
  });

  it("tones and percentages", () => {
    expect([toneOf(0), toneOf(0.39), toneOf(0.4), toneOf(0.69), toneOf(0.7), toneOf(0.9, false), toneOf(-1, true)]).toEqual(["none", "bad", "mid", "mid", "good", "none", "none"]);
    expect([percentText(0.666), percentText(0), percentText(1)]).toEqual(["67%", "0%", "100%"]);
  });

  it.each([
    [undefined, "—"], [null, "—"], [59_400, "59s"], [61_000, "1m 01s"], [3_660_000, "1h 1m"], [-5, "0s"], [0, "0s"], [3_599_600, "1h 0m"],
  ])("durationText(%s) = %s", (ms, want) => expect(durationText(ms as number)).toBe(want));

  it("roman numerals", () => {
    expect([0, 3, 8, 11, 12, 20].map(romanNumeral)).toEqual(["I", "IV", "IX", "XII", "13", "21"]);
  });

  it("relative and long dates", () => {
    const now = Date.parse("2026-03-10T12:00:00Z");
    const ago = (s: number) => new Date(now - s * 1000).toISOString();
    expect(relativeTime(ago(30), now)).toBe("just now");
    expect(relativeTime(ago(59.4), now)).toBe("just now");
    expect(relativeTime(ago(60), now)).toBe("1 min ago");
    expect(relativeTime(ago(90), now)).toBe("1 min ago");
    expect(relativeTime(ago(2 * 3600 + 5), now)).toBe("2 h ago");
    expect(relativeTime(ago(2 * 3600 + 1800), now)).toBe("2 h ago");
    expect(relativeTime(ago(5 * 60 + 40), now)).toBe("5 min ago");
    expect(relativeTime(ago(36 * 3600), now)).toBe("yesterday");
    expect(relativeTime(ago(5 * 86400), now)).toBe("5 days ago");
    expect(relativeTime(ago(29 * 86400 + 86399), now)).toBe("29 days ago");
    expect(relativeTime(ago(30 * 86400), now)).toBe(longDate(ago(30 * 86400)));
    expect(relativeTime(ago(45 * 86400), now)).toBe(longDate(ago(45 * 86400)));
    expect(relativeTime(new Date(now + 60_000).toISOString(), now)).toBe("just now");
    expect(relativeTime("", now)).toBe("");
    expect(relativeTime("not a date", now)).toBe("");
    // Manila is UTC+8: late evening UTC is already the next day there.
    expect(longDate("2026-01-24T20:00:00Z")).toBe("January 25, 2026");
    expect(longDate("garbage")).toBe("");
  });

  it("fnv1a", () => {
    expect(fnv1a("")).toBe(2166136261);
    expect(fnv1a("a")).toBe(0xe40c292c);
    expect(fnv1a("foobar")).toBe(0xbf9cf968);
    expect(fnv1a("é")).toBe(fnv1a("\u00e9"));
  });
});

describe("theme and small helpers", () => {
  it("themeOf and textScaleOf", () => {
    expect([themeOf({ theme: "light" }), themeOf({ theme: "system" }), themeOf({}), themeOf(undefined)]).toEqual(["light", "dark", "dark", "dark"]);
    expect([0.8, 1.5, "1.2", 1.4, 0.85, undefined].map((s) => textScaleOf({ textScale: s }))).toEqual([1, 1, 1, 1.4, 0.85, 1]);
    expect(appClass("dark")).toBe("app theme-dark");
  });

  it("initialOf and external links", () => {
    expect([initialOf("  ana"), initialOf(""), initialOf("   "), initialOf("𝒜lex"), initialOf("élan")]).toEqual(["A", "·", "·", "𝒜", "É"]);
    expect([isExternalHref("https://x.ph"), isExternalHref("mailto:a@b"), isExternalHref("vexa://auth"), isExternalHref("/study"), isExternalHref("study")]).toEqual([true, true, true, false, false]);
  });

  it("the current sidebar entry", () => {
    const current = (path: string) => ["/", "/study", "/tutor", "/analytics"].filter((p) => isNavActive(p, path));
    expect(current("/")).toEqual(["/"]);
    expect(current("/review/history")).toEqual(["/study"]);
    expect(current("/bayanihan")).toEqual(["/study"]);
    expect(current("/handouts/notes")).toEqual(["/study"]);
    expect(current("/tutor/abc")).toEqual(["/tutor"]);
    expect(current("/settings")).toEqual([]);
    expect(current("/studying")).toEqual([]);
  });
});

describe("a paste into a limited field", () => {
  // value, selection, pasted text, limit, text area: whether the field has to cut the paste.
  it.each([
    ["", 0, 0, "x".repeat(10), 10, true, false],
    ["", 0, 0, "x".repeat(11), 10, true, true],
    ["abcde", 5, 5, "123456", 10, true, true],
    ["abcde", 1, 4, "123456", 10, true, false],
    ["abcde", 1, 4, "123456789", 10, true, true],
    ["abcdefghij", 0, 10, "x".repeat(10), 10, true, false],
    // A text area counts a pasted line break once however it was written; an input drops it.
    ["", 0, 0, "1234\r\n5678\r\n", 10, true, false],
    ["", 0, 0, "1234\r\n5678\r\n9", 10, true, true],
    ["", 0, 0, "12345\r\n67890", 10, false, false],
    ["abcdefghij", 10, 10, "", 10, true, false],
  ])("%j [%i, %i) + %j, limit %i, text area %s: cut %s", (value, start, end, pasted, max, multiline, want) =>
    expect(pasteRunsOver(value, start, end, pasted, max, multiline)).toBe(want));
});
