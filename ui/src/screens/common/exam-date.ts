// The target exam date's field, which the setup wizard and the home screen's countdown both edit.

import { two } from "../../components/format";

/** A local date as "YYYY-MM-DD", the date field's value. */
export function dayText(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** The date field's range: today through 31 December five years ahead. */
export function dateRange(today: Date): { min: string; max: string } {
  return { min: dayText(today), max: `${today.getFullYear() + 5}-12-31` };
}
