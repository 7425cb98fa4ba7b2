// What a rich text may cost the page. Markdown lets a short text make the parser and the page work
// far out of proportion to its length: a container per ">" or "- " (a 30 KB card front of nested
// block quotes took the page to gigabytes and froze it for minutes), emphasis and brackets that the
// parser matches by looking back over the whole paragraph, headings underlined with "=" and list
// items that each move every event the parser made before them, and table rows filled out to the
// header's width (an 8,000-unit card front made 2.67 million cells). So a text is bounded twice,
// and whatever a bound leaves out shows as written:
//  - before parsing, one cheap pass over the text as the parser will read it estimates what each
//    line costs the parser and the page (text-budget.ts: one allowance per text, in microseconds
//    of the reference machine); from the first line past the allowance the rest is shown as plain
//    text and never reaches the parser. What the parse spent is taken from the allowance;
//  - after parsing, the tree itself is measured: links and emphasis nested past INLINE_DEPTH show
//    as their source text, table rows past what the allowance has left show as written below the
//    rows that fit, and the formulas take the rest (formulas.ts).
// The costs below were fitted with the rich-text benchmark (bench/ui_rich_text_bench.mjs, its
// cases named in quotes), each on the text made of nothing but its construct, where it cost most
// (a card side, a quiz question, ten options, a tutor reply of 64,000 units): the time to the first
// frame on two cores divided by the construct's count. Ordinary texts (the tests hold a table of
// them) stay within the allowance and render whole.

import { INLINE_SHARE, TextBudget } from "./text-budget";

export { INLINE_SHARE };

/** What parsing one text may cost, the elements its syntax makes included: the page is blocked
 *  while the text is parsed and shows nothing of it before. The ordinary texts the tests hold take
 *  at most three quarters of it (900 numbered steps). At the bound, on two cores of a machine
 *  loaded five times over (load average 40 on 8 cores), the costliest texts it cuts took to their
 *  first screen: "nested list pairs" (a quiz question) 4.5 s, 59 MB; "setext headings" (a tutor
 *  reply) 4.5 s, 84 MB; "list lines" (a quiz question) 4.1 s, 51 MB. */
export const PARSE_BUDGET = 700_000;

/** Containers (block quotes, list items, footnotes) around one line. Past it ("nested lists",
 *  4,000 list markers on one line, shown as written): 0.6 s, 78 MB. */
export const BLOCK_DEPTH = 32;
/** Links and emphasis inside each other, as parsed. The deepest the mark work lets through
 *  ("nested emphasis", ten options): 0.4 s, 39 MB. */
export const INLINE_DEPTH = 64;

/** A line of Markdown ("paragraph lines": 8,000 lines of one paragraph), and a line that begins a
 *  block after a blank one, for its element ("separate paragraphs": 2,000 paragraphs). */
export const LINE_COST = 110;
export const BLOCK_COST = 250;
/** A line of fenced code or of a display formula, which the parser takes whole ("code lines"). */
export const CODE_LINE_COST = 100;
/** A list item or footnote begun ("list lines"), a heading's mark ("heading lines"), and a line
 *  underlining a heading ("setext headings"). */
export const ITEM_COST = 420;
export const HEADING_COST = 210;
export const UNDERLINE_COST = 300;
/** A table's pipe, for the parser (its cells cost the page apart: text-budget.ts), and any other
 *  character that may begin a construct ("code spans"). The pipe's cost is set by memory, not time:
 *  at 75, "table, one-letter cells" in a tutor reply (1,250 rows parsed) took 150-160 MB above the
 *  page at rest; at 90 (1,077 rows) 137 MB and 0.7 s to its first screen on two idle cores. */
