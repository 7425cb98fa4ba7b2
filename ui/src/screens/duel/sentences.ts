// The sentences of the duel screens that depend on data.

const ERRORS: Record<string, string> = {
  no_questions: "No questions are ready for duels in this exam yet.",
  join_no_questions: "No questions are ready for duels in this exam yet.",
  challenge_expired: "The challenge expired.",
  join_self: "You can't accept your own challenge.",
  join_busy: "You're already in a duel \u2014 finish it first.",
  join_expired: "This challenge has expired.",
  join_not_found: "Challenge not found.",
  not_found: "Challenge not found.",
  offline: "You're offline \u2014 duels need a connection.",
  pvp_disabled: "Duels are temporarily unavailable.",
  sync_paused: "Cloud sync is under maintenance. Try again in a few minutes.",
  rate_limited: "Too many requests. Wait a moment and try again.",
  busy: "Too many requests. Wait a moment and try again.",
};

export function duelErrorText(code: string | null | undefined): string {
  return (code && Object.hasOwn(ERRORS, code) && ERRORS[code]) || "Something went wrong with the duel. Please try again.";
}

/** A typed challenge code: upper case, letters and digits only, at most six. */
export function cleanCode(input: string): string {
  return input.toUpperCase().replace(/[^A-Z0-9]/g, "").slice(0, 6);
}

/** Time left in the season: "<d>d <h>h" from a day, else "<h>h <m>m"; nothing once over. */
export function seasonLeft(endsAt: unknown, now: number): string | null {
  if (typeof endsAt !== "string") return null;
  const end = Date.parse(endsAt);
  if (Number.isNaN(end)) return null;
  const ms = end - now;
  if (ms <= 0) return null;
  const h = Math.floor(ms / 3_600_000);
  if (h >= 24) return `${Math.floor(h / 24)}d ${h % 24}h`;
  return `${h}h ${Math.floor((ms % 3_600_000) / 60_000)}m`;
}

/** A seeded generator (multiplier 16807) giving values in (0, 1). */
export function seeded(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 16807) % 2147483647;
    return state / 2147483647;
  };
}
