// @vitest-environment node
import { describe, expect, it } from "vitest";
import { acceptedDay, addMonths, dayProblem, monthWeeks, storedDay } from "../../components/dates";
import { dateRange } from "./exam-date";

describe("the exam date field", () => {
  it("runs from today through 31 December five years ahead", () => {
    expect(dateRange(new Date(2026, 0, 5))).toEqual({ min: "2026-01-05", max: "2031-12-31" });
  });

  const { min, max } = dateRange(new Date(2026, 0, 5));
  it.each([
    // typed, the day taken, what the field says after it is left
    ["2027-01-30", "2027-01-30", null],
    [" 2027/1/3 ", "2027-01-03", null],
    ["2027.01.30", "2027-01-30", null],
    ["20270130", "2027-01-30", null],
    ["2026-01-05", "2026-01-05", null],
    ["2031-12-31", "2031-12-31", null],
    ["", "", null],
    ["2026-01-04", "", "Choose a day from Jan 5, 2026 to Dec 31, 2031."],
    ["2032-01-01", "", "Choose a day from Jan 5, 2026 to Dec 31, 2031."],
    // Written as a date but naming no day: said so, not "type it as YYYY-MM-DD".
    ["2027-02-29", "", "February 2027 has no day 29."],
    ["2026-02-30", "", "February 2026 has no day 30."],
    ["2027-04-31", "", "April 2027 has no day 31."],
    ["2027/6/0", "", "June 2027 has no day 0."],
    ["2028-02-29", "2028-02-29", null],
    ["2027-13-01", "", "There is no month 13."],
    ["2027-00-10", "", "There is no month 0."],
    ["01/30/2027", "", "Type the date as YYYY-MM-DD."],
    ["2027-01", "", "Type the date as YYYY-MM-DD."],
  ])("reads %j as %j", (typed, day, problem) => {
    expect(acceptedDay(typed, min, max)).toBe(day);
    expect(dayProblem(typed, min, max)).toBe(problem);
  });

  it.each([
    // a stored date (it may come from another device), the day it is read as
    ["2027-03-10", "2027-03-10"],
    ["2027-2-5", "2027-02-05"],
    ["2028-02-29", "2028-02-29"],
    ["2027-02-30", null],
    ["2027-13-01", null],
    ["2027-04-31", null],
    ["2027-02-29", null],
    ["", null],
    ["soon", null],
    [20270310, null],
    [null, null],
  ])("reads the stored date %j as %j", (stored, day) => expect(storedDay(stored)).toBe(day));

  it("lays a month out Sunday first and steps months within their length", () => {
    // February 2026 starts on a Sunday and fills four weeks; March 2026 starts on a Sunday too.
    const feb = monthWeeks(2026, 1);
    expect(feb).toHaveLength(4);
    expect(feb[0][0]).toBe("2026-02-01");
    expect(feb[3][6]).toBe("2026-02-28");
    const may = monthWeeks(2026, 4);
    expect(may[0].slice(0, 6)).toEqual([null, null, null, null, null, "2026-05-01"]);
    expect(may.at(-1)!.filter(Boolean).at(-1)).toBe("2026-05-31");
    expect(addMonths("2026-01-31", 1)).toBe("2026-02-28");
    expect(addMonths("2026-03-31", -13)).toBe("2025-02-28");
  });
});
