import { beforeEach, describe, expect, it } from "vitest";
import { bannerUrl, compareVersions, isUnseen, markSeen, safeButtonUrl, selectAnnouncements } from "./logic";

const NOW = Date.parse("2026-12-14T12:00:00Z");
const ids = (list: unknown, version: string | null = "0.1.7") => selectAnnouncements(list, NOW, version).map((a) => a.id);

describe("selectAnnouncements", () => {
  it("keeps the desktop's announcements and their version bounds", () => {
    const list = [
      { id: "web", target_platform: "web" },
      { id: "all" },
      { id: "all-bound", target_platform: "all", min_app_version: "0.1.0" },
      { id: "desk-min", target_platform: "desktop", min_app_version: "0.1.5" },
      { id: "desk-max", target_platform: "desktop", max_app_version: "0.1.6" },
      { title: "no id" },
      { id: "ended", ends_at: "2026-12-14T11:59:59Z" },
      { id: "later", ends_at: "2026-12-15T00:00:00Z" },
      { id: "desk", target_platform: "desktop" },
      { id: "desk-eq", target_platform: "desktop", min_app_version: "0.1.7", max_app_version: "0.1.7" },
      { id: "ends-now", ends_at: "2026-12-14T12:00:00Z" },
    ];
    expect(ids(list)).toEqual(["all", "desk-min", "later", "desk", "desk-eq"]);
    expect(ids(list, "0.1.4")).toEqual(["all", "desk-max", "later", "desk"]);
    expect(ids(list, null)).toEqual(["all", "later", "desk"]);
  });

  it("orders targeted first, then by severity, then newer versions first", () => {
    const list = [
      { id: "warn", severity: "warning", updated_at: "2026-01-01" },
      { id: "info-targeted", severity: "info", target_exam_ids: ["e"] },
      { id: "crit-old", severity: "critical", updated_at: "2025-01-01" },
      { id: "crit-new", severity: "critical", updated_at: "2026-01-01" },
      { id: "odd", severity: "loud" },
      { id: "info-new", severity: "info", updated_at: "2027-01-01" },
      { id: "info-no-exams", severity: "info", target_exam_ids: [], updated_at: "2026-06-01" },
    ];
    expect(ids(list)).toEqual(["info-targeted", "crit-new", "crit-old", "warn", "info-new", "info-no-exams", "odd"]);
    expect(selectAnnouncements(list, NOW, "0.1.7").find((a) => a.id === "warn")?.severity).toBe("warning");
    expect(selectAnnouncements(list, NOW, "0.1.7").find((a) => a.id === "odd")?.severity).toBe("info");
  });

  it("keeps only buttons with a label and a safe address", () => {
    const [a] = selectAnnouncements(
      [
        {
          id: "x",
          ctas: [
            { label: " Study ", url: "/study" },
            { label: "Site", url: "https://example.com/a" },
            { label: "Proto", url: "//evil.example" },
            { label: "Api", url: "/api/vexa/x" },
            { label: "Plain", url: "http://example.com" },
            { label: " ", url: "/study" },
            "nope",
          ],
        },
      ],
      NOW,
      "0.1.7",
    );
    expect(a.ctas).toEqual([
      { label: "Study", url: "/study" },
      { label: "Site", url: "https://example.com/a" },
    ]);
  });
});

describe("addresses and versions", () => {
  it("checks button addresses", () => {
    expect(safeButtonUrl("/study")).toBe("/study");
    expect(safeButtonUrl("/\\evil")).toBeNull();
    expect(safeButtonUrl("/auth/callback")).toBeNull();
    expect(safeButtonUrl("https://x.test/a b")).toBeNull();
    expect(safeButtonUrl("javascript:alert(1)")).toBeNull();
    expect(safeButtonUrl("https://X.test")).toBe("https://x.test/");
    expect(safeButtonUrl("/a\\b")).toBeNull();
  });
  it.each([
    ["/" + "a".repeat(1023), true],
    ["/" + "a".repeat(1024), false],
    ["https://x.test/" + "a".repeat(2033), true],
    ["https://x.test/" + "a".repeat(2034), false],
  ])("bounds the length of an address (%#)", (url, kept) => {
    expect(safeButtonUrl(url)).toBe(kept ? url : null);
  });
  it("compares the first three version parts as numbers", () => {
    expect(compareVersions("0.1.10", "0.1.9")).toBe(1);
    expect(compareVersions("1.0", "1.0.0")).toBe(0);
    expect(compareVersions("1.0.0-beta", "1.0.0")).toBe(0);
    expect(compareVersions("0.x.1", "0.0.1")).toBe(0);
  });
  it("builds banner addresses from safe segments", () => {
    expect(bannerUrl("https://st.test//", "/a/../b c/./x.png")).toBe(
      "https://st.test/storage/v1/object/public/vexa-announcements/a/b%20c/x.png",
    );
  });
});

describe("seen state", () => {
  beforeEach(() => {
    localStorage.clear();
    sessionStorage.clear();
  });
  it("remembers versions per user, repeating ones for this run only", () => {
    const [plain, repeat] = selectAnnouncements(
      [
        { id: "a", updated_at: "v1" },
        { id: "b", updated_at: "v1", repeat_every_launch: true },
      ],
      NOW,
      "0.1.7",
    );
    expect(isUnseen("u1", plain)).toBe(true);
    markSeen("u1", plain);
    markSeen("u1", repeat);
    expect(isUnseen("u1", plain)).toBe(false);
    expect(isUnseen("u2", plain)).toBe(true);
    expect(isUnseen("u1", { ...plain, version: "v2" })).toBe(true);
    expect(JSON.parse(sessionStorage.getItem("vexa.announcements.session.u1") ?? "{}")).toEqual({ b: "v1" });
  });
  it("takes over the older shared key once", () => {
    localStorage.setItem("vexa.announcements.seen", JSON.stringify({ a: "v1" }));
    const [plain] = selectAnnouncements([{ id: "a", updated_at: "v1" }], NOW, "0.1.7");
    expect(isUnseen("u9", plain)).toBe(false);
    localStorage.setItem("vexa.announcements.seen.u9", "not json");
    expect(isUnseen("u9", plain)).toBe(true);
  });
});
