// Handout documents: text fields and their plain text, anchors and how they are found again in a
// newer version, pages, placed highlights and bookmark groups. Pure functions over the document
// of the "local/handout" reply; offsets are UTF-16 code units, as JavaScript strings count them.

export interface Span {
  k?: string;
  v?: unknown;
  display?: boolean;
  i?: boolean;
  b?: boolean;
  term?: boolean;
  href?: string;
}
export type Spans = Span[];
export interface Block {
  id?: string;
  h?: string;
  type?: string;
  [key: string]: unknown;
}
export interface HandoutDoc {
  blocks: Block[];
  hash?: string;
}

export interface Anchor {
  blockId: string;
  blockHash: string;
  path: string;
  start: number;
  end: number;
  quote: string;
  prefix: string;
  suffix: string;
}

export interface Sel {
  blockId: string;
  path: string;
  start: number;
  end: number;
}

export const OBJECT_REPLACEMENT = "\uFFFC";
const CONTEXT = 32;

const isSpans = (v: unknown): v is Spans => Array.isArray(v);
const arr = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The text fields of a block in field order: [path, spans]. */
export function fieldsOf(block: Block): [string, Spans][] {
  const out: [string, Spans][] = [];
  const direct = (key: string) => {
    if (isSpans(block[key])) out.push([key, block[key] as Spans]);
  };
  const list = (key: string) => arr(block[key]).forEach((x, i) => isSpans(x) && out.push([`${key}.${i}`, x]));
  switch (block.type) {
    case "header": direct("subtitle"); list("chips"); break;
    case "heading": case "para": direct("text"); break;
    case "nutshell": case "callout": list("paras"); break;
    case "list": case "seealso": list("items"); break;
    case "eqn": direct("purpose"); direct("note"); break;
    case "table":
      direct("caption");
      list("head");
      arr(block.rows).forEach((row, r) => arr(row).forEach((cell, c) => isSpans(cell) && out.push([`rows.${r}.${c}`, cell])));
      break;
    case "defs":
      arr(block.items).forEach((item, i) => {
        const o = item && typeof item === "object" ? (item as Record<string, unknown>) : null;
        if (o && isSpans(o.term)) out.push([`items.${i}.term`, o.term]);
        if (o && isSpans(o.def)) out.push([`items.${i}.def`, o.def]);
      });
      break;
    case "figure": direct("caption"); break;
    case "traps":
      arr(block.items).forEach((item, i) => {
        const o = item && typeof item === "object" ? (item as Record<string, unknown>) : null;
        if (o && isSpans(o.text)) out.push([`items.${i}`, o.text]);
      });
      break;
    case "quote": list("paras"); direct("cite"); break;
    case "worked": direct("problem"); list("steps"); direct("result"); break;
    case "check": direct("question"); list("answer"); break;
  }
  return out;
}

/** A span's text in the plain text: a formula is one U+FFFC. */
export function spanText(span: Span): string {
  if (!span || typeof span !== "object") return "";
  if (span.k === "math") return OBJECT_REPLACEMENT;
  return typeof span.v === "string" ? span.v : "";
}

export const plainText = (spans: Spans) => spans.map(spanText).join("");

export function fieldText(block: Block, path: string): string | null {
  const field = fieldsOf(block).find(([p]) => p === path);
  return field ? plainText(field[1]) : null;
}

export function makeAnchor(block: Block, path: string, start: number, end: number): Anchor | null {
  const t = fieldText(block, path);
  if (t === null) return null;
  const s = Math.max(0, Math.min(start, t.length));
  const e = Math.max(s, Math.min(end, t.length));
  if (e === s) return null;
  return {
    blockId: block.id ?? "",
    blockHash: block.h ?? "",
    path,
    start: s,
    end: e,
    quote: t.slice(s, e),
    prefix: t.slice(Math.max(0, s - CONTEXT), s),
    suffix: t.slice(e, e + CONTEXT),
  };
}

export type Placement = { status: "exact" | "moved"; block: Block; path: string; start: number; end: number } | { status: "detached" };

/** Finds an anchor again: the same block hash places it as stored; otherwise its quote is
 * searched in the block's fields (its own path first) and scored by prefix and suffix. */
export function reanchor(doc: HandoutDoc, anchor: Anchor, byId?: ReadonlyMap<string | undefined, Block>): Placement {
  const block = byId ? byId.get(anchor.blockId) : doc.blocks.find((b) => b.id === anchor.blockId);
  if (!block) return { status: "detached" };
  if (block.h === anchor.blockHash) return { status: "exact", block, path: anchor.path, start: anchor.start, end: anchor.end };
  // A synced mark may carry an empty quote: every position would match it, so it cannot be found.
  if (!anchor.quote) return { status: "detached" };
  const fields = fieldsOf(block);
  const ordered = [...fields.filter(([p]) => p === anchor.path), ...fields.filter(([p]) => p !== anchor.path)];
  let best: { score: number; path: string; at: number } | null = null;
  for (const [path, spans] of ordered) {
    const t = plainText(spans);
    for (let at = t.indexOf(anchor.quote); at >= 0; at = t.indexOf(anchor.quote, at + 1)) {
      let score = path === anchor.path ? 4 : 0;
      if (t.slice(Math.max(0, at - anchor.prefix.length), at) === anchor.prefix) score += 2;
      if (t.slice(at + anchor.quote.length, at + anchor.quote.length + anchor.suffix.length) === anchor.suffix) score += 1;
      if (!best || score > best.score) best = { score, path, at };
    }
  }
  if (!best) return { status: "detached" };
  return { status: "moved", block, path: best.path, start: best.at, end: best.at + anchor.quote.length };
}

