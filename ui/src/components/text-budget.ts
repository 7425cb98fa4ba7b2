// What one text may cost the page once parsed, in microseconds of the page's work on two idle cores
// of the reference machine (measured by bench/ui_rich_text_bench.mjs): one allowance that every
// costly part of the text draws on in order, its table rows first, then its formulas (a handout
// block: its table rows, then its own formula, then its fields' spans and formulas in order). A
// part takes what it costs and the next part finds only what is left: a text full of several
// kinds, each near its own limit, costs no more than one of them. A rich text's parse has a bound
// of its own (bounds.ts); what it puts on the page is rendered in slices (richtext.tsx), so the
// page stays responsive while a long text fills in.

import { formulaHtml, formulaShape, markupSize } from "./formulas";

/** The page allowance of a rich text, rendered in slices. At the bound, measured on two cores of
 *  a machine loaded five times over (load average 40 on 8 cores), where the ordinary 30 x 150
 *  table took 2.9 s to its first screen: "table, one-letter cells" (a tutor reply) 3.2 s to the
 *  first screen, 5.4 s whole, 128 MB; "table, 100 columns" 3.0 s, 5.3 s, 125 MB; "formulas of
 *  matrices" 1.8 s, 7.0 s, 113 MB; "combining accents" 1.1 s, 3.6 s, 139 MB. Memory set the steps
 *  down: at 1,500,000 a tutor reply's "table, 100 columns" (120 rows of 100 cells) took 130-150 MB
 *  above the page at rest on two idle cores, its layout more than its elements. At 1,400,000, once
 *  formulas counted about half as much (their elements as the page lays them out), a reply of
 *  formulas took up to about 41,000 elements of markup, and memory grows with them whatever their
 *  kind, about 3 kB an element at the peak: on two cores of a machine loaded about five times over,
 *  "combining accents" (four formulas, 35,000 elements) 128-160 MB over six runs, "formulas of
 *  one-letter sums" 150 MB. At this allowance the ordinary formula sheet of 150 lines (1,087,500)
 *  still shows whole (113-135 MB), and the same machine gave "combining accents" (three formulas,
 *  26,000 elements) 110-145 MB over six runs; "formulas of sums" (32,000) 115 MB; "table, 100
 *  columns" (a card side, 93 rows) 104 MB. */
export const PAGE_BUDGET = 1_150_000;
/** The allowance of a handout block, rendered at once (the reader renders only the blocks near the
 *  view, each in one piece). At the bound, on the same machine: "table cells" 2.9 s, 136 MB;
 *  "styled spans" 2.8 s, 136 MB; "boxes" 2.5 s, 130 MB; the ordinary 30 x 150 table 2.0 s, 98 MB. */
export const BLOCK_BUDGET = 1_100_000;
/** Inline texts (the options of a question, the stems of a list of questions) stand many to a
 *  screen: each has this share of a block text's allowances. Ten options at a tenth each of a
 *  larger allowance (formula marks then costing the parse as any mark) cost the page about twice
 *  one text at the whole ("quiz options: mix" 6.4 s to the first screen, 86 MB, against 3.1 s for
 *  a card side, on the machine of PAGE_BUDGET's figures); a fifteenth of 1,400,000 (93,333) left
 *  an option of one display formula of 65 half-open intervals as its source: its parse tree tells
 *  113,552 before it is typeset (84,584 once it is). At a tenth of this allowance (115,000), on
 *  two idle cores, ten options of it take 0.8 s to the first screen and 77 MB; the costliest:
 *  "boxes" 0.9 s, 88 MB; "formulas of matrices" 0.6 s, 66 MB; "matched marks" 0.5 s, 51 MB. */
export const INLINE_SHARE = 10;

/** A table cell (the page makes a row as wide as its table, however short its source): "table,
 *  100 columns" (padded rows, 4,100 cells). */
