// The "local/analytics" reply as the analytics screen reads it, and the readers that keep a
// missing or malformed figure from breaking a card.

import type { Scored, TrendWeek } from "./logic";

export interface Topic {
  topicId: string;
  topicName: string;
  answeredDistinct: number;
  score: number;
}

export interface Subject extends Scored {
  correctDistinct?: number;
  topics: Topic[];
}

export interface Guided {
  completion: number;
  coveredTotal: number;
  totalTopics: number;
  mastered: number;
  needsReview: number;
  covered: number;
  nextReviewAt: number | null;
  subjects?: { name: string; covered: number; total: number }[];
}

export interface Reading {
  overall: { handouts: number; started: number; finished: number };
  subjects?: { id: string; handouts: number; started?: number; finished: number }[];
  subjectNames?: Record<string, string>;
  lastReadLabel: string | null;
}

export interface AnalyticsReply {
  exam: { name: string } | null;
  empty: string | boolean | null;
  state: "predictedReadiness" | "studyProgress";
  headlinePercent: number;
  passingPercent: number;
  mocksUsed: number;
  randomQuestionsUsed: number;
  stale: boolean;
  bottleneck: Subject | null;
  subjects: Subject[];
  radarSubjects: Subject[];
  weeklyTrend: TrendWeek[];
  activity: { currentStreak: number; longestStreak: number; todayQuestions: number; dailyGoal: number };
  guided: Guided | null;
  reading: Reading | null;
}

export const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
export const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
