// Rules of the library screens that need no page: the shelf's filters and groups, the texts of
// its rows, the editable question and its checks, and the mastery and due labels of cards.

import { isMastered, type StoredQuestion } from "../common/library";
import { GENERAL } from "./folders";
import type { DeckItem, DetailCard, Item, TestItem } from "./types";

const DAY_MS = 86_400_000;
const WEEKDAYS = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];
const MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];

export const isDeck = (item: Item): item is DeckItem => "cardCount" in item;

/** The items' distinct subjects in order of first appearance, "General" last. */
export function shelfSubjects(items: Item[]): string[] {
  const seen = [...new Set(items.map((i) => i.subjectName || GENERAL))];
  const general = seen.filter((s) => s === GENERAL);
  return [...seen.filter((s) => s !== GENERAL), ...general];
}

/** Whether the item passes the subject chip and the search text. */
export function itemMatches(item: Item, subject: string | null, search: string): boolean {
  if (subject !== null && (item.subjectName || GENERAL) !== subject) return false;
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return `${item.title} ${item.subjectName ?? ""} ${item.topicName ?? ""}`.toLowerCase().includes(q);
}

/** Unfiled items split by age: created less than seven days ago, and the rest. */
export function groupByWeek<T extends Item>(items: T[], now: number): { thisWeek: T[]; earlier: T[] } {
  const thisWeek: T[] = [];
  const earlier: T[] = [];
  for (const item of items) (now - item.createdAt < 7 * DAY_MS ? thisWeek : earlier).push(item);
  return { thisWeek, earlier };
}

/** How long ago an item was made: "JUST NOW", "5H AGO", a weekday within the week, else "MAR 4". */
export function ageText(createdAt: number, now: number): string {
  const age = now - createdAt;
  if (age < 3_600_000) return "JUST NOW";
  if (age < DAY_MS) return `${Math.floor(age / 3_600_000)}H AGO`;
  const d = new Date(createdAt);
  if (age < 7 * DAY_MS) return WEEKDAYS[d.getDay()];
  return `${MONTHS[d.getMonth()]} ${d.getDate()}`;
}

/** The line under a row's title: cards and mastery, or questions and the best score. */
export function itemMeta(item: Item): string {
  if (isDeck(item)) {
    return item.cardCount > item.mastery.new
      ? `${item.cardCount} CARDS · ${item.mastery.mastered}/${item.cardCount} MASTERED`
      : `${item.cardCount} CARDS · NOT STARTED`;
  }
  return testMeta(item);
}

function testMeta(t: TestItem): string {
  if (!t.attemptCount || t.bestCorrect === null || t.bestCorrect === undefined) return `${t.questionCount} Q · NOT TAKEN YET`;
  const possible = t.pointsPossible || t.questionCount;
  const percent = possible ? Math.round((100 * t.bestCorrect) / possible) : 0;
  return `${t.questionCount} Q · BEST ${t.bestCorrect}/${possible} · ${percent}% · ${t.attemptCount} ${t.attemptCount === 1 ? "ATTEMPT" : "ATTEMPTS"}`;
}

// ------------------------------------------------------------------ questions

// The lengths the library takes, in UTF-16 code units (as a text field counts them): the native
// side refuses a longer text, so the editors keep within them.
/** A card's front or back. */
export const CARD_SIDE_MAX = 8000;
/** A question's stem, an option's text and a question's explanation. */
export const STEM_MAX = 8000;
export const OPTION_MAX = 2000;
export const EXPLANATION_MAX = 12000;

export type QuestionType = "single" | "sata" | "select_n";
export const MIN_OPTIONS = 2;
export const MAX_OPTIONS = 10;

export interface EditOption {
  text: string;
  isCorrect: boolean;
  image: string | null;
}

export interface EditQuestion {
  stem: string;
  type: QuestionType;
  selectN: number | null;
  stemImage: string | null;
  explanation: string;
  explanationImage: string | null;
  options: EditOption[];
}

export const TYPE_LABELS: Record<QuestionType, string> = { single: "Single answer", sata: "Select all that apply", select_n: "Select N" };

export const typeLabel = (q: Pick<EditQuestion, "type" | "selectN">) =>
  q.type === "select_n" ? `Select ${q.selectN ?? "N"}` : TYPE_LABELS[q.type];

export const newQuestion = (): EditQuestion => ({
  stem: "",
  type: "single",
  selectN: null,
  stemImage: null,
  explanation: "",
  explanationImage: null,
  options: [0, 1, 2, 3].map(() => ({ text: "", isCorrect: false, image: null })),
});

