// The rules of the review screens: home, analytics, session history and review, bookmarks and
// mistakes. Pure functions of their inputs (a clock reading is always passed in), so the same
// data always draw the same screen.

import { dayOf, storedDay } from "../../components/dates";
import { clamp, grouped, optionLabel, plural, toneOf, two, type Tone } from "../../components/format";
import { isMulti, type OptionState } from "../../components/question";

const DAY_MS = 86_400_000;

const MONTHS_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const WEEKDAYS_SHORT = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const WEEKDAYS_LONG = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const upper = (xs: string[]) => xs.map((x) => x.toUpperCase());
const MON = upper(MONTHS_SHORT);
const DAY = upper(WEEKDAYS_SHORT);

/** Local midnight of the day of `t`. */
const midnight = (t: Date) => new Date(t.getFullYear(), t.getMonth(), t.getDate());
/** Whole local calendar days from the day of `a` to the day of `b` (daylight saving safe). */
export function calendarDays(a: Date, b: Date): number {
  return Math.round((midnight(b).getTime() - midnight(a).getTime()) / DAY_MS);
}

// ------------------------------------------------------------------ home

/** The greeting by the local hour; "Welcome back" until the hour is known (before mounting). */
export function greetingWord(hour: number | null): string {
  if (hour === null) return "Welcome back";
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

/**
 * Local midnight at the start of the exam date: a stored "YYYY-MM-DD" that names a calendar day of
 * a year above 0 (written loosely, "2027-2-5", it is still that day); anything else is no date.
 */
export function countdownTarget(date: string | null | undefined): Date | null {
  const day = storedDay(date);
  const d = day ? dayOf(day) : null;
  return d && d.getFullYear() > 0 ? d : null;
}

export interface Countdown {
  remaining: number;
  cells: [string, string, string, string];
  phrase: string;
}

export function countdown(target: Date, now: number): Countdown {
  const remaining = Math.max(0, target.getTime() - now);
  const days = Math.floor(remaining / DAY_MS);
  const hours = Math.floor((remaining % DAY_MS) / 3_600_000);
  const minutes = Math.floor((remaining % 3_600_000) / 60_000);
  const seconds = Math.floor((remaining % 60_000) / 1000);
  return { remaining, cells: [two(days), two(hours), two(minutes), two(seconds)], phrase: countdownPhrase(remaining) };
}

export function countdownPhrase(remaining: number): string {
  const days = Math.floor(remaining / DAY_MS);
  if (remaining <= 0) return "the day is here";
  if (days === 0) return "less than a day";
  if (days <= 7) return "final stretch";
  if (days <= 30) return "one month out";
  if (days <= 90) return "on the horizon";
  return "ample runway";
}

/** "Mar 5, 2026" and the long weekday of a countdown's date. */
export function examDateText(target: Date): { date: string; weekday: string } {
  return { date: `${MONTHS_SHORT[target.getMonth()]} ${target.getDate()}, ${target.getFullYear()}`, weekday: WEEKDAYS_LONG[target.getDay()] };
}

export function goalLine(goal: number, done: number): string {
  return done >= goal ? "“A full day's reading. Well done.”" : `“${goal - done} more, and the day is yours.”`;
}

/** The goal bar's width, 0 to 1. */
export const goalShare = (goal: number, done: number) => (goal <= 0 ? 0 : Math.min(1, Math.max(0, done / goal)));

export function streakPhrase(current: number, longest: number): string {
  if (current > 0 && current >= longest) return "★ Personal best";
  if (current > 0) return "Keep going";
  return "Finish a drill today to start one";
}

export const dueLine = (n: number) => `${plural(n, "card")} ready for review`;

export interface HeatCell {
  date: string;
  count: number;
  level: number;
}

/** A cell's date read as UTC midnight. */
const utcDay = (date: string) => new Date(`${date}T00:00:00Z`);

export interface HeatmapLayout {
  weeks: number;
  months: string[];
  weekdays: string[];
}

/** Columns of seven cells, oldest first: month labels where the month changes, weekday labels beside rows 0, 2, 4 and 6. */
export function heatmapLayout(cells: readonly HeatCell[]): HeatmapLayout {
  const weeks = Math.ceil(cells.length / 7);
  const months: string[] = [];
  let previous = -1;
  for (let k = 0; k < weeks; k++) {
    const d = utcDay(cells[k * 7].date);
    const m = Number.isNaN(d.getTime()) ? -1 : d.getUTCMonth();
    months.push(k === 0 || m !== previous ? (m >= 0 ? MONTHS_SHORT[m] : "") : "");
    previous = m;
  }
  const weekdays = Array.from({ length: 7 }, (_, row) => {
    if (row % 2 === 1 || row >= cells.length) return "";
    const d = utcDay(cells[row].date);
    return Number.isNaN(d.getTime()) ? "" : WEEKDAYS_SHORT[d.getUTCDay()];
  });
  return { weeks, months, weekdays };
}

export function heatCellTitle(cell: HeatCell): string {
  const d = utcDay(cell.date);
  const when = Number.isNaN(d.getTime()) ? cell.date : `${WEEKDAYS_SHORT[d.getUTCDay()]} · ${MONTHS_SHORT[d.getUTCMonth()]} ${d.getUTCDate()}`;
  return `${when} · ${cell.count > 0 ? `${grouped(cell.count)} q` : "No activity"}`;
}

// ------------------------------------------------------------------ analytics

export type Band = "none" | "bad" | "mid" | "good";

export function scoreBand(percent: number, hasData = true): Band {
  if (!hasData || !(percent > 0)) return "none";
  if (percent < 40) return "bad";
  if (percent < 70) return "mid";
  return "good";
}

export const BAND_COLORS: Record<Band, string> = { none: "var(--ink4)", bad: "var(--red)", mid: "var(--gold)", good: "var(--green)" };

/** The colour of a 0-to-1 share of handouts, by the score bands' thresholds. */
export const shareColor = (share: number) => BAND_COLORS[scoreBand(share * 100)];

/** "SAT · 12 DEC". */
export function ledgerDate(now: Date): string {
  return `${DAY[now.getDay()]} · ${now.getDate()} ${MON[now.getMonth()]}`;
}

export function readinessChip(percent: number, passing: number): { text: string; above: boolean } | null {
  if (!(percent > 0)) return null;
  const margin = percent - passing;
  const above = margin >= 0;
  return { text: `${above ? "+" : "−"}${Math.round(Math.abs(margin))} PTS · ${above ? "ABOVE" : "BELOW"} PASSING`, above };
}

export function evidenceChip(mocks: number, random: number): string {
  if (mocks === 0 && random === 0) return "BUILDING SIGNAL";
  return `BASED ON ${plural(mocks, "MOCK", "MOCKS")} · ${plural(random, "RANDOM Q", "RANDOM QS")}`;
}

export function cadenceLine(today: number, goal: number, best: number): string {
  if (goal > 0 && today >= goal) return best > 0 ? `Goal met today · best ${best}d` : "Goal met today.";
  const left = Math.max(0, Math.min(goal, goal - today));
  return best > 0 ? `${left} to go today · best ${best}d` : `${left} questions to today's goal`;
}

export interface TrendWeek {
  weekStart: string;
  percent: number;
  weightedAttempts: number;
}

/** The index of the latest week with attempts, or -1. */
export function latestWeek(weeks: readonly TrendWeek[]): number {
  for (let i = weeks.length - 1; i >= 0; i--) if (weeks[i].weightedAttempts > 0) return i;
  return -1;
}

/** A point at angle a (degrees clockwise from twelve o'clock) and radius r around (cx, cy). */
export function polar(cx: number, cy: number, r: number, a: number): [number, number] {
  const rad = ((a - 90) * Math.PI) / 180;
  return [cx + r * Math.cos(rad), cy + r * Math.sin(rad)];
}

export function arcPath(cx: number, cy: number, r: number, a: number, b: number): string {
  const [x0, y0] = polar(cx, cy, r, a);
  const [x1, y1] = polar(cx, cy, r, b);
  return `M ${x0.toFixed(2)} ${y0.toFixed(2)} A ${r} ${r} 0 ${b - a > 180 ? 1 : 0} 1 ${x1.toFixed(2)} ${y1.toFixed(2)}`;
}

/** The trend's line pieces: weeks with attempts joined, a week without attempts breaks the line. */
export function trendSegments(weeks: readonly TrendWeek[]): number[][] {
  const out: number[][] = [];
  let run: number[] = [];
  weeks.forEach((w, i) => {
    if (w.weightedAttempts > 0) run.push(i);
    else if (run.length) {
      out.push(run);
      run = [];
    }
  });
  if (run.length) out.push(run);
  return out;
}

export interface Scored {
  subjectId: string;
  subjectName: string;
  answeredDistinct: number;
  score: number;
}

/** The profile's list: 1-based numbers by radar position; subjects with data by score ascending, then the rest in radar order. */
export function profileOrder<T extends Scored>(radar: readonly T[]): { n: number; s: T }[] {
  const numbered = radar.map((s, i) => ({ n: i + 1, s }));
  const withData = numbered.filter((x) => x.s.answeredDistinct > 0).sort((a, b) => a.s.score - b.s.score || a.n - b.n);
  return [...withData, ...numbered.filter((x) => !(x.s.answeredDistinct > 0))];
}

/** The guided path's next review: "Due now", "Tomorrow", "In <n> days", else "Dec 19". */
export function dueLabel(at: number, now: Date): string {
  const when = new Date(at);
  const days = calendarDays(now, when);
  if (days <= 0) return "Due now";
  if (days === 1) return "Tomorrow";
  if (days < 7) return `In ${days} days`;
  return `${MONTHS_SHORT[when.getMonth()]} ${when.getDate()}`;
}

export function readingLine(handouts: number, started: number, finished: number): string {
  const going = started - finished;
  return `${finished} of ${plural(handouts, "handout")} read${going > 0 ? ` · ${going} in progress` : ""}`;
}

/** A reading bar's width, 0 to 1: nothing at 0, else at least 4 %. */
export const readingBar = (share: number) => (share <= 0 ? 0 : Math.min(1, Math.max(share, 0.04)));

// ------------------------------------------------------------------ history

export interface SessionSummary {
  id: string;
  mode: string;
  subjectId?: string | null;
  subject: string | null;
  topicId?: string | null;
  topic: string | null;
  startedAt: number;
  endedAt: number | null;
  scoreCorrect: number;
  scoreTotal: number;
  pointsEarned: number;
  pointsPossible: number;
  durationMs: number | null;
  timerSeconds: number | null;
  starred: boolean;
  passed: boolean;
  passingPercent: number;
}

export const HISTORY_MODES = ["practice", "random", "mock", "guided"] as const;
const SESSION_ID = /^[A-Za-z0-9_-]{1,160}$/;

export interface HistoryFilters {
  mode: string | null;
  starred: boolean;
  before: number | null;
  beforeId: string | null;
  id: string | null;
}

/** The filters in the address; anything outside their rules is ignored. */
export function historyFilters(params: URLSearchParams): HistoryFilters {
  const mode = params.get("mode");
  const before = params.get("before");
  const beforeId = params.get("beforeId");
  const id = params.get("id");
  const cursor = before !== null && /^\d{1,16}$/.test(before) ? Number(before) : null;
  return {
    mode: mode !== null && (HISTORY_MODES as readonly string[]).includes(mode) ? mode : null,
    starred: params.get("starred") === "1",
    before: cursor,
    beforeId: cursor !== null && beforeId !== null && SESSION_ID.test(beforeId) ? beforeId : null,
    id: id !== null && SESSION_ID.test(id) ? id : null,
  };
}

/** The history address of a set of filters. */
export function historyHref(f: { mode?: string | null; starred?: boolean; before?: number | null; beforeId?: string | null; id?: string | null }): string {
  const q = new URLSearchParams();
  if (f.starred) q.set("starred", "1");
  else if (f.mode) q.set("mode", f.mode);
  if (f.before != null) q.set("before", String(f.before));
  if (f.before != null && f.beforeId) q.set("beforeId", f.beforeId);
  if (f.id) q.set("id", f.id);
  const text = q.toString();
  return text ? `/review/history?${text}` : "/review/history";
}

export const sessionPercent = (s: Pick<SessionSummary, "pointsEarned" | "pointsPossible">) =>
  s.pointsPossible > 0 ? Math.round((100 * s.pointsEarned) / s.pointsPossible) : 0;

/** Mocks by their verdict; other sessions grey at 0, then by the score bands. */
export function sessionTone(s: Pick<SessionSummary, "mode" | "passed" | "pointsEarned" | "pointsPossible">): Band {
  if (s.mode === "mock") return s.passed ? "good" : "bad";
  const p = sessionPercent(s);
  if (p <= 0) return "none";
  return p < 40 ? "bad" : p < 70 ? "mid" : "good";
}

export const pointsDiffer = (s: Pick<SessionSummary, "scoreCorrect" | "scoreTotal" | "pointsEarned" | "pointsPossible">) =>
  s.pointsEarned !== s.scoreCorrect || s.pointsPossible !== s.scoreTotal;

export function scoreText(s: SessionSummary): string {
  return `${s.scoreCorrect}/${s.scoreTotal}${pointsDiffer(s) ? ` · ${s.pointsEarned}/${s.pointsPossible} pts` : ""}`;
}

/** "" for none; "45s", "3m", "3m 5s", "1h", "1h 2m" (seconds rounded). */
export function sessionDuration(ms: number | null | undefined): string {
  if (ms == null || !Number.isFinite(ms) || ms <= 0) return "";
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}s`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const sec = s % 60;
    return sec ? `${m}m ${sec}s` : `${m}m`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m ? `${h}h ${m}m` : `${h}h`;
}

export function sessionTitle(s: Pick<SessionSummary, "mode" | "subject" | "topic">): { title: string; subtitle: string | null } {
  switch (s.mode) {
    case "practice":
      return s.topic ? { title: s.topic, subtitle: s.subject } : { title: s.subject || "Practice", subtitle: null };
    case "random":
      return { title: s.subject || "Random Drill", subtitle: null };
    case "guided":
      return { title: s.topic || "Guided Path", subtitle: "Guided Path" };
    case "mistakes":
      return { title: s.subject || s.topic || "Your mistakes", subtitle: "Mistakes" };
    case "mock":
      return { title: "Mock Exam", subtitle: s.subject };
    default:
      return { title: s.subject || "Session", subtitle: null };
  }
}

const TAGS: Record<string, string> = { practice: "PRACTICE", random: "RANDOM", mock: "MOCK", mistakes: "MISTAKES" };
export const modeTag = (mode: string) => (Object.hasOwn(TAGS, mode) ? TAGS[mode] : mode.toUpperCase());

const RECORD_MODES: Record<string, string> = { practice: "Practice", random: "Random", mock: "Mock exam", guided: "Guided Path", mistakes: "Mistakes" };
export const recordMode = (mode: string) => (Object.hasOwn(RECORD_MODES, mode) ? RECORD_MODES[mode] : "Session");

/** A session's time: its end, else its start. */
export const sessionTime = (s: Pick<SessionSummary, "endedAt" | "startedAt">) => (typeof s.endedAt === "number" && s.endedAt > 0 ? s.endedAt : s.startedAt);

export function clockText(t: Date): string {
  const h = t.getHours() % 12 || 12;
  return `${h}:${two(t.getMinutes())} ${t.getHours() < 12 ? "AM" : "PM"}`;
}

/** The clock time today and yesterday, the weekday within a week, month and day within a year, else with the year. */
export function sessionTimeText(at: number, now: Date): string {
  const t = new Date(at);
  const days = calendarDays(t, now);
  if (days <= 1) return clockText(t);
  if (days < 7) return `${DAY[t.getDay()]}  ·  ${clockText(t)}`;
  if (days < 365) return `${MON[t.getMonth()]} ${t.getDate()}  ·  ${clockText(t)}`;
  return `${MON[t.getMonth()]} ${t.getDate()}, ${t.getFullYear()}`;
}

export function dayGroup(at: number, now: Date): string {
  const days = calendarDays(new Date(at), now);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return "This week";
  return "Earlier";
}

/** "Mar 5, 2026, 3:04 PM". */
export function startedText(at: number): string {
  const t = new Date(at);
  return `${MONTHS_SHORT[t.getMonth()]} ${t.getDate()}, ${t.getFullYear()}, ${clockText(t)}`;
}

export function historyEmpty(f: Pick<HistoryFilters, "mode" | "starred">): { kicker: string; line: string } {
  if (f.starred) return { kicker: "NOTHING STARRED", line: "Tap the star on any session to keep it close at hand." };
  switch (f.mode) {
    case "practice":
      return { kicker: "NO PRACTICE LOGGED", line: "Practice sessions you finish will show up here." };
    case "random":
      return { kicker: "NO RANDOM DRILLS LOGGED", line: "Random drills you finish will show up here." };
    case "mock":
      return { kicker: "NO MOCK EXAMS LOGGED", line: "Mock exams you finish will show up here." };
    case "guided":
      return { kicker: "NO GUIDED PATH SESSIONS", line: "Quizzes you finish in the tutor's Guided Path will show up here." };
    default:
      return { kicker: "NOTHING ON THE LEDGER", line: "No sessions yet — your finished drills will appear here." };
  }
}

export const retryLabel = (n: number) => `Retry the ${n} you missed`;

// ------------------------------------------------------------------ session review

export interface PastOption {
  id: string;
  text: string;
  isCorrect: boolean;
  images?: string[];
}

export interface PastAnswer {
  questionId: string;
  type: string;
  selectCount: number | null;
  stem: string;
  stemImages: string[];
  options: PastOption[];
  topic: string | null;
  picks: string[] | null;
  keyHidden: boolean;
  explanation: string;
  explanationImages: string[];
  pointsEarned: number | null;
  pointsPossible: number;
  isCorrect: boolean | null;
}

export interface PastKey {
  correctIds: string[];
  explanation: string;
  explanationImages: string[];
  earned: number;
  possible: number;
  fullMarks: boolean;
}

export function pastKey(a: PastAnswer): PastKey | null {
  if (a.keyHidden) return null;
  return {
    correctIds: a.options.filter((o) => o.isCorrect).map((o) => o.id),
    explanation: a.explanation,
    explanationImages: a.explanationImages ?? [],
    earned: a.pointsEarned ?? (a.isCorrect ? a.pointsPossible : 0),
    possible: a.pointsPossible,
    fullMarks: a.isCorrect === true,
  };
}

export type Verdict = "right" | "part" | "wrong" | "blank";

export function pastVerdict(a: PastAnswer): Verdict {
  if (!a.picks || a.picks.length === 0) return "blank";
  const key = pastKey(a);
  if (!key) return "blank";
  if (key.fullMarks) return "right";
  return key.earned > 0 ? "part" : "wrong";
}

export function pastOptionStates(a: PastAnswer): OptionState[] {
  const picks = a.picks ?? [];
  const key = pastKey(a);
  return a.options.map((o) => {
    const picked = picks.includes(o.id);
    if (!key) return picked ? "picked" : "idle";
    const isKey = key.correctIds.includes(o.id);
    if (picked && isKey) return "correct";
    if (isKey) return isMulti(a.type) && picks.length > 0 ? "missed" : "correct";
    return picked ? "wrong" : "dim";
  });
}

export function yourAnswer(a: PastAnswer, labelStyle: string | null | undefined): string {
  const picks = a.picks ?? [];
  const labels = a.options.flatMap((o, i) => (picks.includes(o.id) ? [optionLabel(labelStyle, i)] : []));
  return labels.length ? `YOUR ANSWER · ${labels.join(", ")}` : "NOT ANSWERED";
}

export function reviewNote(verdict: Verdict, last: boolean): string {
  if (verdict === "blank") return last ? "You skipped this one. Tap done to leave the review." : "You skipped this one. Tap next to keep reviewing.";
  const right = verdict === "right";
  if (last) return right ? "Last question — answered correctly." : "Last question — answered incorrectly.";
  return right ? "You answered this correctly." : "You answered this incorrectly.";
}

// ------------------------------------------------------------------ bookmarks and mistakes

export type ReviewKind = "bookmarks" | "mistakes";

export const KIND_TEXTS: Record<ReviewKind, { kicker: string; title: string; empty: [string, string]; emptySubject: [string, string]; word: string; nothing: string }> = {
  bookmarks: {
    kicker: "BOOKMARKS",
    title: "Saved for review.",
    empty: ["NOTHING SAVED YET", "Tap the ribbon on any quiz item to keep it close."],
    emptySubject: ["NO BOOKMARKS IN THIS SUBJECT", "Switch to another subject — or All — to find what you saved."],
    word: "SAVED",
    nothing: "Pick a bookmark to see the question.",
  },
  mistakes: {
    kicker: "MISTAKES",
    title: "Your mistakes.",
    empty: ["NO MISTAKES YET", "Get questions wrong in practice or mock and they'll gather here."],
    emptySubject: ["NO MISTAKES IN THIS SUBJECT", "Switch to another subject — or All — to see what's still open."],
    word: "WRONG",
    nothing: "Pick a mistake to see the question and why.",
  },
};

export function ageText(word: string, at: number, now: number): string {
  const ms = Math.max(0, now - at);
  const units: [number, string][] = [
    [7 * DAY_MS, "W"],
    [DAY_MS, "D"],
    [3_600_000, "H"],
    [60_000, "M"],
  ];
  for (const [size, unit] of units) if (ms >= size) return `${word} ${Math.floor(ms / size)}${unit} AGO`;
  return `${word} JUST NOW`;
}

export interface ReviewItem {
  questionId: string;
  subjectId: string;
  subject: string;
  topicId: string;
  topic: string;
  stem: string;
  at: number;
  picks?: string[];
}

/** The question picked in a review list, with its key. */
export interface QuestionDetail {
  id: string;
  type: string;
  selectCount: number | null;
  stem: string;
  stemImages: string[];
  explanation: string;
  explanationImages: string[];
  options: { id: string; text: string; isCorrect: boolean; images?: string[] }[];
  subject: string;
  topic: string;
  subtopic: string | null;
  handoutId: string | null;
}

/** "local/review": the list of one kind, the picked question and the subject in force. */
export interface ReviewReply {
  exam: { id: string; labelStyle?: string | null } | null;
  items: ReviewItem[];
  subject?: string | null;
  selected?: { questionId: string; at: number } | null;
  question?: QuestionDetail | null;
}

/** One chip per subject, in order of first appearance, with its count. */
export function subjectChips(items: readonly ReviewItem[]): { id: string; name: string; count: number }[] {
  const out: { id: string; name: string; count: number }[] = [];
  for (const it of items) {
    const c = out.find((x) => x.id === it.subjectId);
    if (c) c.count += 1;
    else out.push({ id: it.subjectId, name: it.subject, count: 1 });
  }
  return out;
}

export const REVIEW_LIST_CAP = 300;

/** What a row shows of a stem (on one line, where at most about 120 characters fit): at most this
 *  many UTF-16 units, so a row costs the page what a line shows whatever the stem's length. */
export const ROW_STEM_UNITS = 160;

/** Where the formula holding offset `at` of `text` begins ("$...$", "$$...$$" with a closing run
 *  as long as the opening one, "\(...\)", "\[...\]"; an escaped character and a code span
 *  open none), or -1 when `at` is in no formula. */
export function formulaHolding(text: string, at: number): number {
  let i = 0;
  while (i < text.length && i < at) {
    const c = text[i];
    if (c === "\\" && (text[i + 1] === "(" || text[i + 1] === "[")) {
      const close = text.indexOf(text[i + 1] === "(" ? "\\)" : "\\]", i + 2);
      if (close < 0) return -1;
      if (at < close + 2) return i;
      i = close + 2;
    } else if (c === "\\") {
      i += 2;
    } else if (c === "`" || c === "$") {
      let run = i;
      while (text[run] === c) run++;
      const opener = text.slice(i, run);
      // The closing run: the same characters, exactly as many.
      let close = run;
      for (;;) {
        close = text.indexOf(opener, close);
        if (close < 0) break;
        let end = close + opener.length;
        if (text[close - 1] !== c && text[end] !== c && (c === "`" || text[close - 1] !== "\\")) break;
        while (text[end] === c) end++;
        close = end;
      }
      if (close < 0) {
        i = run;
        continue;
      }
      if (c === "$" && at < close + opener.length) return i;
      i = close + opener.length;
    } else i++;
  }
  return -1;
}

