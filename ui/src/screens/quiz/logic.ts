// The rules of the quiz screen and its results, kept apart from the components so they can be
// read and tested on their own.

import { modeKicker, optionLabel } from "../../components/format";
import { isMulti, pickLimit, revealedState, type OptionState } from "../../components/question/scoring";
import type { QuizItem, QuizResult, QuizView } from "./types";

const q = encodeURIComponent;

/**
 * Whether Enter belongs to the focused control rather than to the quiz: a button or a link, however
 * it got the focus (a click, Tab, or the quiz itself after a submit), is pressed by Enter. An
 * answer option is a radio button or a check box, whose own key is Space: Enter on it still submits.
 */
export function enterPressesFocused(el: Element | null): boolean {
  if (!el) return false;
  const role = el.getAttribute("role");
  if (el.tagName === "BUTTON") return role === null || role === "button";
  if (el.tagName === "A" && el.hasAttribute("href")) return role === null || role === "link";
  return role === "button" || role === "link";
}

/** Where leaving, "Back to Study" and the results' main button go. */
export function backPath(view: Pick<QuizView, "guided" | "source" | "fromSession" | "mode" | "subject" | "topic">): string {
  if (view.guided) return `/tutor/${q(view.guided.conversationId)}`;
  if (view.source === "bookmarks") return "/review/bookmarks";
  if (view.source === "session" && view.fromSession) return `/review/history?id=${q(view.fromSession)}`;
  const subject = view.subject?.id;
  switch (view.mode) {
    case "practice":
      if (!subject) return "/study";
      return view.topic?.id ? `/study/practice/${q(subject)}?topic=${q(view.topic.id)}` : `/study/practice/${q(subject)}`;
    case "random":
      return subject ? `/study/random?subject=${q(subject)}` : "/study/random";
    case "mock":
      return subject ? `/study/mock?subject=${q(subject)}` : "/study/mock";
    default:
      return "/review/mistakes";
  }
}

export function quizKicker(view: Pick<QuizView, "guided" | "source" | "mode" | "subject">): string {
  if (view.guided) return view.guided.phase === "post" ? "GUIDED PATH · POST-QUIZ" : "GUIDED PATH · PRE-QUIZ";
  if (view.source === "bookmarks") return view.subject ? `PRACTICE · BOOKMARKS · ${view.subject.name.toUpperCase()}` : "PRACTICE · BOOKMARKS";
  if (view.source === "question") return "MISTAKES · RE-ATTEMPT";
  if (view.source === "session") return "MISTAKES · RETRY";
  return `${modeKicker(view.mode)} · ${view.subject ? view.subject.name.toUpperCase() : "ALL SUBJECTS"}`;
}

export const itemLimit = (item: QuizItem) => pickLimit(item.type, item.selectCount, item.options.length);

/** Exactly K picks for "select_n", at least one otherwise. */
export function picksComplete(item: QuizItem, picks: readonly string[]): boolean {
  if (item.type === "select_n") return picks.length === itemLimit(item);
  return picks.length > 0;
}

export function isAnswered(item: QuizItem, picks: readonly string[] | undefined): boolean {
  return item.revealed || (picks?.length ?? 0) > 0;
}

/** The state of each option of an item, before or after its reveal. */
export function optionStates(item: QuizItem, picks: readonly string[]): OptionState[] {
  const picked = new Set(picks);
  if (!item.revealed || !item.key) return item.options.map((o) => (picked.has(o.id) ? "picked" : "idle"));
  const keys = new Set(item.key.correctIds);
  return item.options.map((o) => revealedState(item.type, keys.has(o.id), picked.has(o.id)));
}

// Remaining times (ms) at which the countdown is spoken to assistive technology: a few
// calm reminders, never once a second.
const ANNOUNCE_AT = [30, 15, 10, 5, 2, 1].map((m) => m * 60_000).concat([30_000]);

/** The sentence to announce when the remaining time crosses a reminder point, else null. */
export function countdownAnnouncement(before: number, after: number): string | null {
  for (const at of ANNOUNCE_AT) {
    if (before > at && after <= at) {
      return at >= 60_000 ? `${at / 60_000} ${at === 60_000 ? "minute" : "minutes"} left.` : `${at / 1000} seconds left.`;
    }
  }
  return null;
}

/** The note under the options of an each-reveal drill. */
export function eachNote(item: QuizItem, picks: readonly string[], labelStyle: string | null | undefined): string {
  const multi = isMulti(item.type);
  if (item.revealed && item.key) {
    if (item.key.fullMarks) return "Marked correct. Read the annotation, then continue.";
    if (item.key.earned > 0) return "Partly right. The annotation shows every key.";
    return "Marked wrong. The annotation explains the correct choice.";
  }
  if (picks.length === 0) return multi ? "Pick your answers." : "Pick the option you are most certain of.";
  if (multi) return `${picks.length} picked. Submit to see the answers.`;
  const at = item.options.findIndex((o) => o.id === picks[0]);
  return `You picked Option ${optionLabel(labelStyle, Math.max(0, at))}. Submit to see the answer.`;
}

export function multiScoreLine(item: QuizItem): string | null {
  if (!item.key || !isMulti(item.type)) return null;
  const rule = item.type === "sata" ? "+/- scoring" : "1 point per correct choice";
  return `${item.key.earned} of ${item.key.possible} points · ${rule}`;
}

export type ItemVerdict = "blank" | "right" | "part" | "wrong";

export function itemVerdict(item: QuizItem): ItemVerdict {
  if (!item.picks || item.picks.length === 0) return "blank";
  if (item.key?.fullMarks) return "right";
  return (item.key?.earned ?? 0) > 0 ? "part" : "wrong";
}

export function scorePercent(result: Pick<QuizResult, "earned" | "possible">): number {
  return result.possible > 0 ? Math.round((100 * result.earned) / result.possible) : 0;
}

/** The results' title: the topic, a mock's subject, the subject, or "All subjects". */
export function resultsTitle(view: Pick<QuizView, "topic" | "subject" | "mode">): string {
  if (view.topic?.name) return view.topic.name;
  if (view.mode === "mock" && view.subject?.name) return `A mock from ${view.subject.name}`;
  return view.subject?.name ?? "All subjects";
}

/** The local IANA time zone, or undefined when it cannot be read. */
export function localTimeZone(): string | undefined {
  try {
    const tz = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return typeof tz === "string" && tz ? tz : undefined;
  } catch {
    return undefined;
  }
}
