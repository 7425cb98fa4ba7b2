// The rules of the setup wizard.

/** The stored goal rounded to a multiple of 5 and kept within 5..500 (20 when missing). */
export function startGoal(stored: unknown): number {
  const g = typeof stored === "number" && Number.isFinite(stored) ? stored : 20;
  return Math.min(500, Math.max(5, Math.round(g / 5) * 5));
}

/** A "YYYY-MM-DD" text as a local date, or null. */
export function parseDay(text: unknown): Date | null {
  if (typeof text !== "string") return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getMonth() === Number(m[2]) - 1 ? d : null;
}

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

/** "<Month> <d>, <yyyy>", or with `short` the first three letters of the month. */
export function longDay(d: Date, short = false): string {
  const month = MONTHS[d.getMonth()];
  return `${short ? month.slice(0, 3) : month} ${d.getDate()}, ${d.getFullYear()}`;
}

/** "past", "today" or "<n> day(s) away": whole days from today's local midnight, rounded. */
export function distanceText(date: Date, today: Date): string {
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  const days = Math.round((date.getTime() - midnight.getTime()) / 86_400_000);
  if (days < 0) return "past";
  if (days === 0) return "today";
  return `${days} ${days === 1 ? "day" : "days"} away`;
}
