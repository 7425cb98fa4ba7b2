// @vitest-environment node
import { describe, expect, it } from "vitest";
import { isMastered, libraryErrorText } from "./library";

describe("library errors", () => {
  it("maps library errors", () => {
    const fallback = () => "fallback";
    const cases: [string, string | undefined, string][] = [
      ["changed", undefined, "This changed on another device. Reload to see the latest, then try again."],
      ["not_found", undefined, "That item is gone — it may have been deleted on another device."],
      ["invalid", "cycle", "A folder can't go inside itself."],
      ["invalid", "unknown_image", "A picture didn't upload. Remove it and add it again."],
      ["invalid", "deck_full", "This deck is full."],
      ["invalid", "empty", "Write something on the card first."],
      ["invalid", "Bad picks", "Bad picks"],
      ["invalid", "x".repeat(159), "x".repeat(159)],
      ["invalid", "x".repeat(160), "Check your entries and try again."],
      ["invalid", undefined, "Check your entries and try again."],
      ["bad_image", undefined, "That picture can't be used. Try a JPEG, PNG or WebP image."],
      ["too_large", undefined, "That's too large to upload."],
      ["display_name_required", undefined, "Set a display name in Settings before publishing."],
      ["publish_quota_reached", undefined, "You've published a lot recently — try again later."],
      ["listing_unavailable", undefined, "That listing is no longer available."],
      ["listing_suspended", undefined, "This listing is under review and can't be changed."],
      ["checksum_mismatch", undefined, "That download is damaged. Try again later."],
      ["unreadable_package", undefined, "That download is damaged. Try again later."],
      ["empty_package", undefined, "That download is damaged. Try again later."],
      ["newer_format", undefined, "Update the VEXA app — this needs a newer version."],
      ["empty", undefined, "Add some questions or cards first."],
      ["no_exam", undefined, "Pick an exam in Study before publishing."],
      ["bayanihan_unavailable", undefined, "That isn't available right now. Try again later."],
      ["blobs_unavailable", undefined, "That isn't available right now. Try again later."],
      ["offline", undefined, "fallback"],
    ];
    for (const [error, reason, text] of cases) expect(libraryErrorText(error, reason, fallback), `${error} ${reason}`).toBe(text);
  });

  it.each([
    [2, 21, true], [2, 20.9, false], [2, 400, true], [1, 30, false], [3, 30, false], [2, null, false],
  ])("a card in state %j with stability %j is mastered: %s", (state, stability, mastered) => {
    expect(isMastered(state, stability)).toBe(mastered);
  });
});
