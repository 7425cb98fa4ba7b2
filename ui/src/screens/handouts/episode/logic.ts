// The narrated episode's pure rules: cue reading, clocks, chapters, reveal times of worked problems
// and quick checks, and where "Play from here" starts.

import { two } from "../../../components/format";

export interface Cue {
  /** Seconds from the start of the episode. */
  t: number;
  /** The document block read at that moment. */
  block: string;
}

/** The player status as the native side streams it. */
export interface EpisodeStatus {
  handoutId: string | null;
  loaded: boolean;
  playing: boolean;
  positionMs: number;
  durationMs: number;
  rate: number | null;
  ended: boolean;
  naturalEnd: boolean;
  error: string | null;
  block: string | null;
}

/** What the reader tells the player about its document, in document order. */
export interface EpisodeBlock {
  id: string;
  /** "heading", "worked", "check" or any other block kind. */
  kind: string;
  /** Heading level (2, 3, ...) for headings. */
  level?: number;
  /** Plain text of a heading (U+FFFC stands for an inline object). */
  text?: string;
}

export interface Chapter {
  blockId: string;
  title: string;
  ms: number;
}

export const SPEEDS = [0.75, 1, 1.25, 1.5, 1.75, 2] as const;
export const SKIP_MS = 15_000;
/** A forward step no larger than this while playing counts as listening, not seeking. */
export const CONTINUOUS_STEP_MS = 2_000;

/** Cues with a numeric t and a text block, in time order (equal times keep their order). */
export function readCues(sheet: unknown): Cue[] {
  const list = (sheet as { cues?: unknown } | null)?.cues;
  if (!Array.isArray(list)) return [];
  const cues: Cue[] = [];
  for (const c of list) {
    if (c && typeof c === "object" && typeof c.t === "number" && Number.isFinite(c.t) && typeof c.block === "string") {
      cues.push({ t: c.t, block: c.block });
    }
  }
  return cues.map((c, i) => ({ c, i })).sort((a, b) => a.c.t - b.c.t || a.i - b.i).map(({ c }) => c);
}

export const cueMs = (cue: Cue) => Math.round(cue.t * 1000);

/** "12 min": at least one minute, rounded. */
export function minutesText(ms: number): string {
  return `${Math.max(1, Math.round(ms / 60_000))} min`;
}

/** "3:07": minutes and two-digit seconds. */
export function clockText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}

/** The speed button that shows `rate` (within 0.01), if any. */
export function speedFor(rate: number | null | undefined): number | null {
  if (rate == null) return null;
  return SPEEDS.find((s) => Math.abs(s - rate) < 0.01) ?? null;
}

/**
 * The cue to start from for a block: among cues whose block comes at or after `blockIndex` in the
 * document, the one whose block comes first, and the earliest of that block's cues.
 */
export function firstCueFrom(cues: Cue[], blocks: EpisodeBlock[], blockIndex: number): Cue | null {
  const position = new Map(blocks.map((b, i) => [b.id, i]));
  let best: Cue | null = null;
  let bestPos = Infinity;
  for (const cue of cues) {
    const pos = position.get(cue.block);
    if (pos === undefined || pos < blockIndex) continue;
    if (pos < bestPos || (pos === bestPos && best !== null && cue.t < best.t)) {
      best = cue;
      bestPos = pos;
    }
  }
  return best;
}

/**
 * When the narration reaches the answer of each worked problem and quick check: the second cue of
 * a block with at least two, else the next cue of another block after its only cue.
 */
export function revealTimes(cues: Cue[], blocks: EpisodeBlock[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const block of blocks) {
    if (block.kind !== "worked" && block.kind !== "check") continue;
    const own = cues.filter((c) => c.block === block.id);
    if (own.length >= 2) {
      out.set(block.id, cueMs(own[1]));
    } else if (own.length === 1) {
      const at = cues.indexOf(own[0]);
      const next = cues.slice(at + 1).find((c) => c.block !== block.id);
      if (next) out.set(block.id, cueMs(next));
    }
  }
  return out;
}

/** Chapters: the level-2 headings (level 3 when there are none) that a cue reaches. */
export function episodeChapters(blocks: EpisodeBlock[], cues: Cue[]): Chapter[] {
  const level = blocks.some((b) => b.kind === "heading" && b.level === 2) ? 2 : 3;
  const chapters: Chapter[] = [];
  blocks.forEach((b, i) => {
    if (b.kind !== "heading" || b.level !== level) return;
    const title = (b.text ?? "").replaceAll("\uFFFC", "…").trim();
    if (!title) return;
    const cue = firstCueFrom(cues, blocks, i);
    if (cue) chapters.push({ blockId: b.id, title, ms: cueMs(cue) });
  });
  return chapters;
}

/** The last chapter that has begun at `positionMs`. */
export function currentChapter(chapters: Chapter[], positionMs: number): Chapter | null {
  let current: Chapter | null = null;
  for (const c of chapters) if (c.ms <= positionMs) current = c;
  return current;
}

/**
 * The blocks whose answers open on this step: only a continuous step (playing, forward by at most
 * two seconds) that crossed a reveal time opens; `seen` collects every block reached, so each is
 * considered once per reader.
 */
export function blocksToOpen(
  reveal: Map<string, number>,
  seen: Set<string>,
  previousMs: number | null,
  positionMs: number,
  playing: boolean,
): string[] {
  const continuous =
    playing && previousMs !== null && positionMs >= previousMs && positionMs - previousMs <= CONTINUOUS_STEP_MS;
  const open: string[] = [];
  for (const [block, at] of reveal) {
    if (seen.has(block) || positionMs < at) continue;
    seen.add(block);
    if (continuous && previousMs !== null && previousMs < at) open.push(block);
  }
  return open;
}

const MESSAGES: Record<string, string> = {
  offline: "Connect to the internet to download this episode the first time. After that it plays offline.",
  no_audio: "This handout has no audio right now.",
  handout_gone: "This handout has no audio right now.",
};

/** The text of a load error. */
export function loadErrorText(code: string): string {
  return MESSAGES[code] ?? "Couldn't play this episode. Please try again.";
}

/** The text of a player error shown under the controls. */
export function statusErrorText(code: string | null): string | null {
  if (code === "device_lost") return "Paused: the audio output changed.";
  if (code === "no_device") return "No audio output was found.";
  return null;
}
