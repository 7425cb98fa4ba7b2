// What a rich text may cost the page. Markdown lets a short text make the parser and the page work
// far out of proportion to its length: a container per ">" or "- " (a 30 KB card front of nested
// block quotes took the page to gigabytes and froze it for minutes), emphasis and brackets that the
// parser matches by looking back over the whole paragraph (quadratic in the marks of a paragraph),
// and table rows filled out to the header's width (an 8,000-unit card front made 2.67 million
// cells). So a text is bounded twice, and whatever a bound leaves out shows as written:
//  - before parsing, one cheap pass over the text as the parser will read it finds the first line
//    past a budget (containers around one line, the work of matching marks, the amount of syntax);
//    from there the rest is shown as plain text and never reaches the parser;
//  - after parsing, the tree itself is measured: links and emphasis nested past INLINE_DEPTH, and
//    table rows past the text's allowance (text-budget.ts), show as their source text.
// The costs quoted below are what the rich-text benchmark (bench/ui_rich_text_bench.mjs, its case
// named in quotes) measured in Chromium for the worst text of each kind at its bound, in the place
// where it cost most (a card side, a quiz question, ten options, a tutor reply of 64,000 units):
// time to the first frame and memory above the page at rest, on six cores of an idle machine,
// where the same run showed an ordinary 20 x 200 table in 0.7 s with 83 MB.
// Ordinary texts stay far below every bound and render whole (the tests hold a table of them).

import { TextBudget } from "./text-budget";

/** Containers (block quotes, list items, footnotes) around one line. Past it ("nested lists",
 *  4,000 list markers on one line, shown as written): 0.6 s, 78 MB. */
export const BLOCK_DEPTH = 32;
/** Links and emphasis inside each other, as parsed. The deepest the mark work lets through
 *  ("nested emphasis", ten options): 0.4 s, 39 MB. */
export const INLINE_DEPTH = 64;
/** The work of matching emphasis and brackets: the parser looks back over its paragraph for each
 *  closing mark, so a paragraph costs its marks times its length. Summed over the text's
 *  paragraphs. At the bound: "closing brackets" 0.2 s, 25 MB; "unclosed link titles" 0.3 s,
 *  32 MB; "mismatched marks" ("*a_ " repeated: no closer ever matches) 0.4 s, 38 MB. A long
 *  glossary paragraph of 200 bold terms does a tenth of that work. */
export const MARK_WORK = 16_000_000;
/** Syntax in one text, about what each costs the parser: a line counts 3, an item it begins (a
 *  list item, a footnote) or a heading's mark 4 more, a table's pipe 2 and any other character
 *  that may begin a construct 1. At the bound: "list lines" 0.8 s, 76 MB; "heading lines" 0.8 s,
 *  60 MB; "paragraph lines" 0.8 s, 71 MB; a 20 x 200 table fits. */
export const SYNTAX_BUDGET = 12_000;
/** Containers closed while others go on (a list item ending where the next begins, a nested
 *  list ending in its item): the parser moves all the events of the text so far each time. A
 *  line counts the items it begins (list items, footnotes) times the lines before it. At the
 *  bound ("items in items": 630 lines each beginning an item and a nested one) 1.0 s, 66 MB;
 *  "list in a quote" 0.7 s, 59 MB. A list of 300 items does a tenth of that work. */
export const CONTAINER_WORK = 400_000;
/** Inline texts (the options of a question, the stems of a list of questions) stand many to a
 *  screen: each has this share of a block text's budgets. An ordinary option comes nowhere near
 *  it either. Ten options at their share ("quiz options: mix") 0.3 s, 32 MB. */
export const INLINE_SHARE = 10;

/** Where the text first goes past its `share` of the budgets (always a line's start), or -1. */
export function boundCut(text: string, share = 1): number {
  return new Measure(text, share).cut();
}

// ---------------------------------------------------------------- lines and paragraphs