export const PIPE_COST = 90;
export const SYNTAX_COST = 8;
/** A "$" that may open or close a formula, and a "`" that may open or close a code span: each
 *  formula or code span is a node of the tree and an element of the page, typeset or shown as its
 *  source ("inline formulas": a tutor reply of 16,000 formulas of one letter took 3.8 s to its first
 *  screen and 248 MB on two cores of a busy machine while "$" cost as another syntax character;
 *  "code spans in one paragraph", 16,000 of them, 3.4 s and 217 MB while "`" did; at this cost
 *  3,500 of either are parsed). 300 formulas cost 60,000. */
export const DOLLAR_COST = 100;
/** A container closed while others go on (a list item ending where the next begins, a nested list
 *  ending in its item), and a heading underlined: the parser moves all the events of the text so
 *  far each time, so each costs this much per event before it ("items in items", "setext headings
 *  after a table": 100 headings after a 20 x 200 table). */
export const CONTAINER_STEP = 0.02;
export const SETEXT_STEP = 0.2;
/** Matching emphasis: each closing "*" or "_" looks back over its paragraph for an opening one of
 *  its kind (to the paragraph's start when there is none), at this much per character of the walk
 *  ("nested around unmatched", "mismatched marks", "nested emphasis"), and each match moves the
 *  events of its paragraph, at this much per character of the paragraph ("matched marks"). */
export const WALK_STEP = 0.25;
export const MATCH_STEP = 0.02;
/** Brackets and "~" marks, whose matching is not followed: each costs this much per character of
 *  its paragraph ("closing brackets", "unclosed link titles", "links"). */
export const BRACKET_STEP = 0.015;
/** An image closed inside other images ("![" … "](" nested): the parser resolves each one over all
 *  it holds, again for every image around it, so each costs this much per character between its
 *  brackets ("nested images": 666 images, each inside the one before, took 4.1 s on a busy machine;
 *  the cost grows with about the cube of the depth). At the bound ("nested images, deepest kept":
 *  270 deep, a quiz question) 1.2 s, 18 MB on two cores of that busy machine. An image with a long
 *  description, or a badge inside a link, costs a few dozen. */
export const NEST_STEP = 3;

/** Where the text first goes past its `share` of the allowance (always a line's start), or -1. */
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
const MATH_FENCE = /^(\${2,})[^$]*$/;
const UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;

// The parser's events, about: a line makes four (its text, its ending, and the paragraph or
// block around it), an item four more, a table's pipe six (its cell, divider and data), another
// syntax character two.
const EVENTS_LINE = 4;
const EVENTS_ITEM = 4;
const EVENTS_PIPE = 6;
const EVENTS_SYNTAX = 2;

/** Characters that may begin a construct or part of one, each costing SYNTAX_COST. */
const SYNTAX = new Set([..."!&*<[\\]_~()"]);

class Measure {
  private readonly lines: { at: number; end: number; next: number }[];
  private readonly budget: number;
  private spent = 0; // the cost of the lines so far, their stretches' marks included
  private events = 0; // the parser's events so far, about
  private marks: Marks | null = null; // the open stretch's marks; null when none is open
  private column = 0; // the column of its first line's text
  // The stretch's first line when it is a numbered item: a numbered item other than 1 interrupts
  // no paragraph, unless it follows an item of its list (same delimiter, not indented past it).
  private sibling: RegExpExecArray | null = null;

  constructor(
    private readonly text: string,
    share: number,
  ) {
    this.lines = splitLines(text);
    this.budget = PARSE_BUDGET / share;
  }

