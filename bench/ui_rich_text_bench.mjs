// ui_rich_text_bench: the worst text of each kind, at the length limit of the field it sits in,
// rendered where the learner meets it: a card side (8,000 units), a quiz question (8,000), the ten
// options of a quiz question (2,000 each), a tutor reply, a handout block (and a handout of many
// blocks), and the 300 stems of the mistakes list (each shown on one line of its row). The
// production build of the web UI runs in Debian's Chromium with the browser tests' fake shell.
//
// Tutor replies and handout blocks have no length limit of their own: a reply is measured at
// 64,000 units (past the syntax budget that bounds any text), a handout block at 12,000 units of
// text (an explanation's limit) in whatever spans and formulas the kind needs.
//
// Each text is shown by moving, inside the loaded app, from a page at rest (the not-found page,
// after the place was shown once with a short text, so its code is loaded) to the place (page load
// excluded):
//  - render: from the move to the first frame painted once the text is on screen (a long text shows
//    its first screen, then the rest in slices); whole: to the frame once all of it is; the longest
//    task the page ran meanwhile;
//  - extra memory: the peak resident memory of the page's renderer while it renders the whole text,
//    above the page at rest (peak reset through /proc/<pid>/clear_refs, read as VmHWM).
// A text must show something readable: the case fails when its place is blank or the page errs.
// A long text shows as written while its parse (off the page's thread) takes more than a moment:
// that counts as its first screen, and it is whole once its parse has replaced it. An ordinary text
// must show nothing as written nor as source once whole (ordinary_left counts those that did).
//
// One more case streams a long tutor reply (bench/long_reply.mjs) into the live answer at 2,000
// characters a second: its first screen from the first characters, how long after the stream's
// end every formula and row is on screen, the longest gap between frames while it streamed, and
// how many formulas that had arrived a second before were not yet on screen, at most.
//
//   node bench/ui_rich_text_bench.mjs [name filter ...]     (after the UI is built into dist/; a case
//   runs when its name holds any of the filters)
// Env: VEXA_DIST (default <repo>/dist), CHROMIUM (default /usr/bin/chromium), VEXA_RUNS (default 3).
// Last line: worst_render_ms=<n> worst_extra_mb=<n> worst_whole_ms=<n> worst_task_ms=<n>
// ordinary_left=<n> [stream_first_ms=<n> stream_caught_up_ms=<n> stream_frame_gap_ms=<n>]
// [mistakes_list_render_ms=<n> mistakes_list_task_ms=<n> mistakes_list_extra_mb=<n>] cases=<n>

