// Formulas: which ones KaTeX is asked to typeset, and their markup, made once. KaTeX's work grows
// with what a formula expands to, and the page's with the markup it makes: a display matrix of
// 7,960 "&" took 21.7 s and a gigabyte, 2,000 inline "$x$" 4.6 s, and a formula of 1,000
// characters that defines a command and uses it 500 times 16 s. So each formula has bounds, and each
// text (a rich text, a handout block) an allowance (text-budget.ts); a formula past them shows as
// its source. The rich text and the handout documents share this, without the Markdown stack.

import katex from "katex";

/** Groups, \left…\right pairs, environments and optional arguments inside each other. A
 *  formula past it shows as its source, as one defining commands does ("formula defining a
 *  command": 0.2 s, 18 MB, most of it the page's load of the text). */
export const MATH_DEPTH = 64;
/** The size of one formula, in symbols: a command, a letter, a digit or any other sign counts 1
 *  (braces and white space nothing), each cell and row break of an array ARRAY_WEIGHT more.
 *  Past it ("matrix of &", shown as its source): 0.1 s, 20 MB. */
export const MATH_SIZE = 1_000;
/** A cell or a row break costs KaTeX and the page as much as this many symbols elsewhere. */
export const ARRAY_WEIGHT = 8;
/** The size of all formulas of one text (with its tables, text-budget.ts). At the bound:
 *  "formulas at the size bound" (sums of one-letter terms, a tutor reply) 1.1 s, 82 MB;
 *  "matrices at the size bound" 0.6 s, 48 MB. 200 formulas of a dozen symbols fit. */
export const MATH_BUDGET = 4_000;
/** Formulas typeset in one text. At the bound ("inline formulas", of one symbol, a handout
 *  block): 0.7 s, 72 MB. */
export const MATH_COUNT = 250;

// Commands that define commands: a definition used a few hundred times (KaTeX allows 500
// expansions) turns a short formula into hundreds of thousands of symbols.
const DEFINES = /\\(?:def|gdef|edef|xdef|let|futurelet|newcommand|renewcommand|providecommand|global|long)(?![A-Za-z])/;

/** What a formula costs; Infinity when it must not be typeset at all (nested past MATH_DEPTH, or
 *  defining commands). */
export function formulaCost(tex: string): number {
  if (DEFINES.test(tex) || tooDeep(tex)) return Infinity;
  let cost = 0;
  for (let i = 0; i < tex.length; i++) {
    const c = tex[i];
    if (c === "{" || c === "}" || c === " " || c === "\t" || c === "\n" || c === "\r") continue;
    cost++;
    if (c === "&") cost += ARRAY_WEIGHT;
    else if (c === "\\") {
      // A command is one symbol, a row break one and its weight.
      if (tex[i + 1] === "\\") cost += ARRAY_WEIGHT;
      if (/[A-Za-z]/.test(tex[i + 1] ?? "")) while (/[A-Za-z]/.test(tex[i + 1] ?? "")) i++;
      else i++;
    }
  }
  return cost;
}

/** Whether a formula nests deeper than MATH_DEPTH. */
function tooDeep(tex: string): boolean {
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

// A formula's markup is made once: a text shown again, or the same formula elsewhere, reuses it.
// The cache is dropped whole when it grows large.
const made = new Map<string, string | null>();
const MADE_MAX = 2000;

/** KaTeX's markup of a formula (errors shown in `errorColor`), or null when KaTeX fails outright
 *  (a formula that overflows its stack, say). */
export function formulaHtml(tex: string, display: boolean, errorColor: string): string | null {
  const key = `${display ? "D" : "I"}${errorColor}\u0000${tex}`;
  let html = made.get(key);
  if (html === undefined) {
    try {
      html = katex.renderToString(tex, {
        trust: false, strict: "ignore", throwOnError: false, maxExpand: 500, maxSize: 20, output: "htmlAndMathml",
        displayMode: display, errorColor,
      });
    } catch {
      html = null;
    }
    if (made.size >= MADE_MAX) made.clear();
    made.set(key, html);
  }
  return html;
}