/** A stored question as the editor holds it. */
export function editable(q: StoredQuestion): EditQuestion {
  const type: QuestionType = q.type === "sata" || q.type === "select_n" ? q.type : "single";
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const image = (v: unknown) => (typeof v === "string" && v ? v : null);
  return {
    stem: text(q.stem),
    type,
    selectN: type === "select_n" && typeof q.select_n === "number" && Number.isFinite(q.select_n) ? Math.trunc(q.select_n) : null,
    stemImage: image(q.stemImage),
    explanation: text(q.explanation),
    explanationImage: image(q.explanationImage),
    options: (Array.isArray(q.options) ? q.options : []).map((o) => ({ text: text(o?.text), isCorrect: o?.is_correct === true, image: image(o?.image) })),
  };
}

/** What a save sends for one question. */
export const savedQuestion = (q: EditQuestion) => ({
  stem: q.stem,
  type: q.type,
  selectN: q.type === "select_n" ? q.selectN : null,
  stemImage: q.stemImage,
  explanation: q.explanation,
  explanationImage: q.explanationImage,
  options: q.options.map((o) => ({ text: o.text, isCorrect: o.isCorrect, image: o.image })),
});

const correctCount = (q: EditQuestion) => q.options.filter((o) => o.isCorrect).length;

/** single 1; sata its correct options; select_n N (else its correct options); never below 1. */
export function questionPoints(q: EditQuestion): number {
  const points = q.type === "single" ? 1 : q.type === "sata" ? correctCount(q) : (q.selectN ?? correctCount(q));
  return Math.max(1, points);
}

/** The first rule the question breaks, or null. */
export function validateQuestion(q: EditQuestion): string | null {
  if (!q.stem.trim() && !q.stemImage) return "Write the question stem.";
  const n = q.options.length;
  if (n < MIN_OPTIONS || n > MAX_OPTIONS) return "Use 2–10 options.";
  if (q.options.some((o) => !o.text.trim() && !o.image)) return "Every option needs text or an image.";
  const correct = correctCount(q);
  if (q.type === "single" && correct !== 1) return "Mark exactly one correct option.";
  if (q.type === "sata" && correct === 0) return "Mark at least one correct option.";
  if (q.type === "select_n") {
    const k = q.selectN ?? 0;
    if (k < 1 || k >= n) return `N must be between 1 and ${n - 1}.`;
    if (correct !== k) return `Mark exactly ${k} correct ${k === 1 ? "option" : "options"}.`;
  }
  return null;
}

/** A new type: single keeps only its first correct option; select_n takes N from the correct ones. */
export function withType(q: EditQuestion, type: QuestionType): EditQuestion {
  let options = q.options;
  if (type === "single") {
    const first = options.findIndex((o) => o.isCorrect);
    options = options.map((o, i) => ({ ...o, isCorrect: i === first }));
  }
  const selectN = type === "select_n" ? Math.max(1, Math.min(correctCount(q) || 2, options.length - 1)) : null;
  return { ...q, type, selectN, options };
}

// ------------------------------------------------------------------ cards

export type Bucket = "new" | "learning" | "almost" | "mastered";
export const BUCKETS: { key: Bucket; label: string }[] = [
  { key: "new", label: "New" },
  { key: "learning", label: "Learning" },
  { key: "almost", label: "Almost" },
  { key: "mastered", label: "Mastered" },
];

export function cardBucket(card: Pick<DetailCard, "state" | "stability" | "firstReviewedAt">): Bucket {
  if (isMastered(card.state, card.stability)) return "mastered";
  if (card.state === 2) return "almost";
  if (card.firstReviewedAt === null || card.firstReviewedAt === undefined) return "new";
  return "learning";
}

/** When a reviewed card is due again: "DUE", "TODAY", "TOMORROW", "IN 5D" or "MAR 4". */
export function dueLabel(card: Pick<DetailCard, "due" | "firstReviewedAt">, now: number): string {
  if (card.firstReviewedAt === null || card.firstReviewedAt === undefined) return "";
  const due = card.due ?? 0;
  if (due <= now) return "DUE";
  const d = Math.round((due - now) / DAY_MS);
  if (d <= 0) return "TODAY";
  if (d === 1) return "TOMORROW";
  if (d < 30) return `IN ${d}D`;
  const date = new Date(due);
  return `${MONTHS[date.getMonth()]} ${date.getDate()}`;
}

/** A card side on one line in a list: pictures as a mark, white space collapsed, "—" when empty. */
export const listLine = (text: string) => text.replace(/!\[[^\]]*\]\([^)]*\)/g, "🖼").replace(/\s+/g, " ").trim() || "—";

/**
 * Inserts a picture's markdown at the caret: on a line of its own, followed by a line break, and
 * preceded by one when the caret is not at the start of a line.
 */
export function insertPicture(text: string, caret: number | null, path: string): { text: string; caret: number } {
  const at = caret === null || caret < 0 || caret > text.length ? text.length : caret;
  const before = text.slice(0, at);
  const lead = at > 0 && !before.endsWith("\n") ? "\n" : "";
  const insert = `${lead}![](${path})\n`;
  return { text: before + insert + text.slice(at), caret: at + insert.length };
}