import { cp, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "../ui/node_modules/playwright-core/index.mjs";
import { serve } from "../ui/browser/serve.mjs";
import { FakeShell } from "../ui/browser/fake-shell.mjs";
import { quizItem, quizView } from "../ui/browser/fixtures.mjs";
import { longReply } from "./long_reply.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const distDir = resolve(process.env.VEXA_DIST ?? join(here, "..", "dist"));
const executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const filters = process.argv.slice(2);
const RUNS = Number(process.env.VEXA_RUNS ?? 3);

// ---------------------------------------------------------------- the worst texts

const fill = (unit, n) => unit.repeat(Math.max(0, Math.floor(n / unit.length)));
const lines = (unit, n) => fill(`${unit}\n`, n);
const range = (n, f) => Array.from({ length: n }, (_, i) => f(i));

// Formulas of about 1,000 characters (a long formula a tutor may write), of the kinds that cost the
// page most for their length: sums of one-letter terms, matrices of empty cells, and commands that
// each build twenty elements, most with a picture, from a few characters of source.
const SUM = `${"a+".repeat(499)}a`;
const MATRIX = `\\begin{matrix}${"&".repeat(109)}\\end{matrix}`;
const HEAVY = {
  radicals: "\\sqrt{}".repeat(142),
  arrows: "\\xrightarrow{}".repeat(71),
  braces: "\\overbrace{}".repeat(83),
  boxes: "\\fbox{}".repeat(142),
  "CD cells": `\\begin{CD}${"@.".repeat(490)}\\end{CD}`,
  "combining accents": "x\u0301\u0300".repeat(333),
};

/** The worst Markdown texts of n units, by kind: each fills its field, and the bounds decide what
 *  of it renders. */
const MARKDOWN = {
  // Containers and emphasis nested deep.
  "nested quotes": (n) => ">".repeat(n),
  "nested lists": (n) => fill("- ", n),
  "nested emphasis": (n) => `${fill("*a ", n / 2)}x${fill(" a*", n / 2)}`,
  "nested images": (n) => `${fill("![", n / 3)}x${fill("](u)", (2 * n) / 3)}`,
  // Images inside images as deep as the bound keeps them (one paragraph: the cost grows with
  // about the cube of the depth).
  "nested images, deepest kept": () => `${"![".repeat(270)}x${"](u)".repeat(270)}`,
  "stars around": (n) => `${"*".repeat(n / 2)}x${"*".repeat(n / 2 - 1)}`,
  // Lists whose items end while others go on, and headings underlined with "=": the parser moves
  // every event before each one.
  "items in items": (n) => fill("- - a\n", n),
  "nested list pairs": (n) => fill("- a\n  - b\n", n),
  "list in a quote": (n) => fill("> - a\n", n),
  "setext headings": (n) => fill("a\n=\n", n),
  // Marks the parser matches by looking back over the paragraph.
  "closers that never match": (n) => fill("a* ", n),
  "mismatched marks": (n) => fill("*a_ ", n),
  "nested around unmatched": (n) => `${fill("*a ", n / 3)}${fill("x_ ", n / 3)}${fill(" a*", n / 3)}`,
  "matched marks": (n) => fill("*a* ", n),
  "closing brackets": (n) => "]".repeat(n),
  "unclosed link titles": (n) => fill("[a](b (", n),
  "footnote calls": (n) => fill("[^a]", n),
  // A run of marks with no space as long as the field: where a bound leaves it out, it shows as
  // written, and the page breaks it into lines (slowly with contextual alternates: md-rest).
  "unbroken marks": (n) => fill("](u)", n),
  // Dense syntax.
  "code spans": (n) => fill("`a`", n),
  "code spans in one paragraph": (n) => fill("`a` ", n),
  // Backticks escaped, each of which once looked for its closer to the paragraph's end.
  "escaped backticks": (n) => fill("\\`", n),
  // Markup the parser looks for the end of, each time to the text's end.
  "processing instructions": (n) => `a${fill("<?", n - 1)}`,
  "comments opened": (n) => `a${fill("<!--", n - 1)}`,
  "links": (n) => fill("[a](b) ", n),
  "list lines": (n) => fill("- a\n", n),
  "paragraph lines": (n) => fill("a\n", n),
  "heading lines": (n) => fill("# a\n", n),
  "code lines": (n) => `\`\`\`\n${fill("a*b_c[d]\n", n)}`,
  // Tables: the card front that once made 2.67 million cells (1,333 header cells, then one-letter
  // rows each filled out to 1,333 cells), 100 columns, and one-letter cells.
  "table, wide header": (n) => `|${fill("a|", n / 3)}\n|${fill("-|", n / 3)}\n${lines("|a", n / 3 - 2)}`,
  "table, 100 columns": (n) => `|${"a|".repeat(100)}\n|${"-|".repeat(100)}\n${lines("|a", n - 420)}`,
  "table, one-letter cells": (n) => `|a|b|c|d|e|\n|-|-|-|-|-|\n${fill("|a|b|c|d|e|\n", n - 24)}`,
  // Formulas: a display matrix as long as the field, formulas of the costly kinds, and many small.
  "matrix of &": (n) => `$$\\begin{matrix}${"&".repeat(n - 40)}\\end{matrix}$$`,
  "formulas of sums": (n) => fill(`$${SUM}$\n`, n),
  "formulas of matrices": (n) => fill(`$${MATRIX}$\n`, n),
  ...Object.fromEntries(Object.entries(HEAVY).map(([kind, tex]) => [kind, (n) => fill(`$$${tex}$$\n`, n)])),
  "inline formulas": (n) => fill("$x$ ", n),
  "formula defining a command": (n) => `$\\def\\x{${"a".repeat(n / 4)}}${fill("\\x", n / 2)}$`,
  // Commands that each wrap the rest of the formula: a few characters of source, one element more
  // nested inside the last, which the page lays out slowly however few the elements.
  "nested colours": () => `$${"\\color{red}".repeat(700)}x$`,
  "nested script styles": () => `$${"\\scriptstyle ".repeat(615)}x$`,
  // A paragraph of each costly kind in turn, then more of them.
  mix: (n) => {
    const parts = [
      `|${"a|".repeat(40)}\n|${"-|".repeat(40)}\n${lines("|a", 200)}`,
      `$${SUM}$ $${MATRIX}$ $${HEAVY.radicals}$ ${fill("$x+y$ ", 600)}`,
      fill("*a_ ", 1200),
      `> ${fill("**a** ", 600)}`,
      fill("- - a\n", 600),
      fill("a\n=\n", 600),
      fill("`a`", 900),
      fill("[x](y) ", 700),
    ];
    let out = "";
    for (let k = 0; out.length < n; k++) out += `${parts[k % parts.length]}\n\n`;
    return out.slice(0, n);
  },
  ...ordinaryTexts(),
};

/** Ordinary texts a learner meets, each whole (a place where one does not fit skips it). */
function ordinaryTexts() {
  const grid = (columns, rows, cell) => `|${range(columns, (c) => `H${c}`).join("|")}|\n|${"-|".repeat(columns)}\n${range(rows, (r) => `|${range(columns, (c) => cell(r, c)).join("|")}|`).join("\n")}`;
  const texts = {
    "20 x 200 table": grid(20, 200, (r, c) => (r + c) % 10),
    "30 x 150 table": grid(30, 150, (r, c) => (r * c) % 100),
    "bold table after a line": `The rates:\n${grid(10, 100, (r, c) => `**${r * c}**`)}`,
    "table of formulas": grid(10, 40, (r, c) => `$x_{${r}} + ${c}$`),
    "200 formulas": range(200, (i) => `Rule ${i}: $x_{${i}} = \\frac{a_{${i % 7}}}{b + ${i}}$`).join("\n"),
    "300 inline formulas": range(30, (p) => range(10, (i) => `term $x_${i}$ of row ${p}`).join(", ")).join("\n\n"),
    "150 formulas": range(150, (i) => (i % 2 ? `$x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}$ in case ${i}` : `$S_{${i}} = \\sum_{k=1}^{n} (a_k + b_k)^2$ in case ${i}`)).join("\n"),
    "aligned derivation": `$$\n\\begin{aligned}\n${range(25, (i) => `f_{${i}}(x) &= a_{${i}} x^2 + b_{${i}} x + c_{${i}} \\\\`).join("\n")}\n\\end{aligned}\n$$`,
    "10 x 10 matrix": `$$\nA = \\begin{pmatrix}\n${range(10, (r) => range(10, (c) => `a_{${r}${c}}`).join(" & ")).join(" \\\\\n")}\n\\end{pmatrix}\n$$`,
    "half-open intervals": `$$${range(65, (i) => `x_{${i}} \\in [${i}, ${i + 1})`).join(", ")}$$`,
    "formula, then a long code block": `The area is\n$$x^2$$\nand the code:\n\n\`\`\`\n${"a*b*c*d*e*f*g*h*i*j\n".repeat(560)}\`\`\``,
    "formula, then Python": `\\[ y = \\sum_i w_i x_i \\]\n\n\`\`\`python\n${range(400, (i) => `    total += weights[${i}] * xs[${i}]  # [${i}]`).join("\n")}\n\`\`\``,
    "formula, then HTML": `$$E = mc^2$$\n\n\`\`\`html\n${range(300, (i) => `<li class="row"><b>${i}</b> item</li>`).join("\n")}\n\`\`\``,
    "900 numbered steps": range(900, (i) => `${i + 1}. Post entry ${i + 1}`).join("\n"),
    "glossary paragraph": range(200, (i) => `**Term ${i}** — a meaning with *stress* and [a source](https://x.ph/${i})`).join("\n"),
    "glossary list": range(160, (i) => `- **Term ${i}** — a meaning with *stress* and [a source](https://x.ph/${i})`).join("\n"),
    "4,100 plain lines": range(4100, (i) => `line ${i}`).join("\n"),
    "30 formulas in a line": range(30, (i) => `$x_${i}$`).join(" "),
    // Formula sheets: the quadratic formula with a sum on each of 150 lines, and display formulas.
    "formula sheet": range(150, (i) => `${i + 1}. $x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}, \\quad \\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}$`).join("\n"),
    "formula sheet of displays": range(80, (i) => `**Rule ${i + 1}.** The present value of the annuity:\n\n$$PV_{${i}} = \\frac{C}{r} \\left[ 1 - \\frac{1}{(1 + r)^{n}} \\right] + \\sum_{t=1}^{n} \\frac{F_t}{(1+r)^t}$$`).join("\n\n"),
    // A long table of formulas, and a long derivation.
    "200-row table of formulas": grid(3, 200, (r, c) => (c === 0 ? `Rule ${r}` : c === 1 ? `$\\frac{a_{${r}} - b}{\\sqrt{c^2 + ${r}}}$` : `${(r * 1.25).toFixed(2)}`)),
    "long derivation": `$$\n\\begin{aligned}\n${range(60, (i) => `S_{${i + 1}} &= S_{${i}} + \\frac{(-1)^{${i}}}{2^{${i}}} \\binom{n}{${i}} x^{${i}} = \\sum_{k=0}^{${i + 1}} \\frac{(-1)^k}{2^k} \\binom{n}{k} x^k \\\\`).join("\n")}\n\\end{aligned}\n$$`,
    "reply with a 160-row table and 120 formulas": longReply(),
  };
  return Object.fromEntries(Object.entries(texts).map(([name, text]) => [`ordinary: ${name}`, Object.assign(() => text, { whole: text.length })]));
}

const span = (v, over = {}) => ({ v, ...over });
const math = (tex, display = false) => ({ k: "math", v: tex, display });

/** The worst handout blocks of about n units of text, by kind, and ordinary ones. */
const HANDOUT = {
  "inline formulas": (n) => ({ type: "para", text: range(n / 4, () => [math("x"), span(" ")]).flat() }),
  "formulas of sums": (n) => ({ type: "para", text: range(n / SUM.length, () => math(SUM)) }),
  "formulas of matrices": (n) => ({ type: "para", text: range(n / 230, () => math(MATRIX)) }),
  ...Object.fromEntries(Object.entries(HEAVY).map(([kind, tex]) => [kind, (n) => ({ type: "para", text: range(n / tex.length, () => math(tex)) })])),
  "matrix of &": (n) => ({ type: "math", tex: `\\begin{matrix}${"&".repeat(n)}\\end{matrix}` }),
  "nested formula": (n) => ({ type: "eqn", purpose: [span("Nested")], tex: `${"\\sqrt{".repeat(n / 7)}x${"}".repeat(n / 7)}` }),
  "formula defining a command": (n) => ({ type: "math", tex: `\\def\\x{${"a".repeat(n / 4)}}${fill("\\x", n / 2)}` }),
  "styled spans": (n) => ({ type: "para", text: range(n, (i) => span("a", { b: i % 2 === 0, i: i % 3 === 0 })) }),
  "table cells": (n) => ({ type: "table", head: range(100, () => [span("h")]), rows: range(n / 100, () => range(100, () => [span("a")])), align: [] }),
  "table of formulas": (n) => ({ type: "table", head: [[span("x")], [span("y")]], rows: range(n / 8, () => [[math("x")], [math("y")]]), align: [] }),
  "links as text": (n) => ({ type: "para", text: range(n / 30, (i) => span(`see ${i}`, { href: `http://x.ph/${i}` })) }),
  "ordinary: 30 x 150 table": () => ({ type: "table", caption: [span("Rates")], head: range(30, (c) => [span(`H${c}`)]), rows: range(150, (r) => range(30, (c) => [span(`${(r * c) % 100}`)])), align: [] }),
  "ordinary: glossary": () => ({ type: "para", text: range(200, (i) => [span(`Term ${i}`, { term: true }), span(" — a meaning with "), span("stress", { i: true }), span(" and "), span("a source", { href: `https://x.ph/${i}` }), span(". ")]).flat() }),
  // Many blocks on one screen: 40 one-line blocks, each of 440 formulas of no width (42 elements
  // each; within a block's allowance), which the reader's window must not render all at once.
  "40 blocks of 440 formulas of no width": () => range(40, () => ({ type: "para", text: range(440, () => math("\\vphantom{\\frac{a}{b}}")) })),
};

/** The stems of a mistakes list of 300: previews as the native side cuts them (280 units, never
 *  inside a formula), full stems of ordinary study content, and stems holding an unclosed "<?". */
const STEM = 8000;
const stemSentences = (n) => range(n, (j) => `In year ${j + 1} the payment is $P_{${j + 1}} = \\frac{C}{(1 + r)^{${j + 1}}}$, discounted.`).join(" ");
const MISTAKES = {
  "300 ordinary stems": Object.assign(() => `A lessee signs a lease. ${stemSentences(5)}`.slice(0, 241) + "\u2026", { whole: 242 }),
  "300 full stems": Object.assign(() => `A lessee signs a lease. ${stemSentences(30)} Which classification applies?`, { whole: 2300 }),
  "300 stems holding an unclosed <?": (n) => `a${fill("<?", n - 1)}`,
};

// ---------------------------------------------------------------- the places

const MARK = "Bench";
const TUTOR_REPLY = 64_000;
const HANDOUT_BLOCK = 12_000;
const CONVERSATION = ["7b0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a90", "7b0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a91"];
const HANDOUT_ID = ["00000000-0000-4000-8000-000000000021", "00000000-0000-4000-8000-000000000022"];

const card = (id, front) => ({ id, deckTitle: "Bench", front, back: "Back", cardType: "basic", lastReview: null, state: 0, stability: 0 });

const handoutView = (id, heading, block) => ({
  id, kind: "subtopic", title: "Bench handout", kicker: "Bench", subject: { id: "s1", name: "Bench" }, topicId: "t1", subtopicId: null,
  examId: "e1", contentVersion: 1,
  doc: { hash: id, blocks: [{ type: "heading", id: "b0", h: "h0", level: 2, text: [span(heading)] }, ...[block].flat().map((b, i) => ({ id: `b${i + 1}`, h: `h${i + 1}`, ...b }))] },
  images: {}, prev: null, next: null, marks: [], reading: null, phoneNotes: [], textBoxes: [], notePages: [], bookmarks: [], online: false,
});

/** Each place: its limit, how its routes answer (`text` at rest on the first visit, the worst
 *  text on the second), its two addresses and the element that is on screen once the text is. */
const PLACES = {
  "card side": {
    limit: 8000,
    kinds: MARKDOWN,
    routes: (shell, text) => {
      shell.routes["local/flashcards/review"] = (body) => ({
        status: 200,
        body: { cards: [card(body.deck === "d2" ? "c2" : "c1", body.deck === "d2" ? `${MARK}\n\n${text}` : "At rest")], total: 1, label: "Bench", scope: { kind: "deck", id: body.deck }, images: {}, direction: "forward" },
      });
    },
    urls: ["/flashcards/review?deck=d1", "/flashcards/review?deck=d2"],
    rest: "At rest",
  },
  "quiz question": {
    limit: 8000,
    kinds: MARKDOWN,
    routes: (shell, text) => {
      shell.routes["local/quiz"] = (body) => {
        const hostile = body.id === "q-2";
        const items = [quizItem(0, { type: "single", stem: hostile ? `${MARK}\n\n${text}` : "At rest" })];
        return { status: 200, body: quizView({ id: body.id, items }) };
      };
    },
    urls: ["/quiz/q-1", "/quiz/q-2"],
    rest: "At rest",
  },
  "quiz options": {
    limit: 2000,
    kinds: MARKDOWN,
    routes: (shell, text) => {
      shell.routes["local/quiz"] = (body) => {
        const hostile = body.id === "q-2";
        const item = quizItem(0, { type: "single", stem: hostile ? MARK : "At rest" });
        item.options = Array.from({ length: 10 }, (_, j) => ({ id: `o${j}`, text: hostile ? `${MARK} ${text}` : `Choice ${j}`, images: [] }));
        return { status: 200, body: quizView({ id: body.id, items: [item] }) };
      };
    },
    urls: ["/quiz/q-1", "/quiz/q-2"],
    rest: "At rest",
    inline: true,
  },
  "tutor reply": {
    limit: TUTOR_REPLY,
    kinds: MARKDOWN,
    routes: (shell, text) => {
      const conversations = CONVERSATION.map((id, i) => ({ id, title: `Chat ${i}` }));
      shell.routes["local/tutor"] = { status: 200, body: { modes: [], balance: 40, exam: null, examId: null, conversations } };
      shell.routes["local/tutor/conversation"] = (body) => {
        const hostile = body.id === CONVERSATION[1];
        return {
          status: 200,
          body: {
            conversation: { id: body.id, title: hostile ? "Chat 1" : "Chat 0", contextTokens: 10, maxContextTokens: 1000 },
            thread: { items: [{ id: "u1", kind: "user", text: "Tell me." }, { id: "a1", kind: "ai", text: hostile ? `${MARK}\n\n${text}` : "At rest" }], pending: null, failed: false },
            picker: null,
            balance: 40,
          },
        };
      };
    },
    urls: CONVERSATION.map((id) => `/tutor/${id}`),
    rest: "At rest",
  },
  // The mistakes list: 300 rows, each with its stem on one line (the native side sends a preview of
  // 280 units; a full stem here is the worst the list could be given).
  "mistakes list": {
    limit: STEM,
    kinds: MISTAKES,
    routes: (shell, text) => {
      shell.routes["local/review"] = (body) => {
        const hostile = body.kind === "mistakes";
        const items = Array.from({ length: hostile ? 300 : 1 }, (_, i) => ({
          questionId: `q${i}`, stem: hostile ? `${MARK} ${text}` : "At rest", subjectId: "s1", subject: "Bench", topicId: "t1", topic: "Bench", at: Date.now() - 60_000,
        }));
        return { status: 200, body: { exam: { id: "e1", labelStyle: "letter" }, items, subject: null, selected: null, question: null } };
      };
    },
    urls: ["/review/bookmarks", "/review/mistakes"],
    rest: "At rest",
  },
  "handout block": {
    limit: HANDOUT_BLOCK,
    kinds: HANDOUT,
    routes: (shell, block) => {
      shell.routes["local/handout"] = (body) => ({
        status: 200,
        body: { handout: body.id === HANDOUT_ID[1] ? handoutView(HANDOUT_ID[1], MARK, block) : handoutView(HANDOUT_ID[0], "Rest", { type: "para", text: [span("At rest")] }) },
      });
      for (const path of ["local/handout-active", "/api/vexa/handout-reading", "local/handout-audio-index"]) shell.routes[path] = { status: 200, body: { ok: true, audio: {} } };
    },
    urls: HANDOUT_ID.map((id) => `/handouts/${id}`),
    rest: "At rest",
    handout: true,
  },
};

// ---------------------------------------------------------------- measuring

// In the page: moves to `url` and answers, once an element holding the mark is on screen and the
// next frame has been painted (a task queued from the frame callback runs after the paint), the
// time from the move ("first"); then, once the text's last slice is on screen (nothing busy) and
// painted, the time from the move ("whole"), and the longest task the page ran meanwhile.
const MOVE = `(url) => new Promise((done, fail) => {
  const t0 = performance.now();
  let first = 0;
  let longest = 0;
  const tasks = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
  });
  tasks.observe({ type: "longtask" });
  setTimeout(() => fail(new Error("not shown within 120 s")), 120_000);
  const shown = () => {
    for (const el of document.querySelectorAll(".md, [data-block='b0']")) {
      const first = el.firstChild;
      if (first && (first.textContent ?? "").startsWith(${JSON.stringify(MARK)})) return true;
    }
    return false;
  };
  const painted = (then) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = then;
    ch.port2.postMessage(0);
  });
  const whole = () => {
    if (document.querySelector("[aria-busy='true']")) return setTimeout(whole, 5);
    painted(() => {
      tasks.takeRecords().forEach((e) => (longest = Math.max(longest, e.duration)));
      tasks.disconnect();
      done({ first, whole: performance.now() - t0, longest });
    });
  };
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    painted(() => {
      first = performance.now() - t0;
      whole();
    });
  });
  observer.observe(document.body, { subtree: true, childList: true });
  history.pushState({}, "", url);
  dispatchEvent(new PopStateEvent("popstate"));
})`;

/** The functions that took the most time of a CPU profile (VEXA_PROFILE=1). */
function printProfile(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  for (const [key, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 12)) console.log(`    ${t.toFixed(0).padStart(6)} ms  ${key}`);
}

/** Where the page's main thread spent its time in a trace (VEXA_TRACE=1): top-level tasks by
 *  kind, without their children's time. */
function printTrace(trace) {
  const kinds = new Map();
  for (const e of trace.traceEvents) {
    if (e.ph !== "X" || !e.dur) continue;
    if (!["Layout", "UpdateLayoutTree", "FunctionCall", "MajorGC", "MinorGC", "Paint", "ParseHTML", "PrePaint", "Layerize", "EvaluateScript", "V8.GC_MC_BACKGROUND_MARKING"].includes(e.name)) continue;
    kinds.set(e.name, (kinds.get(e.name) ?? 0) + e.dur / 1000);
  }
  console.log(`    ${[...kinds].sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(", ")}`);
}

/** The pids of the renderer processes under this one. */
async function renderers() {
  const parent = new Map();
  const cmd = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      cmd.set(Number(entry), await readFile(`/proc/${entry}/cmdline`, "utf8"));
    } catch {
      // gone meanwhile
    }
  }
  const mine = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === process.pid) return true;
    return false;
  };
  return [...cmd].filter(([pid, c]) => c.includes("--type=renderer") && mine(pid)).map(([pid]) => pid);
}

