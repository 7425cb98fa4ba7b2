// Rich text's parse: GitHub-flavoured Markdown with dollar-delimited mathematics, made into an
// element tree (hast) with every formula typeset by KaTeX and the tree cut into slices. It holds no
// React and touches no page, so it runs off the page's thread (richtext.worker.ts) as well as on it;
// the page makes its elements from the tree (richtext.tsx). What a text may cost is bounded
// (bounds.ts, formulas.ts): whatever a bound leaves out shows as written.

import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified, type PluggableList } from "unified";
import { VFile } from "vfile";
import { boundCut, budgetOf, INLINE_SHARE, remarkBounds } from "./bounds";
import { CELL_COST } from "./text-budget";
import { safeHref } from "./links";

// ---------------------------------------------------------------- text preparation (pure)

/** "\[ … \]" becomes "$$ … $$" and "\( … \)" becomes "$ … $", outside code: in fenced code and code
 *  spans they stay as written (a pattern "/\[a-z\]/" in a code block is code). */
export function bracketsToDollars(text: string): string {
  if (!text.includes("\\")) return text;
  // "\[" and "$$" are as long: the code found once holds for both passes.
  const code = codeRanges(text);
  return pairUp(pairUp(text, "\\[", "\\]", "$$", code), "\\(", "\\)", "$", code);
}

/** Each `open` outside `code` and the first `close` outside it after that become `mark`, in one
 *  pass over the text. */
function pairUp(text: string, open: string, close: string, mark: string, code: [number, number][]): string {
  let out = "";
  let from = 0;
  let r = 0; // the first range of code that may hold what is looked for next
  const next = (needle: string, at: number) => {
    for (let i = text.indexOf(needle, at); i >= 0; i = text.indexOf(needle, i + 1)) {
      while (r < code.length && code[r][1] <= i) r++;
      if (r >= code.length || i + needle.length <= code[r][0]) return i;
    }
    return -1;
  };
  for (;;) {
    const start = next(open, from);
    const end = start < 0 ? -1 : next(close, start + open.length);
    if (end < 0) break;
    out += text.slice(from, start) + mark + text.slice(start + open.length, end) + mark;
    from = end + close.length;
  }
  return from === 0 ? text : out + text.slice(from);
}

/** Where the text holds code, in order: fenced code blocks, fences included (a fence line toggles
 *  them, as in `prepared`), and code spans (a run of backticks and the next run as long in the same
 *  paragraph). */
function codeRanges(text: string): [number, number][] {
  const ranges: [number, number][] = [];
  let fenced = -1; // where the open fenced block begins
  let paragraph = -1; // where the open paragraph begins
  const spans = (from: number, to: number) => {
    // The paragraph's runs of backticks, once, and for each length where its runs stand: a run
    // looks for its closer among the runs of its length after it, never over the text again (a
    // paragraph of escaped backticks, each looking to the paragraph's end, took seconds).
    const runs: { at: number; end: number }[] = [];
    const byLength = new Map<number, number[]>();
    for (let i = text.indexOf("`", from); i >= 0 && i < to; ) {
      let j = i;
      while (text[j] === "`") j++;
      const list = byLength.get(j - i) ?? [];
      if (list.length === 0) byLength.set(j - i, list);
      list.push(runs.length);
      runs.push({ at: i, end: j });
      i = text.indexOf("`", j);
    }
    const seen = new Map<number, number>(); // per length, how far its list was looked through
    const closer = (r: number, n: number) => {
      const list = byLength.get(n);
      if (!list) return -1;
      let p = seen.get(n) ?? 0;
      while (p < list.length && list[p] <= r) p++;
      seen.set(n, p);
      return p < list.length ? list[p] : -1;
    };
    for (let r = 0; r < runs.length; ) {
      const { at: i, end: j } = runs[r];
      // A backslash before a run escapes its first backtick.
      let backslashes = 0;
      while (i - backslashes - 1 >= from && text[i - backslashes - 1] === "\\") backslashes++;
      const k = backslashes % 2 === 1 ? i + 1 : i;
      const c = j > k ? closer(r, j - k) : -1;
      if (c >= 0) {
        ranges.push([k, runs[c].end]);
        r = c + 1;
      } else r++;
    }
  };
  let at = 0;
  for (const line of text.split("\n")) {
    const end = at + line.length;
    if (FENCE.test(line)) {
      if (paragraph >= 0) spans(paragraph, at);
      paragraph = -1;
      if (fenced < 0) fenced = at;
      else {
        ranges.push([fenced, end]);
        fenced = -1;
      }
    } else if (fenced < 0) {
      if (line.trim() === "") {
        if (paragraph >= 0) spans(paragraph, at);
        paragraph = -1;
      } else if (paragraph < 0) paragraph = at;
    }
    at = end + 1;
  }
  if (fenced >= 0) ranges.push([fenced, text.length]);
  else if (paragraph >= 0) spans(paragraph, text.length);
  return ranges;
}

