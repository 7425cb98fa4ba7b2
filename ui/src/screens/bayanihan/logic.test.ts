// @vitest-environment node
import { describe, expect, it } from "vitest";
import { countText, coverState, libraryHref, placeLine, queryHref, readQuery, showTop, statusText, type Listing } from "./logic";

const listing = (over: Partial<Listing> = {}): Listing => ({ id: "a".repeat(8) + "-0000-4000-8000-000000000001", title: "Vitals", listing_type: "flashcard", version: 3, item_count: 1, download_count: 2, ...over });

describe("the catalogue's address", () => {
  it.each([
    ["?type=pdf", { type: null }],
    ["?listing=xyz", { listing: null }],
    ["?listing=ggggggggg-0000-4000-8000-00000000001", { listing: null }],
    ["?listing=ABCDEF01-0000-4000-8000-000000000001", { listing: "ABCDEF01-0000-4000-8000-000000000001" }],
    [`?subject=${"s".repeat(121)}`, { subject: "s".repeat(120) }],
    ["?tab=mine&q=x", { tab: "mine", q: "x" }],
    ["?tab=Mine", { tab: "browse" }],
    [`?q=${"q".repeat(200)}`, { q: "q".repeat(120) }],
    ["?type=deck_pack&subject=", { type: "deck_pack", subject: null }],
  ])("%s", (search, expected) => {
    expect(readQuery(new URLSearchParams(search))).toMatchObject(expected);
  });
  it("writes the query back without defaults", () => {
    expect(queryHref({ tab: "browse", q: "heart failure", type: "quiz" }, "L1")).toBe("/bayanihan?q=heart+failure&type=quiz&listing=L1");
    expect(queryHref({ tab: "browse" })).toBe("/bayanihan");
  });
});

describe("listing texts", () => {
  it("counts by type", () => {
    expect(countText(listing({ listing_type: "deck_pack", deck_count: 1, item_count: 40 }))).toBe("1 deck \u00b7 40 cards");
    expect(countText(listing({ item_count: 1 }))).toBe("1 card");
    expect(countText(listing({ listing_type: "mock_exam", item_count: 50 }))).toBe("50 questions");
  });
  it("shows held copies and updates", () => {
    const l = listing();
    expect(coverState(l, {})).toBe("available");
    expect(coverState(l, { [l.id]: 2 })).toBe("update");
    expect(coverState(l, { [l.id]: 3 })).toBe("owned");
    expect(statusText(l, "update", false)).toBe("Update available");
    expect(statusText(l, "owned", false)).toBe("In your library");
    expect(statusText(listing({ download_count: 1 }), "available", false)).toBe("1 download");
    expect(statusText(listing({ status: "hidden" }), "available", true)).toBe("v3 \u00b7 hidden");
    expect(statusText(listing({ download_count: 1 }), "available", true)).toBe("v3 \u00b7 1 download");
  });
  it("names the place unless it is generic", () => {
    expect(placeLine(listing({ subject_name: "General", topic_name: "Others" }))).toBeNull();
    expect(placeLine(listing({ subject_name: "Pharmacology", topic_name: " OTHER " }))).toBe("Pharmacology");
    expect(placeLine(listing({ subject_name: "Pharmacology", topic_name: "Dosage" }))).toBe("Pharmacology \u00b7 Dosage");
  });
  it("opens added items in the library", () => {
    expect(libraryHref("pack", "f1")).toBe("/library?shelf=decks&folder=f1");
    expect(libraryHref("test", "t1")).toBe("/library?shelf=tests&sel=t1");
    expect(libraryHref("deck", "d1")).toBe("/library?shelf=decks&sel=d1");
  });
  it("hides the top list for small shelves", () => {
    expect(showTop([{ total: 3 }, { total: 1 }])).toBe(false);
    expect(showTop([{ total: 3 }, { total: 2 }])).toBe(true);
  });
});