/** CPU time a process has used, in ms. */
async function cpuMs(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, "utf8");
  const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(f[11]) + Number(f[12])) * 10;
}

async function status(pid, key) {
  const text = await readFile(`/proc/${pid}/status`, "utf8");
  return Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0) / 1024;
}

async function measure(browser, base, place, text) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 832 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (process.env.VEXA_TRACE) page.on("console", (m) => m.text().startsWith("MARKDOWN") && console.log(`    ${m.text()}`));
  const shell = new FakeShell(page);
  await shell.install();
  place.routes(shell, text);
  try {
    // The place once with a text at rest (its code is loaded), then a page with no text of its
    // own: the page at rest.
    await page.goto(`${base}${place.urls[0]}`);
    await page.getByText(place.rest, { exact: false }).first().waitFor({ timeout: 20_000 });
    await page.evaluate(() => {
      history.pushState({}, "", "/bench-at-rest");
      dispatchEvent(new PopStateEvent("popstate"));
    });
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
    await page.evaluate(() => new Promise((done) => requestIdleCallback(() => done(), { timeout: 2000 })));
    const pids = await renderers();
    const rest = new Map();
    let cpu = 0;
    for (const pid of pids) cpu -= await cpuMs(pid);
    for (const pid of pids) {
      rest.set(pid, await status(pid, "VmRSS"));
      await writeFile(`/proc/${pid}/clear_refs`, "5");
    }
    const cdp = process.env.VEXA_PROFILE ? await context.newCDPSession(page) : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    }
    if (process.env.VEXA_TRACE) await browser.startTracing(page, { categories: ["devtools.timeline", "v8", "blink.console"] });
    const { first: ms, whole, longest } = await page.evaluate(`(${MOVE})(${JSON.stringify(place.urls[1])})`);
    if (cdp) printProfile((await cdp.send("Profiler.stop")).profile);
    if (process.env.VEXA_TRACE) printTrace(JSON.parse(String(await browser.stopTracing())));
    let mb = 0;
    for (const pid of pids) mb += Math.max(0, (await status(pid, "VmHWM")) - rest.get(pid));
    for (const pid of pids) cpu += await cpuMs(pid);
    const shown = await page.evaluate(() => document.querySelector("main")?.innerText.length ?? document.body.innerText.length);
    if (errors.length > 0) throw new Error(`page error: ${errors[0]}`);
    if (shown < 10) throw new Error("nothing shown");
    // The elements on the page, and what the bounds left out (shown as written or as source).
    const { elements, left } = await page.evaluate(() => ({
      elements: document.querySelectorAll("body *").length,
      left: document.querySelectorAll(".md-rest, .md-math-source, code[data-math]").length,
    }));
    return { ms, whole, longest, mb, cpu, elements, left };
  } finally {
    await context.close();
  }
}

