// The target exam date's range, which the setup wizard and the home screen's countdown both edit.

import { isoDay } from "../../components/dates";

/** The date field's range: today through 31 December five years ahead. */
export function dateRange(today: Date): { min: string; max: string } {
  return { min: isoDay(today), max: `${today.getFullYear() + 5}-12-31` };
}
