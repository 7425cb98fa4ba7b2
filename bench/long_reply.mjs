// A long tutor reply as a learner gets one: 22,900 characters with a 160-row table and about 120
// formulas (80 in the table, the rest in the worked steps and a display formula each section).
// The rich-text benchmark renders it and streams it; the tutor benchmark opens a conversation of
// two of them in the real window.
//
//   node bench/long_reply.mjs [variant]    prints the reply as a JSON string

import { fileURLToPath } from "node:url";

const LENGTH = 22_900;

/** The reply; `variant` changes its numbers, so two replies of a conversation differ. */
export function longReply(variant = 0) {
  const v = variant * 7;
  const out = [];
  out.push(`## Financial ratios, ${variant + 1}\n\nHere is the summary you asked for: each ratio, how it is worked out and a value from the case. Read the table first, then the steps below it.\n`);
  const rows = Array.from({ length: 160 }, (_, i) => {
    const n = i + 1;
    const formula = i % 2 === 0 ? `$\\frac{a_{${n}} + ${n + v}}{b_{${n}}}$` : "net sales over average assets";
    return `| ${n} | Ratio ${n} of the case | ${formula} | ${((n * 1.37 + v) % 97).toFixed(2)} |`;
  });
  out.push(`| # | Measure | Formula | Value |\n|---|---|---|---|\n${rows.join("\n")}\n`);
  let section = 0;
  while (out.join("\n").length < LENGTH - 1200) {
    section++;
    out.push(`### Step ${section}: working the ratio\n`);
    out.push(`$$\nr_{${section}} = \\frac{\\sum_{k=1}^{n} (a_k - \\bar{a})(b_k - \\bar{b})}{\\sqrt{\\sum_{k=1}^{n} (a_k - \\bar{a})^2}\\,\\sqrt{\\sum_{k=1}^{n} (b_k - \\bar{b})^2}}\n$$\n`);
    out.push(
      [
        `1. Take the current assets, $A_{${section}} = ${1200 + section * 35 + v}$, and the current liabilities, $L_{${section}} = ${800 + section * 11}$.`,
        `2. Divide: $\\frac{A_{${section}}}{L_{${section}}} \\approx ${(1.2 + section / 50).toFixed(2)}$, which is **above one**, so the firm can pay what falls due.`,
        `3. Compare with the quick ratio, $q = \\frac{A - I}{L}$, where $I$ is the inventory; the gap tells how much rests on stock.`,
      ].join("\n"),
    );
    out.push(`Remember: a ratio alone says little. Set it against the same firm's earlier years and against its industry, and read the notes for one-off items. An examiner often hides the point of the question in one of those notes: a lease moved onto the balance sheet, a loan reclassified as current because a covenant was broken, or inventory written down after the year end. Each of them moves the ratio without any change in how the business really runs.\n`);
    out.push(`- **What moves it up:** collecting receivables sooner, paying suppliers later, holding less stock.\n- **What moves it down:** a short-term loan taken to buy equipment, dividends declared but not yet paid.\n- **What the examiner checks:** that you name the direction *and* the reason, not only the number.\n`);
    out.push(`When the case gives two years, work the ratio for both before you comment. A fall from 1.8 to 1.3 reads very differently from a rise from 0.9 to 1.3, even though both end at the same figure; the trend is the finding, the level is the context.\n`);
  }
  let note = "A last word on reading the case:";
  while (out.join("\n").length + note.length < LENGTH - 140) note += " check each figure against the note it comes from, and say which way it moves the ratio.";
  out.push(`${note}\n`);
  out.push("That covers every ratio in the case. Ask me for a drill on any of them, or for the steps of one you found hard.");
  return out.join("\n");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  process.stdout.write(JSON.stringify(longReply(Number(process.argv[2] ?? 0))));
}
