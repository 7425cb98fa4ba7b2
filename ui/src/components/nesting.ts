// How deep rich text may nest. Markdown lets a short text nest without limit (a block quote per
// ">", a list per "- ", an emphasis per "*", an image per "!["), and the parser, its tree
// transforms and the page all work in proportion to depth times length: a 30 KB card front of
// nested block quotes took the page to gigabytes and froze it for minutes. So the text is first
// measured in one cheap pass: from the first place where it could nest past the caps below, the
// rest is shown as plain text and never reaches the parser. The measures never fall short of the
// parser's depth, whatever the text; no ordinary text comes near the caps, and a text within them
// renders exactly as before.

/** Containers (block quotes, list items, footnotes) around one line. */
export const BLOCK_DEPTH = 32;
/** Links or images inside each other, and emphasis inside emphasis, within one paragraph. */
export const INLINE_DEPTH = 64;
/** Groups, \left…\right pairs, environments and optional arguments inside each other in a formula. */
export const MATH_DEPTH = 64;

/** The part of `text` to render as Markdown and the rest (from the first place that could nest
 *  too deep; empty when none does) to show as it is. */
export function boundNesting(text: string): { markdown: string; rest: string } {
  const cut = nestingCut(text);
  return cut < 0 ? { markdown: text, rest: "" } : { markdown: text.slice(0, cut), rest: text.slice(cut) };
}

// A paragraph's links and emphasis never reach past it, so they are measured per stretch of lines
// that surely holds every paragraph it touches: a new stretch starts after a blank line and a
// heading, at a list item that would interrupt a paragraph, at each row of a table and around a
// fenced code block, whose lines are not measured at all.