// ---------------------------------------------------------------- a streamed reply

const STREAM_NAME = "tutor reply: streamed, 160-row table and 120 formulas";
/** The stream's pace: 50 characters every 25 ms, 2,000 a second (a fast model's answer). */
const STREAM_STEP = 50;
const STREAM_EVERY_MS = 25;

// In the page: delivers the reply to the turn's channel as "delta" events at the stream's pace and
// answers, from the first delivery, the time to the first frame painted with the reply's start on
// screen ("first"); after the last, the time until the reply on screen holds every formula and
// table row of the text ("caughtUp"); the longest gap between frames and the longest task while it
// streamed; and, sampled each 100 ms from 1.5 s on, how many formulas that had arrived at least a
// second before were not yet on screen, at most ("behind").
const STREAM = `([channel, text, step, every]) => new Promise((done, fail) => {
  const complete = (t) => (t.match(/\\$\\$?[^$]+\\$\\$?/g) ?? []).length;
  const live = () => [...document.querySelectorAll("[aria-label=Conversation] .md")].pop();
  const onScreen = () => live()?.querySelectorAll(".katex").length ?? 0;
  const rows = () => live()?.querySelectorAll("tbody tr").length ?? 0;
  let longest = 0;
  const tasks = new PerformanceObserver((list) => list.getEntries().forEach((e) => (longest = Math.max(longest, e.duration))));
  tasks.observe({ type: "longtask" });
  let last = performance.now();
  let gap = 0;
  let streaming = true;
  const tick = (t) => {
    gap = Math.max(gap, t - last);
    last = t;
    if (streaming) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  setTimeout(() => fail(new Error("not caught up within 30 s: " + onScreen() + " formulas and " + rows() + " rows on screen of " + complete(text) + ", " + live()?.textContent.length + " characters")), 30_000);
  const t0 = performance.now();
  let first = 0;
  let behind = 0;
  const arrived = [];
  const watch = setInterval(() => {
    const now = performance.now();
    if (!first && live()?.textContent?.startsWith("Bench")) first = now - t0;
    arrived.push([now, complete(sent)]);
    const settled = arrived.filter(([at]) => at <= now - 1000).pop();
    if (now - t0 > 1500 && settled) behind = Math.max(behind, settled[1] - onScreen());
  }, 100);
  let sent = "";
  let index = 0;
  const send = (message) => window.__VEXA_SHELL__.deliver(channel, JSON.stringify({ index: index++, message }));
  const feed = setInterval(() => {
    if (sent.length >= text.length) {
      clearInterval(feed);
      const end = performance.now();
      const check = () => {
        if (onScreen() < complete(text) || rows() < (text.match(/^\\| \\d/gm) ?? []).length) return setTimeout(check, 10);
        requestAnimationFrame(() => {
          streaming = false;
          clearInterval(watch);
          tasks.disconnect();
          done({ first, caughtUp: performance.now() - end, gap, task: longest, behind });
        });
      };
      check();
      return;
    }
    const piece = text.slice(sent.length, sent.length + step);
    sent += piece;
    send({ event: "delta", data: { t: piece } });
  }, every);
})`;

