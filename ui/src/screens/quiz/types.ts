// The quiz view as "local/quiz" and "/api/vexa/quiz/finish" answer it.

export interface QuizOption {
  id: string;
  text: string;
  images?: string[];
}

export interface QuizKey {
  correctIds: string[];
  explanation: string;
  explanationImages?: string[];
  earned: number;
  possible: number;
  fullMarks: boolean;
  handoutId?: string | null;
}

export interface QuizItem {
  index: number;
  id: string;
  type: string;
  selectCount: number | null;
  stem: string;
  stemImages?: string[];
  options: QuizOption[];
  topic: string;
  subtopic: string | null;
  picks: string[] | null;
  revealed: boolean;
  key?: QuizKey;
}

export interface QuizResult {
  earned: number;
  possible: number;
  correct: number;
  total: number;
  answered: number;
  passed: boolean;
  passingPercent: number;
  durationMs: number;
  byTopic: { topicId: string; topic: string; correct: number; total: number; earned: number; possible: number }[];
}

export interface Named {
  id: string;
  name: string;
}

export interface QuizView {
  id: string;
  mode: string;
  guided: { conversationId: string; toolCallId: string; phase: string } | null;
  source: string | null;
  fromSession: string | null;
  reveal: string;
  status: string;
  moved: boolean;
  exam: { id: string; code: string; name: string; shortName: string; labelStyle: string; version: unknown };
  subject: Named | null;
  topic: Named | null;
  contentVersion: unknown;
  startedAt?: number;
  finishedAt?: number | null;
  timerSeconds: number | null;
  remainingMs: number | null;
  currentIndex: number;
  flagged: number[];
  bookmarked: string[];
  items: QuizItem[];
  result?: QuizResult | null;
}

/** The running quiz's dialog, if one is open. */
export type Overlay = null | "report" | "finish" | "leave" | "moved" | "timeup";
/** What the running quiz is waiting for, if anything. */
export type RunnerBusy = null | "submit" | "finish" | "report";