const BULLET_ITEM = /^ {0,3}(?:[-+*]|1[.)])[ \t]+\S/;
const ORDERED_ITEM = /^( {0,3})\d{1,9}([.)])[ \t]+\S/;
const HEADING = /^ {0,3}#{1,6}(?:[ \t]|$)/;
const TABLE_ROW = /^( {0,3})\|/;
const FENCE = /^(`{3,}|~{3,})(.*)$/;

/** Where the text first could nest too deep, or -1. */
function nestingCut(text: string): number {
  const lines = splitLines(text);
  let stretch = 0; // where the current stretch of lines begins
  let fresh = true; // no paragraph is open before the current line
  let sibling: RegExpExecArray | null = null; // the line before, when a numbered item began its stretch
  let table = -1; // the indentation of the table's rows while in a table
  let fence: string | null = null; // the opening fence while in fenced code
  // A fence in the first column opens code wherever it stands, unless the text may hold an HTML
  // or formula block, in which such a line may be content.
  const fences = !/^ {0,3}(?:<|\$\$)/m.test(text);
  for (let k = 0; k < lines.length; k++) {
    const { at, end, next } = lines[k];
    const line = text.slice(at, end);
    if (fence !== null) {
      if (closesFence(line, fence)) fence = null;
      stretch = next;
      fresh = true;
      sibling = null;
      continue;
    }
    const opening = fences ? FENCE.exec(line) : null;
    if (opening && !(opening[1][0] === "`" && opening[2].includes("`"))) {
      const cut = inlineCut(text, stretch, at);
      if (cut >= 0) return cut;
      fence = opening[1];
      table = -1;
      stretch = next;
      continue;
    }
    const blank = isBlank(line);
    if (table >= 0) {
      const row = TABLE_ROW.exec(line);
      if (row && row[1].length >= table && row[1].length <= table + 3) {
        const cut = inlineCut(text, at, end);
        if (cut >= 0) return cut;
        stretch = next;
        continue;
      }
      table = -1;
    }
    const heading = !blank && HEADING.test(line);
    // A numbered item other than 1 interrupts no paragraph: it starts a list where none is open,
    // or follows an item of its list (same delimiter, not indented past it).
    const ordered = blank ? null : ORDERED_ITEM.exec(line);
    const item: boolean = !blank && (BULLET_ITEM.test(line) || (ordered !== null && (fresh || (sibling !== null && ordered[2] === sibling[2] && ordered[1].length <= sibling[1].length))));
    if (blank || heading || item) {
      const cut = inlineCut(text, stretch, at);
      if (cut >= 0) return cut;
      stretch = blank ? next : at;
    }
    if (!blank && lineTooDeep(line)) {
      const cut = inlineCut(text, stretch, at);
      return cut >= 0 ? cut : at;
    }
    if (!blank && fresh && k + 1 < lines.length && tableStart(line, text.slice(lines[k + 1].at, lines[k + 1].end))) {
      table = TABLE_ROW.exec(line)![1].length;
    }
    if (heading || table >= 0) {
      const cut = inlineCut(text, at, end);
      if (cut >= 0) return cut;
      stretch = next;
    }
    sibling = item && stretch === at ? ordered : null;
    fresh = blank || heading;
  }
  return inlineCut(text, stretch, text.length);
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

/** Whether a line may sit in more containers than the cap. Each container costs the line a marker
 *  (">", a list marker, a footnote label) or, continued from the lines above, at least two
 *  columns of indentation: markers + columns / 2 bounds the depth. */
function lineTooDeep(line: string): boolean {
  if (isThematicBreak(line)) return false;
  let markers = 0;
  let columns = 0;
  for (let i = 0; i < line.length; ) {
    const c = line[i];
    if (c === " " || c === "\t") {
      columns += c === " " ? 1 : 4;
      i++;
      continue;
    }
    const end = markerEnd(line, i);
    if (end < 0) return false;
    if (++markers + (columns >> 1) > BLOCK_DEPTH) return true;
    i = end;
  }
  return false;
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

// ---------------------------------------------------------------- links and emphasis

const BRACKET = 0;
const EMPHASIS = 1;

const OTHER = 0;
const SPACE = 1;
const PUNCTUATION = 2;

/** A character's class as the parser sees it next to a run of marks (the text's edges count as
 *  white space; a NUL character is read as U+FFFD, a symbol). */
function classOf(ch: string | undefined): number {
  if (ch === undefined || /^\s/.test(ch)) return SPACE;
  return ch === "\0" || /^[\p{P}\p{S}]/u.test(ch) ? PUNCTUATION : OTHER;
}

/** Where the stretch from `from` to `to` first could nest too deep, or -1.
 *
 *  Each link, image or emphasis around a point has its opening mark before the point and its
 *  closing mark after it, so the depth there is at most the smaller of the opening marks before
 *  and the closing marks after. The counts take every mark that could open or close, inside code
 *  and formulas too, so they never fall short of the parser's. */
function inlineCut(text: string, from: number, to: number): number {
  const closing = [0, 0];
  forEachMark(text, from, to, (_at, len, kind, _open, close) => {
    if (close) closing[kind] += len;
  });
  const opening = [0, 0];
  let cut = -1;
  forEachMark(text, from, to, (at, len, kind, open, close) => {
    if (close) closing[kind] -= len;
    if (open) opening[kind] += len;
    if (open && opening[kind] > INLINE_DEPTH && closing[kind] > INLINE_DEPTH) cut = at;
    return cut >= 0;
  });
  return cut;
}

/** Calls `fn` for each bracket and each run of emphasis marks, in order, until it answers true;
 *  an escaped character is text. `open` and `close` say whether the mark may open or close ("["
 *  and "]"; a run by the parser's own rules, with one difference: at the start of a line in a
 *  block quote, where the parser sees white space before a run, it is taken here as the ">" it
 *  is, which only lets the run close more often). */
function forEachMark(s: string, from: number, to: number, fn: (at: number, len: number, kind: number, open: boolean, close: boolean) => boolean | void): void {
  for (let i = from; i < to; ) {
    const c = s[i];
    if (c === "\\") {
      i += 2;
    } else if (c === "[" || c === "]") {
      if (fn(i, 1, BRACKET, c === "[", c === "]")) return;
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
      if (fn(i, j - i, EMPHASIS, open, close)) return;
      i = j;
    } else {
      i++;
    }
  }
}

// ---------------------------------------------------------------- formulas

/** Whether a formula nests deeper than the cap (KaTeX is then not asked to typeset it). */
export function mathTooDeep(tex: string): boolean {
  let depth = 0;
  let optional = 0;
  for (let i = 0; i < tex.length; i++) {
    const c = tex[i];
    if (c === "\\") {
      let j = i + 1;
      while (j < tex.length && /[A-Za-z]/.test(tex[j])) j++;
      const name = tex.slice(i + 1, j);
      if (name === "left" || name === "begin" || name === "bgroup" || name === "begingroup") depth++;
      else if (name === "right" || name === "end" || name === "egroup" || name === "endgroup") depth = Math.max(0, depth - 1);
      // "\{" and "\\" are one escaped character; "\left(" and "\right]" take their delimiter along.
      i = j === i + 1 ? i + 1 : name === "left" || name === "right" ? j : j - 1;
    } else if (c === "{") depth++;
    else if (c === "}") depth = Math.max(0, depth - 1);
    else if (c === "[") optional++;
    else if (c === "]") optional = Math.max(0, optional - 1);
    else continue;
    if (depth + optional > MATH_DEPTH) return true;
  }
  return false;
}