  cut(): number {
    const { text, lines } = this;
    let table = -1; // the indentation of the table's rows while in a table
    let fence: string | null = null; // the opening fence while in fenced code or a display formula
    // A fence or "$$" in the first column opens code or a formula wherever it stands, unless the
    // text may hold an HTML block there, in which such a line may be content: from the first line
    // that may begin one, no fence is trusted and every line is measured as Markdown.
    let trusted = true;
    let blankBefore = true; // whether the line before was blank (or there was none)
    for (let k = 0; k < lines.length; k++) {
      const { at, end } = lines[k];
      const line = text.slice(at, end);
      if (fence !== null) {
        this.spent += CODE_LINE_COST;
        this.events += EVENTS_LINE;
        if (this.over()) return at;
        if (closesFence(line, fence)) fence = null;
        continue;
      }
      if (trusted && /^ {0,3}</.test(line)) trusted = false;
      const { depth, items } = containersOf(line);
      const heading = HEADING.test(line.trimStart()) ? 1 : 0;
      const { pipes, dollars, syntax } = syntaxIn(line);
      const blank = isBlank(line);
      this.spent += LINE_COST + ITEM_COST * items + HEADING_COST * heading + PIPE_COST * pipes + DOLLAR_COST * dollars + SYNTAX_COST * syntax;
      if (blankBefore && !blank) this.spent += BLOCK_COST;
      this.spent += CONTAINER_STEP * items * this.events;
      if (!blankBefore && UNDERLINE.test(line)) this.spent += UNDERLINE_COST + SETEXT_STEP * this.events;
      this.events += EVENTS_LINE + EVENTS_ITEM * items + EVENTS_PIPE * pipes + EVENTS_SYNTAX * (syntax + dollars + heading);
      blankBefore = blank;
      if (depth > BLOCK_DEPTH || this.over()) return at;
      const opening = trusted ? (FENCE.exec(line) ?? MATH_FENCE.exec(line)) : null;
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
      if (blank) {
        this.close();
        continue;
      }
      const ordered = ORDERED_ITEM.exec(line);
      const open = this.marks !== null;
      if (open && (interrupts(line, this.column) || (ordered !== null && this.sibling !== null && ordered[2] === this.sibling[2] && ordered[1].length <= this.sibling[1].length))) {
        this.close();
      }
      const fresh = this.marks === null;
      if (fresh && k + 1 < lines.length && tableStart(line, text.slice(lines[k + 1].at, lines[k + 1].end))) {
        table = TABLE_ROW.exec(line)![1].length;
      }
      if (table >= 0 || (fresh && HEADING.test(line.trimStart()) && indentOf(line).column < 4)) {
        // A heading and each row of a table are measured on their own.
        if (this.single(at, end)) return at;
        continue;
      }
      if (fresh) {
        this.marks = new Marks(text, at);
        this.column = textColumn(line);
        this.sibling = ordered;
      }
      this.marks!.add(at, end);
      if (this.over()) return at;
    }
    return -1;
  }

  /** Whether the text so far, with the open stretch's marks, went past the allowance. */
  private over(): boolean {
    return this.spent + (this.marks?.cost() ?? 0) > this.budget;
  }

  /** Closes the open stretch, if any, adding its marks' cost. */
  private close(): void {
    if (this.marks) this.spent += this.marks.cost();
    this.marks = null;
    this.sibling = null;
  }

