import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { ToastProvider } from "../../components/toast";
import { DailyGoalCard } from "./DailyGoalCard";
import { ExamCountdown } from "./ExamCountdown";

function show(date: string | null, element: ReactNode = <ExamCountdown date={date} />) {
  const router = createMemoryRouter([{ path: "/", element }]);
  render(
    <ToastProvider>
      <RouterProvider router={router} />
    </ToastProvider>,
  );
  return () => [...document.querySelectorAll("[data-cell]")].map((c) => c.textContent);
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the exam countdown", () => {
  it("reads -- before its first tick, then ticks once a second", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "Date"] });
    vi.setSystemTime(new Date(2026, 2, 8, 21, 58, 57));
    const cells = show("2026-03-10");
    expect(cells()).toEqual(["--", "--", "--", "--"]);
    act(() => void vi.advanceTimersByTime(0));
    expect(cells()).toEqual(["01", "02", "01", "03"]);
    expect(screen.getByText("final stretch")).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(1000));
    expect(cells()).toEqual(["01", "02", "01", "02"]);
    expect(screen.getByText("Mar 10, 2026")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Edit target exam date" })).toHaveTextContent("Edit");
  });

  it("offers to set a date without one", () => {
    show(null);
    expect(screen.getByText("No exam date yet. Set one to start the countdown.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Edit target exam date" })).toHaveTextContent("Set a date");
    expect(document.querySelectorAll("[data-cell]")).toHaveLength(0);
  });

  it.each([
    ["the date", <ExamCountdown date="2027-03-10" />, "Edit target exam date", "Target exam date"],
    ["the goal", <DailyGoalCard goal={20} done={3} />, "Edit daily goal", "Questions per day"],
  ])("puts the focus in %s's editor when it opens and back on its button when it closes", (_, element, edit, field) => {
    show(null, element);
    fireEvent.click(screen.getByRole("button", { name: edit }));
    expect(document.activeElement).toBe(screen.getByLabelText(field));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: edit }));
  });
});
