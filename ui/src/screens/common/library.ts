// What the screens around the library share: the stored form of an own test's question, the
// mastery rule of a card and the texts of the library routes' errors.

export interface StoredOption {
  text?: string;
  is_correct?: boolean;
  image?: string | null;
}

export interface StoredQuestion {
  stem?: string;
  type?: string;
  select_n?: number | null;
  stemImage?: string | null;
  explanation?: string;
  explanationImage?: string | null;
  options?: StoredOption[];
}

/** A card counts as mastered once in review with a stability of three weeks or more. */
export const isMastered = (state: number | null | undefined, stability: number | null | undefined) =>
  state === 2 && typeof stability === "number" && stability >= 21;

const LIBRARY_ERRORS: Record<string, string> = {
  changed: "This changed on another device. Reload to see the latest, then try again.",
  not_found: "That item is gone — it may have been deleted on another device.",
  bad_image: "That picture can't be used. Try a JPEG, PNG or WebP image.",
  too_large: "That's too large to upload.",
  empty: "Add some questions or cards first.",
  display_name_required: "Set a display name in Settings before publishing.",
  publish_quota_reached: "You've published a lot recently — try again later.",
  listing_unavailable: "That listing is no longer available.",
  listing_suspended: "This listing is under review and can't be changed.",
  checksum_mismatch: "That download is damaged. Try again later.",
  unreadable_package: "That download is damaged. Try again later.",
  empty_package: "That download is damaged. Try again later.",
  newer_format: "Update the VEXA app — this needs a newer version.",
  no_exam: "Pick an exam in Study before publishing.",
  bayanihan_unavailable: "That isn't available right now. Try again later.",
  blobs_unavailable: "That isn't available right now. Try again later.",
};

/** The library's error texts, shared by the library, flashcard, own-test and community screens. */
export function libraryErrorText(error: string, reason: string | undefined, fallback: (code: string) => string): string {
  if (error === "invalid") {
    if (reason === "cycle") return "A folder can't go inside itself.";
    if (reason === "unknown_image") return "A picture didn't upload. Remove it and add it again.";
    if (reason === "deck_full") return "This deck is full.";
    if (reason === "empty") return "Write something on the card first.";
    if (reason && reason.length < 160) return reason;
    return "Check your entries and try again.";
  }
  return Object.hasOwn(LIBRARY_ERRORS, error) ? LIBRARY_ERRORS[error] : fallback(error);
}
