import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { DateField, type DateFieldHandle } from "./DateField";
import { isoDay } from "./dates";

afterEach(cleanup);

const MIN = "2026-01-05";
const MAX = "2031-12-31";

function field(value = "") {
  const onChange = vi.fn();
  const ref = createRef<DateFieldHandle>();
  render(<DateField ref={ref} label="Exam date" value={value} min={MIN} max={MAX} onChange={onChange} pickText="Pick a date" />);
  return { onChange, ref, input: screen.getByLabelText("Exam date") as HTMLInputElement };
}

describe("the date field", () => {
  it("says at Enter, not only once left, that a typed day does not exist", () => {
    const { onChange, input } = field();
    input.focus();
    fireEvent.change(input, { target: { value: "2026-02-30" } });
    expect(onChange).not.toHaveBeenCalled();
    const enter = fireEvent.keyDown(input, { key: "Enter" });
    expect(enter).toBe(false); // nothing is submitted with it
    expect(screen.getByText("February 2026 has no day 30.")).toBeInTheDocument();
    expect(input).toHaveAttribute("aria-invalid", "true");
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "2027-03-10" } });
    expect(onChange).toHaveBeenLastCalledWith("2027-03-10");
    expect(fireEvent.keyDown(input, { key: "Enter" })).toBe(true);
    expect(input).not.toHaveAttribute("aria-invalid");
  });

  it("answers its owner's check: a text that names no day is refused and shown, with the focus on it", () => {
    const { ref, input } = field("2027-03-10");
    let ok = false;
    act(() => void (ok = ref.current!.check()));
    expect(ok).toBe(true);
    fireEvent.change(input, { target: { value: "2027-13-01" } });
    screen.getByRole("button", { name: "Pick a date" }).focus();
    act(() => void (ok = ref.current!.check()));
    expect(ok).toBe(false);
    expect(screen.getByText("There is no month 13.")).toBeInTheDocument();
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "" } });
    act(() => void (ok = ref.current!.check()));
    expect(ok).toBe(true);
  });

  it.each(["2027-02-30", "2027-2-5", "2027-13-01"])("opens its calendar over a value %j that is no day as written", (value) => {
    field(value);
    fireEvent.click(screen.getByRole("button", { name: "Pick a date" }));
    expect(screen.getByRole("dialog", { name: "Choose a date" })).toBeInTheDocument();
    // The calendar starts on today (the first day it may pick), and a day picks.
    const today = isoDay(new Date());
    expect(document.activeElement).toHaveAttribute("data-day", today < MIN ? MIN : today);
  });
});