const FENCE = /^\s*(```|~~~)/;
const ONE_LINE_DISPLAY = /^ {0,3}\$\$(.+)\$\$\s*$/;

/** The text as the parser reads it, line by line, with the line of `text` that each comes from
 *  (the delimiters never change where lines end). */
function prepared(text: string, inline: boolean): { lines: string[]; from: number[] } {
  const source = bracketsToDollars(text).split("\n");
  if (inline) return { lines: source.map(escapeBlockMarker), from: source.map((_, i) => i) };
  const lines: string[] = [];
  const from: number[] = [];
  const put = (line: string, i: number) => {
    lines.push(line);
    from.push(i);
  };
  let fenced = false;
  for (let i = 0; i < source.length; i++) {
    const line = source[i];
    if (FENCE.test(line)) {
      fenced = !fenced;
      put(line, i);
      continue;
    }
    const m = fenced ? null : ONE_LINE_DISPLAY.exec(line);
    if (!m) {
      put(line, i);
      continue;
    }
    if (lines.length > 0 && lines[lines.length - 1].trim() !== "") put("", i);
    put("$$", i);
    put(m[1].trim(), i);
    put("$$", i);
    if (i + 1 < source.length && source[i + 1].trim() !== "") put("", i + 1);
  }
  return { lines, from };
}

/** Block mode: a one-line display formula stands as its own block, outside fenced code. */
export function prepareBlock(text: string): string {
  return prepared(text, false).lines.join("\n");
}

/** Inline mode: line starts that Markdown would read as a block marker show as text. */
export function prepareInline(text: string): string {
  return prepared(text, true).lines.join("\n");
}

function escapeBlockMarker(line: string): string {
  let m = /^( {0,3})(\d{1,9})([.)])(\s.*)$/.exec(line);
  if (m) return `${m[1]}${m[2]}\\${m[3]}${m[4]}`;
  m = /^( {0,3})([-*+#>])(\s.*)?$/.exec(line);
  if (m) return `${m[1]}\\${m[2]}${m[3] ?? ""}`;
  m = /^( {0,3})(={3,}|-{3,})(.*)$/.exec(line);
  if (m) return `${m[1]}\\${m[2]}${m[3]}`;
  return line;
}

/** The Markdown to parse (the text as the parser reads it, up to the first line past what its
 *  parse may cost) and the rest of the text, from that line on, as written. */
export function boundText(text: string, inline = false): { markdown: string; rest: string } {
  const { lines, from } = prepared(text, inline);
  const markdown = lines.join("\n");
  const cut = boundCut(markdown, inline ? INLINE_SHARE : 1);
  if (cut < 0) return { markdown, rest: "" };
  // The line of the text the cut falls in, and the first prepared line made from it.
  let k = 0;
  for (let i = markdown.indexOf("\n"); i >= 0 && i < cut; i = markdown.indexOf("\n", i + 1)) k++;
  const line = from[k];
  while (k > 0 && from[k - 1] === line) k--;
  let at = 0;
  for (let n = 0; n < line; n++) at = text.indexOf("\n", at) + 1;
  return { markdown: lines.slice(0, k).join("\n"), rest: text.slice(at) };
}

/** Every \text{…} group holding "·" is split at the dots into groups joined by \cdot. */
export function splitTextDots(tex: string): string {
  if (!tex.includes("·")) return tex;
  let out = "";
  let i = 0;
  while (i < tex.length) {
    const at = tex.indexOf("\\text", i);
    if (at < 0) break;
    let j = at + 5;
    while (j < tex.length && tex[j] === " ") j++;
    // \textbf and friends are other commands: only the plain \text group is split.
    if (tex[j] !== "{") {
      out += tex.slice(i, j);
      i = j;
      continue;
    }
    let depth = 0;
    let k = j;
    for (; k < tex.length; k++) {
      if (tex[k] === "\\") {
        k++;
        continue;
      }
      if (tex[k] === "{") depth++;
      else if (tex[k] === "}" && --depth === 0) break;
    }
    if (k >= tex.length) break;
    const content = tex.slice(j + 1, k);
    out += tex.slice(i, at);
    out += content.includes("·")
      ? content
          .split("·")
          .map((part) => `\\text{${part}}`)
          .join("\\cdot ")
      : tex.slice(at, k + 1);
    i = k + 1;
  }
  return out + tex.slice(i);
}

// ---------------------------------------------------------------- plugins

export interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  properties?: Record<string, unknown> & { className?: unknown };
  children?: HastNode[];
  data?: { kids?: HastNode[] };
}

export function classes(node: HastNode): string[] {
  const c = node.properties?.className;
  return Array.isArray(c) ? c.map(String) : typeof c === "string" ? c.split(/\s+/) : [];
}

/** The formula an element stands for: inline math code, or a preformatted block of math (a "$$"
 *  block or a "math" code block; the \text groups of "$" and "$$" formulas are rewritten). */
function formulaOf(node: HastNode): { tex: string; display: boolean } | null {
  if (node.tagName === "code" && classes(node).includes("math-inline")) return { tex: splitTextDots(textOf(node)), display: false };
  if (node.tagName !== "pre") return null;
  const code = node.children?.find((c) => c.type === "element");
  if (code?.tagName !== "code" || !classes(code).includes("language-math")) return null;
  const tex = textOf(code);
  return { tex: classes(code).includes("math-display") ? splitTextDots(tex) : tex, display: true };
}

/** Readies every formula, in order: within what the text's allowance has left after its parse and
 *  tables it is typeset (its markup goes to a formula element); past it, it shows as its source. */
function rehypeFormulas({ share = 1 }: { share?: number } = {}) {
  return (tree: HastNode, file: { data: Record<string, unknown> }) => {
    const budget = budgetOf(file, share);
    const visit = (parent: HastNode) => {
      const kids = parent.children ?? [];
      for (let i = 0; i < kids.length; i++) {
        const node = kids[i];
        if (node.type !== "element") continue;
        const formula = formulaOf(node);
        if (!formula) visit(node);
        else {
          const made = budget.formula(formula.tex, formula.display, ERROR_COLOR);
          kids[i] = made === null ? source(formula.tex, formula.display) : { type: "element", tagName: FORMULA, properties: { tex: formula.tex, display: formula.display, ...made }, children: [] };
        }
      }
    };
    visit(tree);
  };
}

export const FORMULA = "vexa-formula";
export const ERROR_COLOR = "var(--red)";

export function source(tex: string, display: boolean): HastNode {
  const code = { type: "element", tagName: "code", properties: { className: ["md-math-source"] }, children: [{ type: "text", value: tex }] };
  return display ? { type: "element", tagName: "pre", properties: {}, children: [code] } : code;
}

// ---------------------------------------------------------------- slices

// A long text shows its first screen at once and the rest in slices, each rendered in a task of its
// own, so the page answers while it fills in (an ordinary 30 x 150 table, or 200 formulas, costs
// the page about a second). The parsed tree is cut into slices of about SLICE_COST each, in order:
// at its top level, and inside a table too long for one slice between its rows, inside a list
// between its items, inside a paragraph before each formula that costs more than a slice (a
// paragraph of 60 formulas of one-letter sums, one a line, came in one slice of 40,000 elements:
// 1.6 s to the first screen and a task of 0.9 s; in slices, 0.8 s and 0.16 s). Each slice is an element that renders its content once the slices before it
// are shown; the text's container is busy (aria-busy) until the last one is.

/** What a slice may cost the page (text-budget.ts's units), the first screen too. The real window
 *  makes and lays out a formula's elements at two to three times the cost Chromium does: at 60,000
 *  a slice of a long reply's table of formulas took it 200 to 500 ms on two busy cores (load 16 on
 *  8), and a conversation of two such replies stopped answering for up to 1.6 s while it filled in;
 *  at this cost a slice takes it 20 to 120 ms. */
export const SLICE_COST = 15_000;
/** What the rows of a table given in one slice may cost: each slice of them makes Chromium lay out
 *  the whole table again (about 0.2 s for a 30 x 150 table on two busy cores, however few rows
 *  came), so they come in fewer, larger slices; the real window lays out only the rows added, while
 *  the widths of the columns hold, and takes a slice of a table of formulas at most about 0.15 s. */
const TABLE_SLICE_COST = 2 * SLICE_COST;
/** What an element other than a cell or a formula costs, and a character of text, about. */
const ELEMENT_PAGE_COST = 40;
const CHARACTER_COST = 1;
export const SLICE = "vexa-slice";

/** What a node costs the page, about. */
function pageCost(node: HastNode, costs: Map<HastNode, number>): number {
  let cost = costs.get(node);
  if (cost !== undefined) return cost;
  if (node.type === "text") cost = CHARACTER_COST * (node.value?.length ?? 0);
  else if (node.tagName === FORMULA) cost = Number(node.properties?.cost ?? 0);
  else {
    cost = node.tagName === "td" || node.tagName === "th" ? CELL_COST : ELEMENT_PAGE_COST;
    for (const child of node.children ?? []) cost += pageCost(child, costs);
  }
  costs.set(node, cost);
  return cost;
}

/** A rehype plugin: cuts the tree into slices and puts their count in `out`. */
function rehypeSlices({ out }: { out: { slices: number; costs: number[] } }) {
  return (tree: HastNode) => {
    const costs = new Map<HastNode, number>();
    let slice = 0; // the slice being filled
    let filled = 0; // what it holds
    const take = (cost: number, most: number) => {
      if (filled > 0 && filled + cost > most) {
        out.costs.push(filled);
        slice++;
        filled = 0;
      }
      filled += cost;
      return slice;
    };
    const wrap = (index: number): HastNode => ({ type: "element", tagName: SLICE, properties: { index }, children: [] });
    // What of an element goes with the slice it begins in: a paragraph's words and formulas up to
    // its first costly formula; a table's or a list's first row or item comes on its own account.
    const head = (node: HastNode) => {
      let cost = ELEMENT_PAGE_COST;
      if (node.tagName === "p") for (const child of node.children ?? []) {
        const each = pageCost(child, costs);
        if (each > SLICE_COST) break;
        cost += each;
      }
      return cost;
    };
    const group = (parent: HastNode, rows: boolean) => {
      const grouped: HastNode[] = [];
      let open: HastNode | null = null;
      const most = parent.tagName === "tbody" ? TABLE_SLICE_COST : SLICE_COST;
      // The page lays out a whole paragraph again each time a slice adds to it: a paragraph is
      // cut only before each formula that costs more than a slice, and what follows one comes
      // with it.
      const paragraph = parent.tagName === "p";
      let heading = paragraph;
      for (const child of parent.children ?? []) {
        // Between rows and items, white space is no content.
        if (rows && child.type === "text" && !child.value?.trim()) continue;
        const cost = pageCost(child, costs);
        const inner = cost > SLICE_COST ? unitsOf(child, costs) : null;
        if (paragraph && cost > SLICE_COST) heading = false;
        const index = heading ? slice : paragraph ? take(cost, cost > SLICE_COST ? 0 : Infinity) : take(inner ? head(child) : cost, most);
        if (!open || open.properties?.index !== index) grouped.push((open = wrap(index)));
        open.children!.push(child);
        if (inner) {
          group(inner, inner.tagName !== "p");
          open = null;
        }
      }
      parent.children = grouped;
    };
    group(tree, false);
    out.costs.push(filled);
    out.slices = slice + 1;
  };
}

/** The element of `node` whose children may go to different slices: a table's body, a list, a
 *  paragraph that holds a formula costing more than a slice. */
function unitsOf(node: HastNode, costs: Map<HastNode, number>): HastNode | null {
  if (node.tagName === "ul" || node.tagName === "ol") return node;
  if (node.tagName === "p") return node.children?.some((child) => pageCost(child, costs) > SLICE_COST) ? node : null;
  if (node.tagName === "table") return node.children?.find((c) => c.tagName === "tbody") ?? null;
  return null;
}

export function textOf(node: unknown): string {
  const n = node as HastNode | undefined;
  if (!n) return "";
  if (n.type === "text") return n.value ?? "";
  return (n.children ?? []).map(textOf).join("");
}


// ---------------------------------------------------------------- the parse

/** A parsed text: its tree, whose top level (block mode) is its slices, and their count. A slice's
 *  content is kept in its `data.kids`, so the page makes its elements only once it is shown. */
export interface ParsedText {
  tree: HastNode;
  slices: number;
  /** What each slice costs the page, about. */
  costs: number[];
}

/** Links only ever point at the addresses the window opens; positions are dropped (the tree
 *  crosses to the page as it is). */
function rehypeTidy() {
  return (tree: HastNode) => {
    const stack = [tree];
    while (stack.length > 0) {
      const node = stack.pop()! as HastNode & { position?: unknown };
      delete node.position;
      const href = node.properties?.href;
      if (href !== undefined) node.properties!.href = safeHref(String(href ?? "")) ? String(href).trim() : "";
      for (const child of node.children ?? []) stack.push(child);
    }
  };
}

/** Each slice's content moves to its `data.kids`, inner slices (a long table's rows) included, and
 *  the slice is marked with a digest of it: a text that grows (a reply still streaming) parses to
 *  slices the page need not make again where their digest is unchanged. */
function detach(node: HastNode): void {
  for (const child of node.children ?? []) detach(child);
  if (node.tagName === SLICE) {
    node.data = { kids: node.children ?? [] };
    node.properties = { ...node.properties, digest: digest(JSON.stringify(node.data.kids)) };
    node.children = [];
  }
}

/** FNV-1a over the text's UTF-16 code units, as hex. */
function digest(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return (h >>> 0).toString(16);
}

/** Parses `text` (block or inline mode) into its tree: raw HTML left out, formulas typeset or
 *  shown as their source, the part past the parse's bound as written (block mode: a paragraph of
 *  its own at the end; inline: text), and in block mode cut into slices. */
export function parseRichText(text: string, inline = false): ParsedText {
  const { markdown, rest } = boundText(text, inline);
  const share = inline ? INLINE_SHARE : 1;
  const out = { slices: 1, costs: [] as number[] };
  const rehype: PluggableList = [[rehypeFormulas, { share }], rehypeTidy];
  if (!inline) rehype.push([rehypeRest, { rest }], [rehypeSlices, { out }]);
  const processor = unified()
    .use(remarkParse)
    .use([remarkGfm, remarkMath, [remarkBounds, { share }]] as PluggableList)
    .use(remarkRehype)
    .use(rehype);
  const file = new VFile(markdown);
  const tree = processor.runSync(processor.parse(file), file) as unknown as HastNode;
  if (inline && rest) tree.children!.push({ type: "text", value: rest });
  if (!inline) detach(tree);
  return { tree, slices: out.slices, costs: out.costs };
}

/** Block mode: what the parse left out, as written, after the rest, in parts the slices can take
 *  one by one. */
function rehypeRest({ rest }: { rest: string }) {
  return (tree: HastNode) => {
    for (const { text, last } of writtenParts(rest)) {
      tree.children!.push({ type: "element", tagName: "p", properties: { className: last ? ["md-rest"] : ["md-rest", "md-rest-part"] }, children: [{ type: "text", value: text }] });
    }
  };
}

/** What a part of a text shown as written holds at most: the page lays out a long one slowly
 *  ("table, 100 columns" as written, 21,000 short lines, took 0.4 s in one piece). */
const WRITTEN_PART = 4000;

/** A text to show as written, cut into parts at line ends (within an unbroken run, where it is
 *  wrapped anyway), each to show as a block of its own; `last` marks the text's last part. The
 *  line end a cut falls on goes (the next block begins on the next line), and blank lines begin
 *  the next part (a block ends no line with them). */
export function writtenParts(text: string): { text: string; last: boolean }[] {
  const parts: { text: string; last: boolean }[] = [];
  let at = 0;
  while (text.length - at > WRITTEN_PART) {
    // At the first line end of a run: the blank lines after it open the next block.
    let cut = text.lastIndexOf("\n", at + WRITTEN_PART);
    while (cut > at && text[cut - 1] === "\n") cut--;
    let next = cut + 1;
    if (cut <= at) {
      cut = at + WRITTEN_PART;
      if (/[\uDC00-\uDFFF]/.test(text[cut])) cut--;
      next = cut;
    }
    parts.push({ text: text.slice(at, cut), last: false });
    at = next;
  }
  if (text.length > 0) parts.push({ text: text.slice(at), last: true });
  return parts;
}
