// The rules of the study hub and the quiz setup screens.

import type { ActiveQuiz, RemoteQuiz, StudyOverview, Subject, Topic, TopicStat } from "../common/study-types";

/** The hub's greeting by the local hour; "today" until the hour is known. */
export function greeting(hour: number | null): string {
  if (hour === null) return "What's our plan today?";
  if (hour < 12) return "What's our plan this morning?";
  if (hour < 18) return "What's our plan this afternoon?";
  return "What's our plan this evening?";
}

const findSubject = (subjects: Subject[], id: string | null | undefined) => (id ? subjects.find((s) => s.id === id) : undefined);

function findTopic(subjects: Subject[], id: string | null | undefined): Topic | undefined {
  if (!id) return undefined;
  for (const s of subjects) {
    const t = s.topics.find((x) => x.id === id);
    if (t) return t;
  }
  return undefined;
}

/** The title of a quiz in progress on this computer. */
export function activeTitle(quiz: ActiveQuiz, subjects: Subject[]): string {
  const subject = findSubject(subjects, quiz.subjectId);
  const topic = findTopic(subjects, quiz.topicId);
  if (quiz.mode === "practice") return topic?.name ?? "Quiz";
  if (quiz.mode === "mistakes") {
    if (typeof quiz.scopeId === "string" && quiz.scopeId.startsWith("r:")) return `Retry · ${subject?.name ?? topic?.name ?? "missed questions"}`;
    if (!quiz.subjectId) return "All subjects";
  }
  return subject?.name ?? "Quiz";
}

/** The title of a quiz in progress on another device (no retry case; its own title as fallback). */
export function remoteTitle(quiz: RemoteQuiz, subjects: Subject[]): string {
  const subject = findSubject(subjects, quiz.subjectId);
  const topic = findTopic(subjects, quiz.topicId);
  const own = typeof quiz.title === "string" && quiz.title ? quiz.title : "Quiz";
  if (quiz.mode === "practice") return topic?.name ?? own;
  if (quiz.mode === "mistakes" && !quiz.subjectId) return "All subjects";
  return subject?.name ?? own;
}

export const totalQuestions = (o: StudyOverview) => o.subjects.reduce((n, s) => n + (s.questions || 0), 0);


export function topicStat(subject: Subject, topicId: string): TopicStat {
  const st = subject.topicStats?.[topicId];
  return { answered: st?.answered ?? 0, mastery: st?.mastery ?? 0, wrong: st?.wrong ?? 0 };
}

/** Fifty seconds a question, at least a minute. */
export function estimateText(n: number): string {
  return `${Math.max(1, Math.round((n * 50) / 60))}m`;
}


/** A quiz of this mode (and subject, and topic) in progress here, if any. */
export function findActive(active: ActiveQuiz[], mode: string, subjectId?: string | null, topicId?: string | null): ActiveQuiz | undefined {
  return active.find((a) => a.mode === mode && (subjectId === undefined || a.subjectId === subjectId) && (topicId === undefined || a.topicId === topicId));
}

/** The random accuracy pill: an accuracy of 0 still counts once something was drawn. */
export function randomTone(accuracy: number, drawn: number): "none" | "bad" | "mid" | "good" {
  if (drawn <= 0) return "none";
  if (accuracy < 0.4) return "bad";
  if (accuracy < 0.7) return "mid";
  return "good";
}

export const PRACTICE_LENGTHS = [5, 10, 15, 20, 30];
export const RANDOM_LENGTHS = [10, 20, 30, 50, 100];

/** Limits of the random and mock length: cap = min(pool, 250 mock / 200 random), floor = min(5, cap). */
export function lengthBounds(pool: number, mode: "random" | "mock"): { floor: number; cap: number } {
  const cap = Math.min(pool, mode === "mock" ? 250 : 200);
  return { floor: Math.min(5, cap), cap };
}

export const topicsWithQuestions = (s: Subject) => s.topics.filter((t) => t.questions > 0);
export const subjectsWithQuestions = (o: StudyOverview) => o.subjects.filter((s) => s.questions > 0);