async function streamReply(browser, base) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 832 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const shell = new FakeShell(page);
  await shell.install();
  const id = CONVERSATION[0];
  const reply = `Bench\n\n${longReply()}`;
  shell.routes["local/tutor"] = { status: 200, body: { modes: [], balance: 40, exam: null, examId: null, conversations: [{ id, title: "Chat" }] } };
  const view = (items) => ({ status: 200, body: { conversation: { id, title: "Chat", contextTokens: 10, maxContextTokens: 100000 }, thread: { items, pending: null, failed: false }, picker: null, balance: 40 } });
  const asked = [{ id: "u1", kind: "user", text: "Tell me." }, { id: "a1", kind: "ai", text: "At rest" }];
  shell.routes["local/tutor/conversation"] = () => view(asked);
  let end;
  shell.commands.tutor_turn = () => new Promise((resolve) => (end = resolve));
  shell.commands.tutor_cancel = null;
  try {
    await page.goto(`${base}/tutor/${id}`);
    await page.getByText("At rest").first().waitFor({ timeout: 20_000 });
    await page.getByRole("textbox", { name: "Message Velune" }).fill("Ratios, please.");
    await page.keyboard.press("Enter");
    let channel;
    for (let k = 0; k < 200 && channel === undefined; k++) {
      channel = shell.channelIds("tutor_turn")[0];
      if (channel === undefined) await page.waitForTimeout(25);
    }
    const measured = await page.evaluate(`(${STREAM})(${JSON.stringify([channel, reply, STREAM_STEP, STREAM_EVERY_MS])})`);
    shell.routes["/api/vexa/tutor/thread"] = view([...asked, { id: "u2", kind: "user", text: "Ratios, please." }, { id: "a2", kind: "ai", text: reply }]);
    end({ ok: true });
    if (errors.length > 0) throw new Error(`page error: ${errors[0]}`);
    return measured;
  } finally {
    await context.close();
  }
}

