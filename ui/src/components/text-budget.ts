// What one text may spend on the parts that cost the page most: table cells and typeset formulas.
// Each has its own bound, and they draw on one allowance: a text full of both (a table at its
// bound, then formulas at theirs) took the page as long as the two texts apart, so a part takes
// its fraction of the whole and the next part finds only what is left. A rich text takes its table
// rows first (they are measured in the Markdown tree), then its formulas in order; a handout block
// takes its table rows, then its own formula and its fields' in order.

import { formulaCost, MATH_BUDGET, MATH_COUNT, MATH_SIZE } from "./formulas";

/** Table cells in one text, each row counted as wide as its table (the page makes them all). A
 *  20 x 200 table fits. At the bound, in a tutor reply: "table, 100 columns" (padded rows) 1.0 s,
 *  89 MB; "table, one-letter cells" 0.9 s, 95 MB (with the syntax budget); a handout block's
 *  "table cells" (100 x 120) 0.8 s, 79 MB. A tutor reply of tables, formulas, marks and lists in
 *  turn, each near its own bound ("mix"), took 2.0 s and 132 MB while each drew on its own
 *  allowance; with one allowance, 1.3 s and 81 MB. */
export const TABLE_CELLS = 4_500;

// The allowance in whole numbers, so that parts that fill it exactly fit: a cell, a symbol of a
// formula and a formula each take a whole number of these.
const CELL = MATH_BUDGET * MATH_COUNT;
const SYMBOL = TABLE_CELLS * MATH_COUNT;
const FORMULA = TABLE_CELLS * MATH_BUDGET;
const WHOLE = TABLE_CELLS * CELL;

export class TextBudget {
  private left: number;

  /** A text's allowance: its `share` of the whole (inline texts stand many to a screen). */
  constructor(share = 1) {
    this.left = Math.floor(WHOLE / share);
  }

  /** How many of `count` rows of `width` cells fit, in order; they are taken from the allowance. */
  rows(count: number, width: number): number {
    const row = Math.max(1, width) * CELL;
    const fit = Math.min(count, Math.floor(this.left / row));
    this.left -= fit * row;
    return fit;
  }

  /** Whether `tex` may be typeset; its cost is taken from the allowance when it may. A formula
   *  costs its symbols, and at least a MATH_COUNT-th of the whole (KaTeX's work for any formula). */
  formula(tex: string): boolean {
    const symbols = formulaCost(tex);
    if (symbols > MATH_SIZE) return false;
    const cost = Math.max(symbols * SYMBOL, FORMULA);
    if (cost > this.left) return false;
    this.left -= cost;
    return true;
  }
}