  /** Measures one line on its own (a heading, a table row); true when past the allowance. */
  private single(at: number, end: number): boolean {
    this.close();
    const marks = new Marks(this.text, at);
    marks.add(at, end);
    this.spent += marks.cost();
    return this.over();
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

/** A line's pipes, formula and code marks ("$" or "`" not escaped, a run counting once) and other
 *  syntax characters. */
function syntaxIn(line: string): { pipes: number; dollars: number; syntax: number } {
  let pipes = 0;
  let dollars = 0;
  let syntax = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === "|") pipes++;
    else if ((c === "$" || c === "`") && line[i - 1] !== "\\") {
      if (line[i - 1] !== c) dollars++;
    } else if (SYNTAX.has(c) || c === "`") syntax++;
  }
  return { pipes, dollars, syntax };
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

/** A line that closes code or a display formula opened by `fence`: the same mark, at least as
 *  long, nothing after it. */
function closesFence(line: string, fence: string): boolean {
  const m = /^ {0,3}(`{3,}|~{3,}|\${2,})[ \t]*$/.exec(line);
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

/** A run of "*" or "_" that may open or close emphasis: where it stands and the marks left in it. */
interface Run {
  at: number;
  left: number;
  open: boolean;
  close: boolean;
}

// Openers looked at, at most, for one closing run before the measure stops following the
// matching and charges every later closing run the walk back to the paragraph's start.
const LOOK = 64;

/** The marks of one stretch and what matching them costs the parser: emphasis ("*", "_") as the
 *  parser matches it, each closing run walking back to its opener (or to the paragraph's start when
 *  it finds none) and each match moving the paragraph's events; brackets and "~" marks each the
 *  paragraph's length. Marks inside code and formulas count too. */
class Marks {
  private readonly openers: Record<string, Run[]> = { "*": [], _: [] };
  private walk = 0;
  private matches = 0;
  private units = 0; // brackets and "~" marks
  private nest = 0; // the characters inside images closed, each counted once per image
  private opens: { at: number; image: boolean }[] = []; // the "[" not yet closed
  private blind = false; // the matching is no longer followed: every closer walks to the start
  private end: number;

  constructor(
    private readonly s: string,
    private readonly start: number,
  ) {
    this.end = start;
  }

  /** What the stretch costs so far. */
  cost(): number {
    return WALK_STEP * this.walk + NEST_STEP * this.nest + (MATCH_STEP * this.matches + BRACKET_STEP * this.units) * (this.end - this.start);
  }

  /** Adds the line from `from` to `to`. */
  add(from: number, to: number): void {
    const s = this.s;
    this.end = to;
    for (let i = from; i < to; ) {
      const c = s[i];
      if (c === "\\") {
        i += 2;
      } else if (c === "[" || c === "]") {
        this.units++;
        if (c === "[") this.opens.push({ at: i, image: s[i - 1] === "!" });
        else {
          // An image's description closed and followed by its destination or label.
          const open = this.opens.pop();
          if (open?.image && (s[i + 1] === "(" || s[i + 1] === "[")) this.nest += i - open.at;
        }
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
        if (c === "~") {
          if (open || close) this.units += j - i;
        } else {
          // Next to a "~", "*" and "_" runs may always open or close.
          const o = open || next === "~";
          const k = close || prev === "~";
          // An underscore inside a word neither opens nor closes.
          open = c === "_" ? o && (before !== OTHER || !k) : o;
          close = c === "_" ? k && (after !== OTHER || !o) : k;
          if (open || close) this.run(c, { at: i, left: j - i, open, close });
        }
        i = j;
      } else {
        i++;
      }
    }
  }

  /** One run of emphasis marks, matched as the parser matches it. */
  private run(c: string, run: Run): void {
    const openers = this.openers[c];
    while (run.close && run.left > 0) {
      let found = -1;
      if (!this.blind) {
        for (let k = openers.length - 1, looked = 0; k >= 0; k--, looked++) {
          if (looked === LOOK) {
            this.blind = true;
            break;
          }
          const o = openers[k];
          // The rule of three: runs that may both open and close match only if their lengths do
          // not add up to a multiple of three, unless both are multiples of three.
          if ((o.close || run.open) && run.left % 3 !== 0 && (o.left + run.left) % 3 === 0) continue;
          found = k;
          break;
        }
      }
      if (found < 0 || this.blind) {
        this.walk += run.at - this.start;
        break;
      }
      const o = openers[found];
      this.walk += run.at - o.at;
      this.matches++;
      const use = o.left > 1 && run.left > 1 ? 2 : 1;
      o.left -= use;
      run.left -= use;
      // The openers between are left in place; the spent one goes.
      if (o.left === 0) openers.splice(found, 1);
    }
    if (run.open && run.left > 0) openers.push(run);
  }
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
 *  rows past the text's page allowance (its `share` of it) show as their source below the rows that
 *  fit. What is left is left in the file's data for the formulas (`budgetOf`). */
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