async function main() {
  const served = await mkdtemp(join(tmpdir(), "vexa-rich-text-bench-"));
  await cp(distDir, served, { recursive: true });
  const server = await serve(served);
  const browser = await chromium.launch({ executablePath, headless: true, args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"] });
  let worstMs = 0;
  let worstWhole = 0;
  let worstTask = 0;
  let worstMb = 0;
  let cases = 0;
  let ordinaryLeft = 0; // ordinary texts that showed some of themselves as written or as source
  const streamed = {};
  const list = { ms: 0, task: 0, mb: 0, cases: 0 }; // the mistakes list's worst
  try {
    for (const [where, place] of Object.entries(PLACES)) {
      for (const [kind, make] of Object.entries(place.kinds)) {
        const name = `${where}: ${kind}`;
        if (filters.length > 0 && !filters.some((f) => name.includes(f))) continue;
        const room = place.limit - MARK.length - 2;
        // An ordinary text renders whole or not at all.
        if (make.whole !== undefined && make.whole > room) continue;
        const made = make(room);
        const text = place.handout ? made : made.slice(0, room);
        // The median of three renders, each in a fresh page.
        const runs = [];
        for (let k = 0; k < RUNS; k++) runs.push(await measure(browser, server.url, place, text));
        const median = (key) => runs.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(RUNS / 2)];
        const [ms, whole, longest, mb, cpu] = [median("ms"), median("whole"), median("longest"), median("mb"), median("cpu")];
        cases++;
        worstMs = Math.max(worstMs, ms);
        worstWhole = Math.max(worstWhole, whole);
        worstTask = Math.max(worstTask, longest);
        worstMb = Math.max(worstMb, mb);
        const { elements, left } = runs[0];
        if (make.whole !== undefined && left > 0) ordinaryLeft++;
        if (where === "mistakes list") Object.assign(list, { ms: Math.max(list.ms, ms), task: Math.max(list.task, longest), mb: Math.max(list.mb, mb), cases: list.cases + 1 });
        console.log(`${name.padEnd(56)} ${ms.toFixed(0).padStart(6)} ms ${whole.toFixed(0).padStart(6)} ms whole ${longest.toFixed(0).padStart(5)} ms task ${mb.toFixed(1).padStart(6)} MB ${cpu.toFixed(0).padStart(6)} ms CPU ${String(elements).padStart(6)} elements${left ? `, ${left} left as written` : ""}`);
      }
    }
    if (filters.length === 0 || filters.some((f) => STREAM_NAME.includes(f))) {
      const runs = [];
      for (let k = 0; k < RUNS; k++) runs.push(await streamReply(browser, server.url));
      const median = (key) => runs.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(RUNS / 2)];
      for (const key of ["first", "caughtUp", "gap", "task", "behind"]) streamed[key] = median(key);
      cases++;
      worstMs = Math.max(worstMs, streamed.first);
      console.log(`${STREAM_NAME.padEnd(56)} ${streamed.first.toFixed(0).padStart(6)} ms ${streamed.caughtUp.toFixed(0).padStart(6)} ms after its end ${streamed.gap.toFixed(0).padStart(5)} ms longest frame gap ${streamed.task.toFixed(0).padStart(5)} ms task, ${streamed.behind} formulas behind at most`);
    }
    const stream = streamed.first === undefined ? "" : ` stream_first_ms=${streamed.first.toFixed(0)} stream_caught_up_ms=${streamed.caughtUp.toFixed(0)} stream_frame_gap_ms=${streamed.gap.toFixed(0)}`;
    const mistakes = list.cases === 0 ? "" : ` mistakes_list_render_ms=${list.ms.toFixed(0)} mistakes_list_task_ms=${list.task.toFixed(0)} mistakes_list_extra_mb=${list.mb.toFixed(1)}`;
    console.log(`worst_render_ms=${worstMs.toFixed(0)} worst_extra_mb=${worstMb.toFixed(1)} worst_whole_ms=${worstWhole.toFixed(0)} worst_task_ms=${worstTask.toFixed(0)} ordinary_left=${ordinaryLeft}${stream}${mistakes} cases=${cases}`);
  } finally {
    await browser.close();
    await server.close();
    await rm(served, { recursive: true, force: true });
  }
}

export { measure, PLACES };

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