/** A stem as its row shows it: cut after ROW_STEM_UNITS units (never inside a character nor a
 *  formula, which would show its source) with "…" after it. */
export function rowStem(stem: string): string {
  if (stem.length <= ROW_STEM_UNITS) return stem;
  let cut = ROW_STEM_UNITS;
  const code = stem.charCodeAt(cut - 1);
  if (code >= 0xd800 && code <= 0xdbff) cut--;
  const formula = formulaHolding(stem, cut);
  if (formula >= 0) cut = formula;
  return `${stem.slice(0, cut).trimEnd()}…`;
}

/** A stem's opening words for naming its row where the row is not rendered: formulas as "…",
 *  Markdown's marks left out, at most 80 characters. */
export function stemWords(stem: string): string {
  const plain = stem
    .replace(/\$\$[\s\S]*?\$\$|\$[^$\n]*\$|\\\([\s\S]*?\\\)|\\\[[\s\S]*?\\\]/g, "…")
    .replace(/[*_`#>|]+/g, "")
    .replace(/\s+/g, " ")
    .trim();
  return plain.length > 80 ? `${plain.slice(0, 79)}…` : plain || "Question";
}

export function practiceLabel(n: number, subject: string | null): string {
  return `Practice ${plural(n, "bookmark")}${subject ? ` in ${subject}` : ""}`;
}

export interface MistakeGroup {
  topicId: string;
  subjectId: string;
  subjectName: string;
  name: string;
  count: number;
  mastery: number;
  answered: number;
  tone: Tone;
}

interface TopicStatsSource {
  id: string;
  topicStats?: Record<string, { answered?: number; mastery?: number }>;
}

/** The chosen subject's mistakes by topic, sorted by subject name, then name. */
export function mistakeGroups(items: readonly ReviewItem[], subject: string | null, subjects: readonly TopicStatsSource[]): MistakeGroup[] {
  const groups: MistakeGroup[] = [];
  for (const it of items) {
    if (subject && it.subjectId !== subject) continue;
    const g = groups.find((x) => x.topicId === it.topicId);
    if (g) {
      g.count += 1;
      continue;
    }
    const st = subjects.find((s) => s.id === it.subjectId)?.topicStats?.[it.topicId];
    const mastery = st?.mastery ?? 0;
    const answered = st?.answered ?? 0;
    groups.push({
      topicId: it.topicId,
      subjectId: it.subjectId,
      subjectName: it.subject,
      name: subject ? it.topic : `${it.subject} · ${it.topic}`,
      count: 1,
      mastery,
      answered,
      tone: toneOf(mastery, answered > 0),
    });
  }
  const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  return groups.sort((a, b) => cmp(a.subjectName, b.subjectName) || cmp(a.name, b.name));
}

export const MISTAKE_LENGTHS = [5, 10, 20, 30, 50];

/** The length chips for a pool: the fixed ones, or the pool alone below 5. */
export const lengthChips = (pool: number) => (pool < 5 ? [pool] : MISTAKE_LENGTHS);

/** The first length: the whole scope below 5 questions, else the largest chip not above min(20, scope). */
export function initialLength(scope: number): number {
  if (scope < 5) return scope;
  const fit = MISTAKE_LENGTHS.filter((n) => n <= Math.min(20, scope));
  return fit[fit.length - 1];
}

export function mistakesLength(chip: number | "custom", custom: number, pool: number): number {
  const cap = Math.min(pool, 200);
  if (chip === "custom") return clamp(custom, Math.min(5, cap), cap);
  return Math.min(chip, pool);
}

/** Fifty seconds a question, at least a minute. */
export const estimate = (n: number) => `${Math.max(1, Math.round((Math.max(1, n) * 50) / 60))}m`;
