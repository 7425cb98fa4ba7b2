// Small formatting and number rules shared by many screens.

/** A number as the screens show counts: thousands grouped, "1,240". */
export const grouped = (n: number) => n.toLocaleString("en-US");

/** At least two digits: "07", "12", "140" (question numbers, clock parts). */
export const two = (n: number) => String(n).padStart(2, "0");

/** A count and its noun: "1 card", "1,240 cards"; the plural adds an "s" unless given. */
export function plural(n: number, one: string, many = `${one}s`): string {
  return `${grouped(n)} ${n === 1 ? one : many}`;
}

/** `v` kept within lo..hi. */
export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** "A", "B", … "Z", "AA", "AB" (bijective base 26), or 1-based numbers for style "number". */
export function optionLabel(style: string | null | undefined, index: number): string {
  if (style === "number") return String(index + 1);
  let n = index + 1;
  let out = "";
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

const MODES: Record<string, string> = {
  practice: "Practice",
  random: "Random",
  mock: "Mock exam",
  mistakes: "Mistakes",
  guided: "Guided",
};

export function modeLabel(mode: string): string {
  return Object.hasOwn(MODES, mode) ? MODES[mode] : mode;
}

export function modeKicker(mode: string): string {
  const k = modeLabel(mode).toUpperCase();
  return k === "MOCK EXAM" ? "MOCK" : k;
}

export function selectInstruction(type: string, selectCount: number | null | undefined, keys: number): string | null {
  if (type === "sata") return "Select all that apply";
  if (type === "select_n") return `Select ${selectCount ?? keys}`;
  return null;
}

export function selectTarget(type: string, selectCount: number | null | undefined, keys: number): number {
  if (type === "single") return 1;
  if (type === "select_n") return selectCount ?? keys;
  return keys;
}

export type Tone = "none" | "bad" | "mid" | "good";

export function toneOf(share: number, started: boolean = share > 0): Tone {
  if (!started || share <= 0) return "none";
  if (share < 0.4) return "bad";
  if (share < 0.7) return "mid";
  return "good";
}

export function percentText(share: number): string {
  return `${Math.round(share * 100)}%`;
}

export function durationText(ms: number | null | undefined): string {
  if (ms == null || Number.isNaN(ms)) return "—";
  const s = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${two(sec)}s`;
  return `${sec}s`;
}

const ROMAN = ["I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"];

export function romanNumeral(index: number): string {
  return index >= 0 && index < ROMAN.length ? ROMAN[index] : String(index + 1);
}

function parseTime(isoText: string | null | undefined): number | null {
  if (!isoText) return null;
  const t = Date.parse(isoText);
  return Number.isNaN(t) ? null : t;
}

export function relativeTime(isoText: string | null | undefined, now: number | Date = Date.now()): string {
  const t = parseTime(isoText);
  if (t === null) return "";
  const s = Math.max(0, Math.round((Number(now) - t) / 1000));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86_400) return `${Math.floor(s / 3600)} h ago`;
  const days = Math.floor(s / 86_400);
  if (days === 1) return "yesterday";
  if (days < 30) return `${days} days ago`;
  return longDate(isoText);
}

// Made on first use: building a formatter loads its locale and time-zone data, work the first
// screen does not need before it paints.
let long: Intl.DateTimeFormat | undefined;

export function longDate(isoText: string | null | undefined): string {
  const t = parseTime(isoText);
  if (t === null) return "";
  long ??= new Intl.DateTimeFormat("en-PH", { timeZone: "Asia/Manila", year: "numeric", month: "long", day: "numeric" });
  return long.format(new Date(t));
}

/** 32-bit FNV-1a over UTF-16 code units, unsigned. */
export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}
