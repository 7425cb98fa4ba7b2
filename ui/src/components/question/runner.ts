// Rules the quiz runner and the own practice test's runner share: the countdown's texts and whose
// keys a key press is. Their page frame's styles are runner.module.css beside this file.

import { two } from "../format";

/** Whether the element takes typing (keys then belong to it, not to the quiz's shortcuts). */
export const typingTarget = (el: Element | null) =>
  !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || (el as HTMLElement).isContentEditable);

/** The remaining time as shown: seconds rounded up; "mm:ss", or "h:mm:ss" from one hour. */
export function timerText(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${two(m)}:${two(sec)}`;
}

export function timerLabel(ms: number): string {
  const minutes = Math.floor(Math.max(0, Math.ceil(ms / 1000)) / 60);
  return `${minutes} minutes left`;
}

export const isUrgent = (ms: number) => ms <= 60_000;
