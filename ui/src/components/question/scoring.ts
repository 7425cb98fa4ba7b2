// Scoring and state rules of one question, shared by the quiz, the results review and the own
// practice test: the same picks always give the same points, tags and verdict everywhere.

export type QuestionType = "single" | "select_n" | "sata";
export type OptionState = "idle" | "picked" | "correct" | "wrong" | "missed" | "dim";
export type VerdictTone = "good" | "mid" | "bad";

export interface QuestionScore {
  earned: number;
  possible: number;
  fullMarks: boolean;
}

/** Any other text counts as a single-answer question. */
export function questionType(type: unknown): QuestionType {
  return type === "select_n" || type === "sata" ? type : "single";
}

export const isMulti = (type: string) => type === "select_n" || type === "sata";

/** Points of one answer (distinct ids; picks outside the options count as wrong). */
export function scoreQuestion(type: string, correctIds: readonly string[], selectedIds: readonly string[], selectCount?: number | null): QuestionScore {
  const keys = new Set(correctIds);
  const picked = new Set(selectedIds);
  let right = 0;
  let wrong = 0;
  for (const id of picked) {
    if (keys.has(id)) right += 1;
    else wrong += 1;
  }
  if (type === "sata") {
    const possible = keys.size;
    const earned = Math.max(0, right - wrong);
    return { earned, possible, fullMarks: possible > 0 && earned === possible };
  }
  if (type === "select_n") {
    const possible = selectCount ?? keys.size;
    const earned = Math.min(right, possible);
    return { earned, possible, fullMarks: possible > 0 && earned === possible };
  }
  const full = picked.size === 1 && right === 1;
  return { earned: full ? 1 : 0, possible: 1, fullMarks: full };
}

/** The tag an option shows once its question is revealed, or null for none. */
export function optionScore(type: string, isKey: boolean, picked: boolean): string | null {
  if (type !== "select_n" && type !== "sata") {
    if (isKey && picked) return "+1";
    return picked ? "+0" : null;
  }
  if (picked) return isKey ? "+1" : type === "sata" ? "\u22121" : "+0";
  return isKey ? "missed" : null;
}

/** Green for a gain or a missed key (which tells what was right), red otherwise. */
export function scoreTagTone(score: string): "good" | "bad" {
  return (score.startsWith("+") && score !== "+0") || score === "missed" ? "good" : "bad";
}

export function verdictText(earned: number, possible: number, fullMarks: boolean): string {
  void possible;
  if (fullMarks) return "Correct.";
  return earned > 0 ? "Partly right." : "Not quite.";
}

export function verdictTone(score: QuestionScore): VerdictTone {
  if (score.fullMarks) return "good";
  return score.earned > 0 ? "mid" : "bad";
}

/** The state of an option after its question is revealed. */
export function revealedState(type: string, isKey: boolean, picked: boolean): OptionState {
  if (picked && isKey) return "correct";
  if (isKey) return isMulti(type) ? "missed" : "correct";
  return picked ? "wrong" : "dim";
}

/** How many options may be picked at once. */
export function pickLimit(type: string, selectCount: number | null | undefined, optionCount: number): number {
  if (type === "select_n") return selectCount ?? optionCount;
  if (type === "sata") return optionCount;
  return 1;
}

/**
 * The picks after choosing `id`: single replaces; multi toggles, adding only below the limit.
 * Answers the same array when nothing changes.
 */
export function togglePick(picks: readonly string[], id: string, type: string, limit: number): readonly string[] {
  if (!isMulti(type)) return picks.length === 1 && picks[0] === id ? picks : [id];
  if (picks.includes(id)) return picks.filter((p) => p !== id);
  if (picks.length >= limit) return picks;
  return [...picks, id];
}