export function pageStarts(doc: HandoutDoc): string[] {
  const blocks = doc.blocks;
  const starts: string[] = [];
  if (blocks.some((b) => b.type === "page")) {
    let open = true;
    for (const b of blocks) {
      if (b.type === "page") open = true;
      else if (open) {
        if (b.id) starts.push(b.id);
        open = false;
      }
    }
    return starts;
  }
  blocks.forEach((b, i) => {
    const startsPage = i === 0 || b.type === "section" || (b.type === "heading" && blocks[i - 1]?.type !== "section");
    if (startsPage && b.id) starts.push(b.id);
  });
  return starts;
}

export function pageOf(doc: HandoutDoc, starts: string[], blockId: string): string | null {
  const index = doc.blocks.findIndex((b) => b.id === blockId);
  if (index < 0) return null;
  const position = new Map(doc.blocks.map((b, i) => [b.id, i]));
  let found: string | null = null;
  for (const s of starts) {
    const p = position.get(s) ?? -1;
    if (p <= index) found = s;
  }
  if (found) return found;
  return starts.find((s) => (position.get(s) ?? -1) > index) ?? null;
}

const cleanLabel = (t: string) => t.replaceAll(OBJECT_REPLACEMENT, "…").trim();

export function pageLabel(doc: HandoutDoc, starts: string[], blockId: string): string | null {
  const from = doc.blocks.findIndex((b) => b.id === blockId);
  if (from < 0) return null;
  let end = from + 1;
  while (end < doc.blocks.length && !starts.includes(doc.blocks[end].id ?? "")) end++;
  const page = doc.blocks.slice(from, end);
  for (const b of page) {
    if (b.type !== "heading" || !isSpans(b.text)) continue;
    const label = cleanLabel(plainText(b.text));
    if (label) return label;
  }
  for (const b of page) {
    if (b.type === "section" && typeof b.label === "string" && b.label.trim()) return b.label.trim();
  }
  return null;
}

export interface Highlight {
  id: string;
  blockId: string;
  anchor: Anchor;
  color: number;
  note: string | null;
  createdAt: number;
}
export interface PlacedHighlight {
  mark: Highlight;
  sel: Sel | null;
  updated: boolean;
}

export function placeHighlights(doc: HandoutDoc, highlights: Highlight[]): PlacedHighlight[] {
  const position = new Map(doc.blocks.map((b, i) => [b.id, i]));
  // The first block of an id, as a search from the start finds it.
  const byId = new Map<string | undefined, Block>();
  for (const b of doc.blocks) if (!byId.has(b.id)) byId.set(b.id, b);
  const placed: PlacedHighlight[] = highlights.map((mark) => {
    const p = reanchor(doc, mark.anchor, byId);
    if (p.status === "detached") return { mark, sel: null, updated: false };
    return { mark, sel: { blockId: p.block.id ?? "", path: p.path, start: p.start, end: p.end }, updated: p.status === "moved" };
  });
  const found = placed.filter((p) => p.sel);
  found.sort((a, b) => (position.get(a.sel!.blockId) ?? 0) - (position.get(b.sel!.blockId) ?? 0) || a.sel!.start - b.sel!.start);
  const detached = placed.filter((p) => !p.sel).sort((a, b) => a.mark.createdAt - b.mark.createdAt);
  return [...found, ...detached];
}

export interface Bookmark {
  id: string;
  blockId: string;
  i: number | null;
  label: string | null;
  heading: string | null;
  contentVersion: number;
  createdAt: number;
}
export interface BookmarkGroup {
  pageStart: string;
  all: Bookmark[];
  mark: Bookmark;
}

export function groupBookmarks(doc: HandoutDoc, starts: string[], bookmarks: Bookmark[], contentVersion: number): BookmarkGroup[] {
  const groups = new Map<string, Bookmark[]>();
  for (const bm of bookmarks) {
    let blockId: string | undefined = doc.blocks.some((b) => b.id === bm.blockId) ? bm.blockId : undefined;
    if (!blockId) {
      if (bm.contentVersion > contentVersion || bm.i === null || doc.blocks.length === 0) continue;
      blockId = doc.blocks[Math.max(0, Math.min(bm.i, doc.blocks.length - 1))].id;
    }
    const page = blockId ? pageOf(doc, starts, blockId) : null;
    if (!page) continue;
    groups.set(page, [...(groups.get(page) ?? []), bm]);
  }
  const position = new Map(doc.blocks.map((b, i) => [b.id, i]));
  return [...groups.entries()]
    .sort(([a], [b]) => (position.get(a) ?? 0) - (position.get(b) ?? 0))
    .map(([pageStart, all]) => ({ pageStart, all, mark: all.reduce((x, y) => (y.createdAt > x.createdAt ? y : x)) }));
}

export function handoutHref(id: string, block?: string | null): string {
  return `/handouts/${id}` + (block ? `?block=${encodeURIComponent(block)}` : "");
}

const PALETTE = ["var(--gold)", "var(--accent)", "var(--info)", "var(--green)", "var(--red)", "var(--ink3)"];
export function subjectColour(position: number): string {
  const k = (((Math.trunc(position) - 1) % 6) + 6) % 6;
  return PALETTE[k];
}

export const HIGHLIGHT_COLOURS = [
  { name: "Yellow", rgb: "242 212 107" },
  { name: "Green", rgb: "159 211 160" },
  { name: "Blue", rgb: "158 195 236" },
  { name: "Pink", rgb: "240 168 184" },
];

export const isBlockParam = (v: string | null): v is string => !!v && /^[a-z0-9]{1,16}$/.test(v);