// Marks are matched within a paragraph only, so their work is measured per stretch of lines that
// surely holds the whole paragraph it starts: a stretch ends only where the parser surely ends a
// paragraph (a blank line, a heading, a fence, a rule, a list item or a blank block-quote line that
// is not indented as far as continuation text, each row of a table) and fenced code is not
// measured at all. A stretch may hold more than a paragraph, never less: its measure never falls
// short of the parser's work.

const LIST_ITEM = /^(?:[-+*]|1[.)])[ \t]+\S/;
const ORDERED_ITEM = /^( {0,3})\d{1,9}([.)])[ \t]+\S/;
const HEADING = /^#{1,6}(?:[ \t]|$)/;
const TABLE_ROW = /^( {0,3})\|/;
const FENCE = /^(`{3,}|~{3,})(.*)$/;

/** Characters that may begin a construct or part of one, each counting 1 toward SYNTAX_BUDGET;
 *  a line counts LINE_SYNTAX, an item or a heading's mark ITEM_SYNTAX and a pipe PIPE_SYNTAX. */
const SYNTAX = new Set([..."!&*<[\\]_`~$()"]);
const LINE_SYNTAX = 3;
const ITEM_SYNTAX = 4;
const PIPE_SYNTAX = 2;

class Measure {
  private readonly lines: { at: number; end: number; next: number }[];
  private syntax = 0; // syntax counted so far
  private containers = 0; // container work so far
  private work = 0; // mark work of the stretches closed so far
  private stretch = -1; // where the open stretch begins; -1 when none is open
  private column = 0; // the column of its first line's text
  private units = 0; // marks in it so far
  private end = 0; // where its last line ends
  // The stretch's first line when it is a numbered item: a numbered item other than 1 interrupts
  // no paragraph, unless it follows an item of its list (same delimiter, not indented past it).
  private sibling: RegExpExecArray | null = null;

  constructor(
    private readonly text: string,
    private readonly share: number,
  ) {
    this.lines = splitLines(text);
  }

  cut(): number {
    const { text, lines } = this;
    let table = -1; // the indentation of the table's rows while in a table
    let fence: string | null = null; // the opening fence while in fenced code
    // A fence in the first column opens code wherever it stands, unless the text may hold an HTML
    // or formula block, in which such a line may be content.
    const fences = !/^ {0,3}(?:<|\$\$)/m.test(text);
    for (let k = 0; k < lines.length; k++) {
      const { at, end } = lines[k];
      const line = text.slice(at, end);
      if (fence !== null) {
        if (this.spend(LINE_SYNTAX)) return at;
        if (closesFence(line, fence)) fence = null;
        continue;
      }
      const { depth, items } = containersOf(line);
      const heading = HEADING.test(line.trimStart()) ? ITEM_SYNTAX : 0;
      if (this.spend(LINE_SYNTAX + ITEM_SYNTAX * items + heading + syntaxIn(line))) return at;
      if (depth > BLOCK_DEPTH) return at;
      this.containers += items * k;
      if (this.containers > CONTAINER_WORK / this.share) return at;
      const opening = fences ? FENCE.exec(line) : null;
      if (opening && !(opening[1][0] === "`" && opening[2].includes("`"))) {
        this.close();
        fence = opening[1];
        table = -1;
        continue;
      }
      if (table >= 0) {
        const row = TABLE_ROW.exec(line);
        if (row && row[1].length >= table && row[1].length <= table + 3) {
          if (this.single(at, end)) return at;
          continue;
        }
        table = -1;
      }
      if (isBlank(line)) {
        this.close();
        continue;
      }
      const ordered = ORDERED_ITEM.exec(line);
      const open = this.stretch >= 0;
      if (open && (interrupts(line, this.column) || (ordered !== null && this.sibling !== null && ordered[2] === this.sibling[2] && ordered[1].length <= this.sibling[1].length))) {
        this.close();
      }
      const fresh = this.stretch < 0;
      if (fresh && k + 1 < lines.length && tableStart(line, text.slice(lines[k + 1].at, lines[k + 1].end))) {
        table = TABLE_ROW.exec(line)![1].length;
      }
      if (table >= 0 || (fresh && HEADING.test(line.trimStart()) && indentOf(line).column < 4)) {
        // A heading and each row of a table are measured on their own.
        if (this.single(at, end)) return at;
        continue;
      }
      if (fresh) {
        this.stretch = at;
        this.column = textColumn(line);
        this.sibling = ordered;
        this.units = 0;
      }
      this.units += unitsIn(text, at, end);
      this.end = end;
      if (this.work + this.units * (end - this.stretch) > MARK_WORK / this.share) return at;
    }
    return -1;
  }

  /** Counts syntax; true when the text went past its budget. */
  private spend(n: number): boolean {
    this.syntax += n;
    return this.syntax > SYNTAX_BUDGET / this.share;
  }

  /** Closes the open stretch, if any. */
  private close(): void {
    if (this.stretch >= 0) this.work += this.units * (this.end - this.stretch);
    this.stretch = -1;
    this.units = 0;
    this.sibling = null;
  }

  /** Measures one line on its own (a heading, a table row); true when past the budget. */
  private single(at: number, end: number): boolean {
    this.close();
    this.work += unitsIn(this.text, at, end) * (end - at);
    return this.work > MARK_WORK / this.share;
  }
}

/** The lines as the parser ends them: at "\r\n", "\n" or a lone "\r". */
function splitLines(text: string): { at: number; end: number; next: number }[] {
  const lines = [];
  for (let at = 0; at < text.length; ) {
    let end = at;
    while (end < text.length && text[end] !== "\n" && text[end] !== "\r") end++;
    const next = text[end] === "\r" && text[end + 1] === "\n" ? end + 2 : end + 1;
    lines.push({ at, end, next });
    at = next;
  }
  return lines;
}

function syntaxIn(line: string): number {
  let n = 0;
  for (let i = 0; i < line.length; i++) {
    if (line[i] === "|") n += PIPE_SYNTAX;
    else if (SYNTAX.has(line[i])) n++;
  }
  return n;
}

/** The white space that begins `line` from `i`: where it ends and the column reached (tabs stop
 *  every four columns). */
function indentOf(line: string, i = 0, column = 0): { i: number; column: number } {
  for (; i < line.length; i++) {
    if (line[i] === " ") column++;
    else if (line[i] === "\t") column += 4 - (column % 4);
    else break;
  }
  return { i, column };
}

/** The column where a line's text begins, after its block-quote and list markers. */
function textColumn(line: string): number {
  let { i, column } = indentOf(line);
  for (;;) {
    const end = markerEnd(line, i);
    if (end < 0) return column;
    column += end - i;
    ({ i, column } = indentOf(line, end, column));
  }
}

/** Whether a line ends the paragraph whose first line's text begins at `column`: it starts a
 *  list item (a bullet, or 1 and a delimiter, with text), a heading, a fence or a rule, or is
 *  blank after its block-quote markers, and it is not indented four columns past that text
 *  (which makes it continuation text). */
function interrupts(line: string, column: number): boolean {
  let { i, column: at } = indentOf(line);
  for (;;) {
    if (i >= line.length) return true;
    if (at >= column + 4) return false;
    if (line[i] !== ">") break;
    ({ i, column: at } = indentOf(line, i + 1, at + 1));
  }
  const rest = line.slice(i);
  const fence = FENCE.exec(rest);
  return LIST_ITEM.test(rest) || HEADING.test(rest) || (fence !== null && !(fence[1][0] === "`" && fence[2].includes("`"))) || isThematicBreak(rest);
}

/** A line that closes code opened by `fence`: the same mark, at least as long, nothing after it. */
function closesFence(line: string, fence: string): boolean {
  const m = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
  return m !== null && m[1][0] === fence[0] && m[1].length >= fence.length;
}

function isBlank(line: string): boolean {
  for (let i = 0; i < line.length; i++) if (line[i] !== " " && line[i] !== "\t") return false;
  return true;
}

/** A table's head and delimiter rows, both between pipes, with as many cells; none escaped. */
function tableStart(head: string, delimiter: string): boolean {
  if (head.includes("\\") || !/^ {0,3}\|.*\|[ \t]*$/.test(head)) return false;
  if (!/^ {0,3}\|(?:[ \t]*:?-+:?[ \t]*\|)+[ \t]*$/.test(delimiter)) return false;
  return head.split("|").length === delimiter.split("|").length;
}

// ---------------------------------------------------------------- containers of one line

/** The containers a line may sit in, as far as it shows, and the items it begins (list items and
 *  footnotes; a block quote begins none). Each container costs the line a marker or, continued
 *  from the lines above, at least two columns of indentation: markers + columns / 2 bounds the
 *  depth. The depth is counted up to BLOCK_DEPTH + 1. */
function containersOf(line: string): { depth: number; items: number } {
  let depth = 0;
  let items = 0;
  let columns = 0;
  if (isThematicBreak(line)) return { depth, items };
  for (let i = 0; i < line.length; ) {
    const c = line[i];
    if (c === " " || c === "\t") {
      columns += c === " " ? 1 : 4;
      i++;
      continue;
    }
    const end = markerEnd(line, i);
    if (end < 0) break;
    if (c !== ">") items++;
    if (++depth + (columns >> 1) > BLOCK_DEPTH) return { depth: BLOCK_DEPTH + 1, items };
    i = end;
  }
  return { depth, items };
}

/** Where the container marker at `i` ends, or -1 when there is none. */
function markerEnd(line: string, i: number): number {
  const c = line[i];
  const spaceOrEnd = (j: number) => j >= line.length || line[j] === " " || line[j] === "\t";
  if (c === ">") return i + 1;
  if ((c === "-" || c === "+" || c === "*") && spaceOrEnd(i + 1)) return i + 1;
  let j = i;
  while (j < line.length && j - i < 9 && line[j] >= "0" && line[j] <= "9") j++;
  if (j > i && (line[j] === "." || line[j] === ")") && spaceOrEnd(j + 1)) return j + 1;
  if (c === "[" && line[i + 1] === "^") {
    // A footnote definition, "[^label]:", the label without white space or "[".
    for (j = i + 2; j < line.length && j - i < 1002; j++) {
      const d = line[j];
      if (d === "\\") j++;
      else if (d === "]") return j > i + 2 && line[j + 1] === ":" ? j + 2 : -1;
      else if (d === "[" || d === " " || d === "\t") return -1;
    }
  }
  return -1;
}

/** "***", "- - -", "___" and the like: a rule, never a list. */
function isThematicBreak(line: string): boolean {
  let i = 0;
  while (i < 3 && line[i] === " ") i++;
  const mark = line[i];
  if (mark !== "*" && mark !== "-" && mark !== "_") return false;
  let n = 0;
  for (; i < line.length; i++) {
    if (line[i] === mark) n++;
    else if (line[i] !== " " && line[i] !== "\t") return false;
  }
  return n >= 3;
}

// ---------------------------------------------------------------- marks

const OTHER = 0;
const SPACE = 1;
const PUNCTUATION = 2;

/** A character's class as the parser sees it next to a run of marks (the line's edges count as
 *  white space; a NUL character is read as U+FFFD, a symbol). */
function classOf(ch: string | undefined): number {
  if (ch === undefined || /^\s/.test(ch)) return SPACE;
  return ch === "\0" || /^[\p{P}\p{S}]/u.test(ch) ? PUNCTUATION : OTHER;
}

/** The marks the parser matches by looking back, from `from` to `to` (one line): each bracket
 *  counts 1 and each run of emphasis marks that may open or close counts its length (a run is
 *  matched a mark or two at a time). Marks inside code and formulas count too. */
function unitsIn(s: string, from: number, to: number): number {
  let units = 0;
  for (let i = from; i < to; ) {
    const c = s[i];
    if (c === "\\") {
      i += 2;
    } else if (c === "[" || c === "]") {
      units++;
      i++;
    } else if (c === "*" || c === "_" || c === "~") {
      let j = i + 1;
      while (j < to && s[j] === c) j++;
      const prev = i > from ? String.fromCodePoint(s.codePointAt(i - 1 > from && /[\uDC00-\uDFFF]/.test(s[i - 1]) ? i - 2 : i - 1)!) : undefined;
      const next = j < to ? String.fromCodePoint(s.codePointAt(j)!) : undefined;
      const before = classOf(prev);
      const after = classOf(next);
      let open = after === OTHER || (after === PUNCTUATION && before !== OTHER);
      let close = before === OTHER || (before === PUNCTUATION && after !== OTHER);
      if (c !== "~") {
        // Next to a "~", "*" and "_" runs may always open or close.
        const o = open || next === "~";
        const k = close || prev === "~";
        // An underscore inside a word neither opens nor closes.
        open = c === "_" ? o && (before !== OTHER || !k) : o;
        close = c === "_" ? k && (after !== OTHER || !o) : k;
      }
      if (open || close) units += j - i;
      i = j;
    } else {
      i++;
    }
  }
  return units;
}

// ---------------------------------------------------------------- the parsed tree

interface MdNode {
  type: string;
  value?: string;
  align?: unknown[];
  children?: MdNode[];
  position?: { start: { offset?: number }; end: { offset?: number } };
  data?: Record<string, unknown>;
}

const NESTING = new Set(["emphasis", "strong", "delete", "link", "linkReference"]);

/** A remark plugin: links and emphasis nested past INLINE_DEPTH show as their source, and table
 *  rows past the text's allowance (its `share` of it) show as their source below the rows that
 *  fit. The allowance is left in the file's data for the formulas (`budgetOf`). */
export function remarkBounds({ share = 1 }: { share?: number } = {}) {
  return (tree: MdNode, file: { value?: unknown; data: Record<string, unknown> }) => {
    const budget = new TextBudget(share);
    file.data[BUDGET] = budget;
    const source = typeof file.value === "string" ? file.value : "";
    const sourceOf = (node: MdNode, from = node) => {
      const start = from.position?.start.offset;
      const end = node.position?.end.offset;
      return start !== undefined && end !== undefined ? source.slice(start, end) : plainText(node);
    };
    const stack: [MdNode, number][] = [[tree, 0]];
    while (stack.length > 0) {
      const [node, depth] = stack.pop()!;
      const children = node.children;
      if (!children) continue;
      for (let k = 0; k < children.length; k++) {
        const child = children[k];
        const inner = NESTING.has(child.type) ? depth + 1 : depth;
        if (inner > INLINE_DEPTH) {
          children[k] = { type: "text", value: sourceOf(child) };
          continue;
        }
        if (child.type === "table" && child.children) {
          const rows = child.children;
          const fit = budget.rows(rows.length, child.align?.length ?? 0);
          if (fit < rows.length) {
            const left = asWritten(sourceOf(child, rows[fit]));
            if (fit === 0) children[k] = left;
            else {
              child.children = rows.slice(0, fit);
              children.splice(k + 1, 0, left);
            }
            if (fit === 0) continue;
          }
        }
        stack.push([child, inner]);
      }
    }
  };
}

const BUDGET = "vexaTextBudget";

/** The allowance `remarkBounds` left for a file's formulas, or a text's whole one (`share`). */
export function budgetOf(file: { data: Record<string, unknown> }, share = 1): TextBudget {
  const left = file.data[BUDGET];
  return left instanceof TextBudget ? left : new TextBudget(share);
}

/** A paragraph that shows `text` as written. */
function asWritten(text: string): MdNode {
  return { type: "paragraph", data: { hProperties: { className: ["md-rest"] } }, children: [{ type: "text", value: text }] };
}

function plainText(node: MdNode): string {
  return typeof node.value === "string" ? node.value : (node.children ?? []).map(plainText).join("");
}
