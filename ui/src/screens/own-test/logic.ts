// Rules of the own practice test: stored questions, their scoring, the mock setup and results.

import { questionType, scoreQuestion, type QuestionScore } from "../../components/question/scoring";
import type { StoredQuestion } from "../common/library";

export interface TestDetail {
  test: { id: string; title: string; subjectName?: string | null; testType?: string | null };
  items: StoredQuestion[];
  images?: Record<string, string>;
  version: unknown;
  labelStyle?: string | null;
}

export interface TestReply {
  detail: TestDetail;
  passingPercent?: number;
}

export interface FinishReply {
  earned: number;
  possible: number;
  correct: number;
  answered: number;
  bestCorrect: number;
}

/** A question as the runner shows it. */
export interface Question {
  stem: string;
  type: "single" | "select_n" | "sata";
  selectN: number | null;
  stemImage: string | null;
  explanation: string;
  explanationImage: string | null;
  options: { text: string; isCorrect: boolean; image: string | null }[];
}

export function readQuestion(q: StoredQuestion): Question {
  const type = questionType(q.type);
  return {
    stem: typeof q.stem === "string" ? q.stem : "",
    type,
    selectN: type === "select_n" && typeof q.select_n === "number" ? Math.trunc(q.select_n) : null,
    stemImage: typeof q.stemImage === "string" ? q.stemImage : null,
    explanation: typeof q.explanation === "string" ? q.explanation : "",
    explanationImage: typeof q.explanationImage === "string" ? q.explanationImage : null,
    options: (Array.isArray(q.options) ? q.options : []).map((o) => ({
      text: typeof o?.text === "string" ? o.text : "",
      isCorrect: o?.is_correct === true,
      image: typeof o?.image === "string" ? o.image : null,
    })),
  };
}

/** Indexes (as text) of the correct options; without any, the first option counts as correct. */
export function correctIds(q: Question): string[] {
  const ids = q.options.flatMap((o, i) => (o.isCorrect ? [String(i)] : []));
  return ids.length > 0 || q.options.length === 0 ? ids : ["0"];
}

export function scoreStored(q: Question, picks: readonly number[]): QuestionScore {
  return scoreQuestion(q.type, correctIds(q), picks.map(String), q.type === "select_n" ? q.selectN : undefined);
}

/** select_n: N (the option count when missing); sata: the option count; single: 1. */
export function storedLimit(q: Question): number {
  if (q.type === "select_n") return q.selectN ?? q.options.length;
  if (q.type === "sata") return q.options.length;
  return 1;
}

/** The proposed mock duration: five minutes per five questions, 5 to 360 minutes. */
export function proposedMinutes(n: number): number {
  return Math.min(360, Math.max(5, Math.ceil(n / 5) * 5));
}

/** A Fisher–Yates shuffle of 0..n-1. */
export function shuffledOrder(n: number, random: () => number = Math.random): number[] {
  const a = Array.from({ length: n }, (_, i) => i);
  for (let i = n - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [a[i], a[j]] = [a[j], a[i]];
  }
  return a;
}