export const CELL_COST = 125;
/** A typeset formula: its frame, each element of its markup (HTML and MathML), each picture (a
 *  radical's, an arrow's or a brace's path), and its MathML's nesting past DEPTH_FREE levels, which
 *  the page lays out in time growing with the cube of the depth (each level a style the page works
 *  out again for everything inside it). Measured in the browser: the page's own work to show a
 *  formula's markup (its elements made, laid out and painted: the parse and the typesetting happen
 *  off the page), against that of a cell of a 100-column table, which CELL_COST is. Fitted on
 *  formulas learners meet (the quadratic formula, sums, fractions, an annuity, a binomial
 *  expansion, a 10 x 10 matrix: 27 to 30 per element) and the costliest kinds (one-letter sums,
 *  boxes, combining accents, matrices of empty cells: 26 to 46), nested colours and styles (16 to
 *  128 deep: 0.9 to 86 thousand) and nested fractions and radicals. A line of a formula sheet (the
 *  quadratic formula and a sum of squares, 195 elements) costs about 7,000. In the real window
 *  (WebKitGTK) a formula's elements cost the page two to three times as much against a table's
 *  cells, deep MathML far less; the slices (richtext-parse.ts) are cut small enough for it. */
export const FORMULA_COST = 400;
export const ELEMENT_COST = 34;
export const PICTURE_COST = 220;
export const DEPTH_FREE = 16;
export const DEPTH_COST = 0.07;

/** What one formula may cost: the page lays it out in one piece, however many slices its text
 *  comes in. A 60-line derivation (17,000 elements of markup) costs about 580,000; a matrix of
 *  2,000 cells (32,000 elements) shows as its source. */
export const FORMULA_MOST = 900_000;

/** What a formula of this markup costs the page. */
export function formulaCost({ elements, pictures, depth }: { elements: number; pictures: number; depth: number }): number {
  return FORMULA_COST + ELEMENT_COST * elements + PICTURE_COST * pictures + DEPTH_COST * Math.max(0, depth - DEPTH_FREE) ** 3;
}
/** Each span of a handout field ("styled spans": 12,000 of one letter, bold or italic). Spans past
 *  the allowance merge into one plain span each run. */
export const SPAN_COST = 100;
/** A handout table's cell, or a formula in it, in a row shown as a line of text (one element). */
export const TEXT_CELL_COST = 50;

export class TextBudget {
  private left: number;

  /** A text's allowance: its `share` of `whole` (inline texts stand many to a screen). */
  constructor(share = 1, whole = PAGE_BUDGET) {
    this.left = Math.floor(whole / share);
  }

  /** What is left. */
  get remaining(): number {
    return this.left;
  }

  /** Takes `cost` when it fits; false (and nothing taken) when it does not. */
  take(cost: number): boolean {
    if (cost > this.left) return false;
    this.left -= cost;
    return true;
  }

  /** How many of `count` rows of `width` cells fit, in order; they are taken from the allowance. */
  rows(count: number, width: number): number {
    const row = Math.max(1, width) * CELL_COST;
    const fit = Math.max(0, Math.min(count, Math.floor(this.left / row)));
    this.left -= fit * row;
    return fit;
  }

  /** How many of `count` spans fit, in order; they are taken from the allowance. */
  spans(count: number): number {
    const fit = Math.max(0, Math.min(count, Math.floor(this.left / SPAN_COST)));
    this.left -= fit * SPAN_COST;
    return fit;
  }

  /** KaTeX's markup of `tex` and what it costs, when the allowance takes it (its real markup is
   *  taken), else null (the formula shows as its source). A formula is typeset only when the cost
   *  its parse tree tells fits, so KaTeX never works long on one that is then left out. */
  formula(tex: string, display: boolean, errorColor: string): { html: string; cost: number } | null {
    const estimate = formulaShape(tex, display);
    if (!Number.isFinite(estimate.elements) || formulaCost({ ...estimate, pictures: 0 }) > Math.min(this.left, FORMULA_MOST)) return null;
    const html = formulaHtml(tex, display, errorColor);
    if (html === null) return null;
    const cost = formulaCost(markupSize(html));
    return cost <= FORMULA_MOST && this.take(cost) ? { html, cost } : null;
  }
}
