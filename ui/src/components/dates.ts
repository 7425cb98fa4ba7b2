// Calendar days as "YYYY-MM-DD" texts on the local calendar: what the date field reads from the
// keyboard, shows in its calendar and hands back.

import { two } from "./format";

export const MONTH_NAMES = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
export const WEEKDAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

/** A local date as "YYYY-MM-DD". */
export function isoDay(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** A "YYYY-MM-DD" text as local midnight of that day, or null when it names no calendar day. */
export function dayOf(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return m ? calendarDay(Number(m[1]), Number(m[2]), Number(m[3])) : null;
}

function calendarDay(y: number, m: number, d: number): Date | null {
  if (m < 1 || m > 12 || d < 1) return null;
  const date = new Date(y, m - 1, d);
  date.setFullYear(y); // years below 100 would otherwise count from 1900
  return date.getMonth() === m - 1 && date.getDate() === d ? date : null;
}

/**
 * A typed date read as "YYYY-MM-DD": year, month and day in that order, parted by "-", "/", "."
 * or spaces ("2027-1-30", "2027/01/30") or run together ("20270130"). Null when the text names
 * no calendar day.
 */
export function readTypedDay(text: string): string | null {
  const parts = typedParts(text);
  const d = parts && calendarDay(...parts);
  return d ? isoDay(d) : null;
}

/** Year, month and day of a text written as a date (see `readTypedDay`), whether or not that day exists. */
function typedParts(text: string): [number, number, number] | null {
  const t = text.trim();
  const m = /^(\d{4})[-/. ]+(\d{1,2})[-/. ]+(\d{1,2})$/.exec(t) ?? /^(\d{4})(\d{2})(\d{2})$/.exec(t);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

/**
 * A stored date ("YYYY-MM-DD", as settings hold it) as the day it names: written loosely
 * ("2027-2-5") it is read as that day; a text that names no calendar day ("2027-02-30",
 * "2027-13-01"), or a value that is not a text, is no date. Another device may have written it.
 */
export function storedDay(value: unknown): string | null {
  return typeof value === "string" ? readTypedDay(value) : null;
}

/** The day `n` days after `iso` (before it when n < 0). */
export function addDays(iso: string, n: number): string {
  const d = dayOf(iso)!;
  d.setDate(d.getDate() + n);
  return isoDay(d);
}

/** The same day `n` months on, kept within that month ("Jan 31" + 1 is the last of February). */
export function addMonths(iso: string, n: number): string {
  const d = dayOf(iso)!;
  const first = new Date(d.getFullYear(), d.getMonth() + n, 1);
  const last = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
  return isoDay(new Date(first.getFullYear(), first.getMonth(), Math.min(d.getDate(), last)));
}

/** `iso` kept within min..max (texts of one form compare as dates). */
export function clampDay(iso: string, min: string, max: string): string {
  return iso < min ? min : iso > max ? max : iso;
}

/** The weeks of a month, Sunday first: each a row of seven days, null outside the month. */
export function monthWeeks(year: number, month: number): (string | null)[][] {
  const lead = new Date(year, month, 1).getDay();
  const days = new Date(year, month + 1, 0).getDate();
  const cells: (string | null)[] = Array.from({ length: lead }, () => null);
  for (let d = 1; d <= days; d++) cells.push(isoDay(new Date(year, month, d)));
  while (cells.length % 7) cells.push(null);
  return Array.from({ length: cells.length / 7 }, (_, w) => cells.slice(w * 7, w * 7 + 7));
}

/** "Jan 30, 2027". */
export function shortDate(iso: string): string {
  const d = dayOf(iso)!;
  return `${MONTH_NAMES[d.getMonth()].slice(0, 3)} ${d.getDate()}, ${d.getFullYear()}`;
}

/** "Saturday, January 30, 2027". */
export function fullDate(iso: string): string {
  const d = dayOf(iso)!;
  return `${WEEKDAY_NAMES[d.getDay()]}, ${MONTH_NAMES[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;
}

/** The text's day when it names one within min..max, else "". */
export function acceptedDay(text: string, min: string, max: string): string {
  const d = readTypedDay(text);
  return d && d >= min && d <= max ? d : "";
}

/** What is wrong with a typed date, or null when nothing is (an empty text is no date, not a fault). */
export function dayProblem(text: string, min: string, max: string): string | null {
  if (!text.trim()) return null;
  const parts = typedParts(text);
  if (!parts) return "Type the date as YYYY-MM-DD.";
  const [y, m, day] = parts;
  if (m < 1 || m > 12) return `There is no month ${m}.`;
  const d = readTypedDay(text);
  if (!d) return `${MONTH_NAMES[m - 1]} ${y} has no day ${day}.`;
  if (d < min || d > max) return `Choose a day from ${shortDate(min)} to ${shortDate(max)}.`;
  return null;
}
