import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { act, render, waitFor } from "@testing-library/react";
import { BLOCK_COST, BLOCK_DEPTH, CODE_LINE_COST, DOLLAR_COST, HEADING_COST, INLINE_DEPTH, LINE_COST, PARSE_BUDGET, SYNTAX_COST, WALK_STEP } from "./bounds";
import { CELL_COST, ELEMENT_COST, FORMULA_COST, formulaCost, INLINE_SHARE, PAGE_BUDGET, PICTURE_COST } from "./text-budget";
import { formulaShape, MATH_DEPTH } from "./formulas";
import { boundText, prepareBlock, prepareInline, RichText, richTextBody, safeHref, splitTextDots } from "./richtext";
import { writtenParts } from "./richtext-parse";

describe("rich text preparation", () => {
  it("turns bracket delimiters into dollars, outside code", () => {
    expect(prepareBlock("a \\(x+1\\) b")).toBe("a $x+1$ b");
    expect(prepareBlock("\\[\nx\n\\]")).toBe("$$\nx\n$$");
    expect(prepareBlock("no math here")).toBe("no math here");
    expect(prepareBlock("\\(a\\) and \\(b")).toBe("$a$ and \\(b");
    // In fenced code and code spans they are code; the pairs around them still turn.
    const code = "```js\nconst re = /\\[a-z\\]/;\n```";
    expect(prepareBlock(code)).toBe(code);
    expect(prepareBlock("Use `/\\(x\\)/` for \\(x\\), ``a \\[ ` b\\]`` too")).toBe("Use `/\\(x\\)/` for $x$, ``a \\[ ` b\\]`` too");
    expect(prepareBlock(`See \\[ a \\] and\n\n${code}\n\nthen \\( b \\)`)).toBe(`See $$ a $$ and\n\n${code}\n\nthen $ b $`);
    // A backtick escaped, or one never closed, opens no code.
    expect(prepareBlock("\\`\\(x\\)` and `\\(y\\)")).toBe("\\`$x$` and `$y$");
    // An escaped run opens code one backtick shorter; a run closes only on one as long.
    expect(prepareBlock("\\``\\(x\\)` \\(y\\) ``\\(z\\)`` \\(w\\)")).toBe("\\``\\(x\\)` $y$ ``\\(z\\)`` $w$");
    expect(prepareBlock(`${"\\`".repeat(500)} \\(x\\) \`\\(y\\)\``)).toBe(`${"\\`".repeat(500)} $x$ \`\\(y\\)\``);
  });

  it("stands a one-line display formula on its own, outside fences only", () => {
    expect(prepareBlock("Before\n$$ a+b $$\nAfter")).toBe("Before\n\n$$\na+b\n$$\n\nAfter");
    expect(prepareBlock("```\n$$ a $$\n```")).toBe("```\n$$ a $$\n```");
    expect(prepareBlock("    $$ a $$")).toBe("    $$ a $$");
    expect(prepareBlock("$$x$$")).toBe("$$\nx\n$$");
  });

  it("escapes block markers in inline text", () => {
    expect(prepareInline("1. First")).toBe("1\\. First");
    expect(prepareInline("12) x")).toBe("12\\) x");
    expect(prepareInline("2026.")).toBe("2026.");
    expect(prepareInline("- item\n# head\n> quote\n+\n===\n---")).toBe("\\- item\n\\# head\n\\> quote\n\\+\n\\===\n\\---");
    expect(prepareInline("plain -dash")).toBe("plain -dash");
  });

  it("splits \\text groups at middle dots", () => {
    expect(splitTextDots("F = 5\\,\\text{N·m}")).toBe("F = 5\\,\\text{N}\\cdot \\text{m}");
    expect(splitTextDots("\\text{Nm}")).toBe("\\text{Nm}");
    expect(splitTextDots("\\text{kg·m} + \\textbf{a·b} + \\text{x}")).toBe("\\text{kg}\\cdot \\text{m} + \\textbf{a·b} + \\text{x}");
  });

  it("lets only http, https and mailto through as links", () => {
    expect(safeHref("https://x.ph/a")).toBe("https://x.ph/a");
    expect(safeHref("mailto:help@x.ph")).toBe("mailto:help@x.ph");
    expect(safeHref("javascript:alert(1)")).toBeNull();
    expect(safeHref(" JaVaScRiPt:alert(1)")).toBeNull();
    expect(safeHref("data:text/html,x")).toBeNull();
    expect(safeHref("/study")).toBeNull();
    expect(safeHref("vexa://auth/callback")).toBeNull();
  });
});

describe("RichText", () => {
  it("renders tables, math and only safe links; raw HTML never", () => {
    const md = "| a | b |\n|---|---|\n| 1 | 2 |\n\n$x^2$ and [bad](javascript:alert(1)) and [good](https://x.ph)\n\n<img src=x onerror=alert(1)><b>bold</b>";
    const { container } = render(<RichText text={md} />);
    expect(container.querySelector(".md-table table td")?.textContent).toBe("1");
    expect(container.querySelector(".katex")).not.toBeNull();
    const links = [...container.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual(["https://x.ph/"]);
    expect(links[0].getAttribute("target")).toBe("_blank");
    expect(links[0].getAttribute("rel")).toBe("noopener noreferrer nofollow");
    expect(container.textContent).toContain("bad");
    expect(container.querySelector("img, b")).toBeNull();
  });

  it("links open only where the window can take them: https in the browser, others show as text", () => {
    // [Markdown, the link's target (null: no link), the text shown]
    const cases: [string, string | null, string][] = [
      ["[Site](https://x.ph/a)", "https://x.ph/a", "Site"],
      ["<https://x.ph>", "https://x.ph/", "https://x.ph"],
      ["[Site](http://x.ph/a)", null, "Site (http://x.ph/a)"],
      ["See http://x.ph/a now", null, "See http://x.ph/a now"],
      ["See www.x.ph now", null, "See www.x.ph now"],
      ["[Write to us](mailto:help@x.ph)", null, "Write to us (help@x.ph)"],
      ["help@x.ph", null, "help@x.ph"],
      ["[bad](javascript:alert(1))", null, "bad"],
      ["[nowhere]()", null, "nowhere"],
    ];
    for (const [md, href, shown] of cases) {
      const { container } = render(<RichText text={md} />);
      const links = container.querySelectorAll("a");
      expect(links.length, md).toBe(href ? 1 : 0);
      if (href) {
        expect(links[0].getAttribute("href")).toBe(href);
        expect(links[0].getAttribute("target")).toBe("_blank");
      }
      expect(container.textContent, md).toBe(shown);
    }
  });

  it("math cannot make links or run commands", () => {
    const { container } = render(<RichText text={"$\\href{javascript:alert(1)}{x}$ and $\\url{https://x.ph}$"} />);
    expect(container.querySelector("a")).toBeNull();
  });

  it("renders a middle-line display formula as a block between paragraphs", () => {
    const { container } = render(<RichText text={"One\n$$\\text{N·m}$$\nTwo"} />);
    const kids = [...(container.firstElementChild?.children ?? [])];
    expect(kids.map((e) => e.tagName === "P")).toEqual([true, false, true]);
    expect(kids[1].matches(".katex-display") || kids[1].querySelector(".katex-display")).toBeTruthy();
    expect(container.querySelectorAll(".katex-display")).toHaveLength(1);
    const mathml = container.querySelector("annotation")?.textContent;
    expect(mathml).toBe("\\text{N}\\cdot \\text{m}");
  });

  it("inline mode keeps list-like text and shows no picture", () => {
    const { container } = render(<RichText inline text={"1. First ![alt](pic.png)"} images={{ "pic.png": "blob:x" }} />);
    expect(container.firstElementChild?.className).toBe("md md-inline");
    expect(container.textContent).toBe("1. First ");
    expect(container.querySelector("ol, li, p, img")).toBeNull();
  });

  it("block images come only from the map", () => {
    const { container } = render(<RichText text={"![Fig](a.png) ![Gone](b.png) ![Proto](constructor)"} images={{ "a.png": "vexa-asset://localhost/a.png" }} />);
    const imgs = container.querySelectorAll("img.md-img");
    expect(imgs).toHaveLength(1);
    expect(imgs[0].getAttribute("src")).toBe("vexa-asset://localhost/a.png");
    expect(imgs[0].getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(container.textContent).toContain("Gone");
    expect(container.textContent).toContain("Proto");
    const none = render(<RichText text={"![Fig](a.png)"} />);
    expect(none.container.textContent).toBe("");
  });

  it("hands mermaid blocks to the diagram callback", () => {
    const { container } = render(<RichText text={"```mermaid\ngraph TD; A-->B\n```\n\n```js\nx\n```"} diagram={(code) => <figure data-code={code} />} />);
    expect(container.querySelector("figure")?.getAttribute("data-code")).toBe("graph TD; A-->B");
    expect(container.querySelector("pre code")?.textContent).toBe("x\n");
  });
});

describe("rich text bounds", () => {
  // The whole text, every slice of it.
  const markup = (text: string, inline = false) => renderToStaticMarkup(<>{richTextBody({ text, inline }).body}</>);
  const quotes = (n: number, text = "x") => `${">".repeat(n)} ${text}`;
  const emphasis = (n: number) => `${"*a ".repeat(n)}x${" a*".repeat(n)}`;
  const lines = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => line(i)).join("\n");
  const row = (columns: number, cell: (c: number) => string) => `|${Array.from({ length: columns }, (_, c) => cell(c)).join("|")}|`;
  const grid = (columns: number, rows: number, cell: (r: number, c: number) => string) => `${row(columns, (c) => `H${c}`)}\n${row(columns, () => "-")}\n${lines(rows, (r) => row(columns, (c) => cell(r, c)))}`;
  const table = (columns: number, rows: number) => grid(columns, rows, (r, c) => `${(r + c) % 10}`);
  const count = (html: string, pattern: RegExp) => html.match(pattern)?.length ?? 0;
  const TUTOR_REPLY = 64_000;

  it("renders ordinary texts whole, however long", () => {
    const glossary = (i: number) => `**Term ${i}** — a meaning with *stress* and [a source](https://x.ph/${i})`;
    const code = (body: string) => `\`\`\`\n${body}\n\`\`\``;
    // [what, text, what each instance is in the markup, how many]
    const cases: [string, string, RegExp, number][] = [
      ["a block quote of bold terms", lines(70, (i) => `> **Term ${i}**: its meaning`), /<strong>/g, 70],
      ["a list item with four-space-nested sub-items", `- Terms\n${lines(70, (i) => `    - **Term ${i}**: its meaning`)}`, /<li><strong>/g, 70],
      ["a paragraph of bracketed citations", lines(140, (i) => `A fact [${i + 1}]`).replace(/\n/g, " "), /\[140\]/g, 1],
      ["a paragraph of 200 soft-broken glossary lines", lines(200, glossary), /<strong>Term/g, 200],
      ["a glossary as a list", lines(160, (i) => `- ${glossary(i)}`), /<li><strong>/g, 160],
      ["900 numbered steps", lines(900, (i) => `${i + 1}. Post entry ${i + 1}`), /<li>/g, 900],
      ["4,100 short plain lines", lines(4100, (i) => `line ${i}`), /line 4099<\/p>/g, 1],
      ["long nested lists", lines(120, (i) => `- **Part ${i}**\n  - see [this](https://x.ph/${i})\n    1. and *that*`), /<em>that/g, 120],
      ["many links", lines(30, (p) => `${lines(10, (i) => `[Source ${p}.${i}](https://x.ph/${p}/${i})`).replace(/\n/g, " ")}\n`), /<a href/g, 300],
      ["a paragraph of names with underscores", "total_dose_mg ".repeat(850).trim(), /<p>/g, 1],
      ["an emphasis run of stars", `${"**".repeat(30)}deep${"**".repeat(30)}`, /<strong>/g, 30],
      ["quotes three deep", "> > > Three levels\n> > two\n> one\n\nand out", /<blockquote>/g, 3],
      ["a footnote with a quote", "[^1]: A note\n\n    > quoted in it\n\nText[^1]", /<blockquote>/g, 1],
      ["marks of every kind", "***bold italic*** and ~~struck *em* **strong**~~ and `co*de*`", /<del>/g, 1],
      ["rules of stars", "- - -\n* * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * *", /<hr\/>/g, 2],
      // Tables, one right after a line of text.
      ["a 30 x 150 table", grid(30, 150, (r, c) => `${(r * c) % 100}`), /<td>/g, 4500],
      ["a 10 x 100 table of bold cells after a line", `The rates:\n${grid(10, 100, (r, c) => `**${r * c}**`)}`, /<td><strong>/g, 1000],
      // Formulas: many small, many of a few dozen symbols, in a table, long and wide.
      ["200 formulas", lines(20, (p) => `${lines(10, (i) => `Rule ${p}.${i}: $x_{${i}} = \\frac{a_{${p}}}{b + ${i}}$`)}\n`), /<span class="katex">/g, 200],
      ["300 short formulas", lines(30, (p) => lines(10, (i) => `term $x_${i}$ of row ${p}`).replace(/\n/g, ", ")), /<span class="katex">/g, 300],
      ["150 formulas of 30 symbols", lines(150, (i) => (i % 2 ? `$x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}$ in case ${i}` : `$S_{${i}} = \\sum_{k=1}^{n} (a_k + b_k)^2$ in case ${i}`)), /<span class="katex">/g, 150],
      ["a 10 x 40 table of formulas", grid(10, 40, (r, c) => `$x_{${r}} + ${c}$`), /<td><span class="katex">/g, 400],
      ["a 25-line aligned derivation", `$$\n\\begin{aligned}\n${lines(25, (i) => `f_{${i}}(x) &= a_{${i}} x^2 + b_{${i}} x + c_{${i}} \\\\`)}\n\\end{aligned}\n$$`, /<span class="katex-display">/g, 1],
      ["a 10 x 10 matrix", `$$A = \\begin{pmatrix}${lines(10, (r) => lines(10, (c) => `a_{${r}${c}}`).replace(/\n/g, " & ")).replace(/\n/g, " \\\\ ")}\\end{pmatrix}$$`, /<span class="katex-display">/g, 1],
      ["65 half-open intervals", `$$${lines(65, (i) => `x_{${i}} \\in [${i}, ${i + 1})`).replace(/\n/g, ", ")}$$`, /<span class="katex-display">/g, 1],
      ["a long display formula", `$$${"x_{i} + ".repeat(200)}\\left( \\frac{a}{b} \\right)$$`, /<span class="katex-display">/g, 1],
      // Formula sheets, a long table of formulas, a long derivation.
      ["a formula sheet of 150 lines", lines(150, (i) => `${i + 1}. $x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}, \\quad \\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}$`), /<span class="katex">/g, 150],
      ["80 display formulas", lines(80, (i) => `**Rule ${i + 1}.** The present value:\n\n$$PV_{${i}} = \\frac{C}{r} \\left[ 1 - \\frac{1}{(1 + r)^{n}} \\right] + \\sum_{t=1}^{n} \\frac{F_t}{(1+r)^t}$$\n`), /<span class="katex-display">/g, 80],
      ["a 200-row table of formulas", grid(3, 200, (r, c) => (c === 0 ? `Rule ${r}` : c === 1 ? `$\\frac{a_{${r}} - b}{\\sqrt{c^2 + ${r}}}$` : `${r * 1.25}`)), /<td><span class="katex">/g, 200],
      ["a 60-line derivation", `$$\n\\begin{aligned}\n${lines(60, (i) => `S_{${i + 1}} &= S_{${i}} + \\frac{(-1)^{${i}}}{2^{${i}}} \\binom{n}{${i}} x^{${i}} = \\sum_{k=0}^{${i + 1}} \\frac{(-1)^k}{2^k} \\binom{n}{k} x^k \\\\`)}\n\\end{aligned}\n$$`, /<span class="katex-display">/g, 1],
      // Code after a display formula: the formula opens no fence of its own.
      ["a display formula, then 560 lines of code", `The area is\n$$x^2$$\nand the code:\n\n${code("a*b*c*d*e*f*g*h*i*j\n".repeat(560).trim())}`, /a\*b\*c\*d\*e\*f\*g\*h\*i\*j\n/g, 560],
      ["a bracket formula, then 400 lines of Python", `\\[ y = \\sum_i w_i x_i \\]\n\n${code(lines(400, (i) => `    total += weights[${i}] * xs[${i}]  # [${i}]`))}`, /total \+=/g, 400],
      ["a display formula, then 300 lines of HTML", `$$E = mc^2$$\n\n${code(lines(300, (i) => `<li class="row"><b>${i}</b> item</li>`))}`, /&lt;li class/g, 300],
      ["code full of stars", code("def f(*args, **kwargs): return a*b\n".repeat(120).trim()), /def f/g, 120],
    ];
    for (const [what, text, each, n] of cases) {
      expect(text.length, what).toBeLessThanOrEqual(TUTOR_REPLY);
      expect(boundText(text).rest, what).toBe("");
      const html = markup(text);
      expect(count(html, each), what).toBe(n);
      expect(html, what).not.toMatch(/md-rest|md-math-source/);
    }
    // Options, inline: 30 formulas, and a display formula of 65 half-open intervals.
    const options: [string, string, RegExp, number][] = [
      ["30 formulas", lines(30, (i) => `$x_${i}$`).replace(/\n/g, " "), /<span class="katex">/g, 30],
      ["65 half-open intervals", `Where $$${lines(65, (i) => `x_{${i}} \\in [${i}, ${i + 1})`).replace(/\n/g, ", ")}$$`, /<span class="katex">/g, 1],
    ];
    for (const [what, option, each, n] of options) {
      const html = markup(option, true);
      expect(count(html, each), what).toBe(n);
      expect(html, what).not.toMatch(/md-rest|md-math-source/);
    }
  });

  it("shows a long text's first screen at once and the rest in later slices", async () => {
    const { container } = render(<RichText text={table(10, 100)} />);
    const md = container.querySelector(".md")!;
    expect(md.getAttribute("aria-busy")).toBe("true");
    const first = md.querySelectorAll("tbody tr").length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(100);
    await waitFor(() => expect(md.getAttribute("aria-busy")).toBeNull());
    expect(md.querySelectorAll("tbody tr")).toHaveLength(100);
    // A short text is one slice.
    const short = render(<RichText text={"A *short* text"} />);
    expect(short.container.querySelector(".md")?.hasAttribute("aria-busy")).toBe(false);
  });

  it("fills two long texts in side by side, one slice a turn where the page is slow, more where it is fast", async () => {
    const list = (n: number) => lines(300, (i) => `- Step ${i}: $x_{${i}} = ${n} \\cdot y$`);
    const fill = async (slow: boolean) => {
      // Every turn seems to take 120 ms to its frame on a slow page, none on a fast one.
      let clock = 0;
      const now = vi.spyOn(performance, "now").mockImplementation(() => (slow ? (clock += 120) : clock));
      const { container, unmount } = render(
        <>
          <RichText text={list(1)} />
          <RichText text={list(2)} />
        </>,
      );
      const [a, b] = [...container.querySelectorAll(".md")];
      const rows = () => [a, b].map((md) => md.querySelectorAll("li").length);
      const steps: number[][] = [rows()];
      while (a.hasAttribute("aria-busy") || b.hasAttribute("aria-busy")) {
        await new Promise((done) => setTimeout(done, 0));
        await act(async () => {});
        const [was, is] = [steps[steps.length - 1], rows()];
        if (is[0] !== was[0] || is[1] !== was[1]) steps.push(is);
      }
      now.mockRestore();
      unmount();
      expect(steps[steps.length - 1]).toEqual([300, 300]);
      return steps;
    };
    const slow = await fill(true);
    // One slice a turn, the two texts in turn, once the slow turns have halved what an earlier
    // fast page left (16 slices a turn at most).
    const slices = [1, 2].map((n) => richTextBody({ text: list(n) }).slices).reduce((x, y) => x + y);
    expect(slices).toBeGreaterThan(20);
    expect(slow.length).toBeGreaterThan(slices - 8);
    for (let k = 6; k < slow.length; k++) {
      const grew = [0, 1].filter((i) => slow[k][i] > slow[k - 1][i]);
      expect(grew.length, `${slow[k - 1]} to ${slow[k]}`).toBe(1);
      if (slow[k - 1][0] < 300 && slow[k - 1][1] < 300) expect(grew[0], `${slow[k - 2]}, ${slow[k - 1]}, ${slow[k]}`).not.toBe([0, 1].find((i) => slow[k - 1][i] > slow[k - 2][i]));
    }
    // Fast, the turns take more slices each: fewer steps to the end.
    const fast = await fill(false);
    expect(fast.length).toBeLessThan(slow.length / 2);
    // However fast (the fast page left its turns at their most), a formula that costs the page
    // more than half a turn goes alone, a display formula or one of a paragraph's lines.
    const now = vi.spyOn(performance, "now").mockImplementation(() => 0);
    const sum = (i: number) => `${"a+".repeat(1000)}${i}`;
    for (const heavy of [`Sums:\n\n${lines(4, (i) => `$$\n${sum(i)}\n$$\n`)}`, `Sums:\n\n${lines(4, (i) => `$${sum(i)}$`)}`]) {
      const { container, unmount } = render(<RichText text={heavy} />);
      const md = container.querySelector(".md")!;
      let before = 0;
      while (md.hasAttribute("aria-busy")) {
        await new Promise((done) => setTimeout(done, 0));
        await act(async () => {});
        const shown = md.querySelectorAll(".katex").length;
        expect(shown - before, heavy.slice(0, 12)).toBeLessThanOrEqual(1);
        before = shown;
      }
      expect(before).toBe(4);
      unmount();
    }
    now.mockRestore();
  });

  it("from the first line past what its parse may cost, shows the rest as written", () => {
    // The first line k at which the sum of `cost` over lines 0 to k passes the parse budget.
    const firstPast = (cost: (k: number) => number, budget = PARSE_BUDGET) => {
      let k = 0;
      for (let sum = cost(0); sum <= budget; sum += cost(++k));
      return k;
    };
    const lineStart = (text: string, k: number) => text.split("\n").slice(0, k).join("\n").length + 1;
    // A paragraph of equal lines `width` long (with the line break), each with an opening "*" and
    // a closing "_" at `at` that finds no opener and walks back to the paragraph's start, which
    // begins `before` ahead of them.
    const walking = (width: number, at: number) => (k: number) => (k === 0 ? BLOCK_COST : 0) + LINE_COST + 2 * SYNTAX_COST + WALK_STEP * (width * k + at);
    const deepFront = `Which layer?\n\n${quotes(30_000)}`;
    const fenced = `\`\`\`\n${lines(12_000, () => "a*b_c")}\n\`\`\``;
    // [text, where the rest begins (-1: nowhere; -2: somewhere)]
    const cases: [string, number][] = [
      [quotes(30_000), 0],
      [deepFront, "Which layer?\n\n".length],
      [quotes(BLOCK_DEPTH), -1],
      [quotes(BLOCK_DEPTH + 1), 0],
      // A lone "\r" ends a line too; the rest begins at the line the text's "\n" begins.
      [`x\r${quotes(BLOCK_DEPTH + 1)}`, 0],
      [`x\n${quotes(BLOCK_DEPTH + 1)}`, 2],
      [`${"- ".repeat(5000)}x`, 0],
      [`${"1. ".repeat(5000)}x`, 0],
      [`${"[^1]: ".repeat(5000)}x`, 0],
      [lines(200, (i) => `${"  ".repeat(i)}- level ${i}`), -2],
      // Lines of Markdown, of headings, of fenced code.
      [lines(12_000, () => "a"), 2 * firstPast((k) => LINE_COST + (k === 0 ? BLOCK_COST : 0))],
      [lines(5000, () => "# a"), 4 * firstPast((k) => LINE_COST + HEADING_COST + (k === 0 ? BLOCK_COST : 0))],
      // Formulas: each is a node, typeset or not.
      [lines(8000, () => "$x$"), 4 * firstPast((k) => LINE_COST + 2 * DOLLAR_COST + (k === 0 ? BLOCK_COST : 0))],
      // Code spans alike, however their paragraphs are cut.
      [lines(8000, () => "`a`"), 4 * firstPast((k) => LINE_COST + 2 * DOLLAR_COST + (k === 0 ? BLOCK_COST : 0))],
      [`${"\\`".repeat(30_000)}`, -1],
      [fenced, lineStart(fenced, firstPast((k) => (k === 0 ? BLOCK_COST + LINE_COST + DOLLAR_COST : CODE_LINE_COST)))],
      // Marks the parser matches by walking back over the paragraph, however its lines are broken,
      // in a block quote or a list item alike.
      [lines(6000, () => "*a_"), 4 * firstPast(walking(4, 2))],
      [lines(6000, () => "> *a_"), 6 * firstPast(walking(6, 4))],
      // Each paragraph on its own: a paragraph of marks, many times over, fits, between blank lines,
      // blank lines of a quote, and as list items or numbered items of one list.
      [lines(60, () => `${"*a_ ".repeat(25)}\n`), -1],
      [lines(60, () => `> ${"*a_ ".repeat(25)}\n>`), -1],
      [lines(60, () => `- ${"*a_ ".repeat(25)}`), -1],
      [lines(60, (i) => `${i + 2}. ${"*a_ ".repeat(25)}`), -1],
      // Images inside images: each is resolved again for every image around it. Badges (an image
      // in a link) are not.
      [`Intro\n\n${"![".repeat(300)}x${"](u)".repeat(300)}`, "Intro\n\n".length],
      [lines(200, (i) => `[![build ${i}](https://x.ph/b${i}.svg)](https://x.ph/${i})`).replace(/\n/g, " "), -1],
      // A heading and a table row are paragraphs of their own.
      [`Intro\n\n# ${"*a_ ".repeat(3000)}`, "Intro\n\n".length],
      [`| a |\n|---|\n| b |\n| ${"*a_ ".repeat(3000)}|`, "| a |\n|---|\n| b |\n".length],
    ];
    for (const [text, at] of cases) {
      const { markdown, rest } = boundText(text);
      const label = `${text.slice(0, 24)}… (${text.length})`;
      if (at === -1) expect(rest, label).toBe("");
      else if (at === -2) expect(rest.length, label).toBeGreaterThan(0);
      else {
        expect(text.length - rest.length, label).toBe(at);
        expect(markdown, label).toBe(text.slice(0, Math.max(0, at - 1)).replace(/\r$/, ""));
      }
    }
  });

  it("measures fenced code and display formulas as the parser reads them", () => {
    const marks = lines(6000, () => "*a_");
    const kept = (text: string) => text.length - boundText(text).rest.length;
    // Fenced code costs little a line, after a display formula too ...
    expect(boundText(`$$x^2$$\n\n\`\`\`\n${marks}\n\`\`\``).rest).toBe("");
    expect(boundText(`$$\nx\n$$\n\n~~~\n${marks}\n~~~`).rest).toBe("");
    // ... but a fence inside a display formula is part of it, and one where an HTML block may hold
    // it is measured as Markdown, like every line after a line that may begin one.
    expect(boundText(`$$\n\`\`\`\n$$\n${marks}\n\`\`\``).rest).not.toBe("");
    expect(boundText(`<div>\n\n\`\`\`\n${marks}\n\`\`\``).rest).not.toBe("");
    expect(boundText(`\`\`\`\nx\n\`\`\`\n\n<p>\n\n\`\`\`\n${marks}\n\`\`\``).rest).not.toBe("");
    // Headings underlined each cost the text before them: after a long table, fewer fit.
    const setext = lines(3000, () => "a\n=");
    expect(kept(setext)).toBeLessThan(setext.length);
    const after = `${table(20, 200)}\n\n${setext}`;
    expect(kept(after) - (after.length - setext.length)).toBeLessThan(kept(setext) / 4);
  });

  it("renders what is within the bounds and the rest as written", () => {
    const body = (text: string, inline = false) => {
      const { container } = render(<>{richTextBody({ text, inline }).body}</>);
      return container;
    };
    const deep = body(`Which layer?\n\n> > kept\n\n${quotes(30_000, "the innermost")}`);
    expect(deep.querySelectorAll("blockquote")).toHaveLength(2);
    // The rest, one unbroken line, stands in parts that read as one.
    const parts = [...deep.querySelectorAll(".md-rest")];
    expect(parts.length).toBeGreaterThan(1);
    expect(parts.map((p) => p.textContent).join("")).toBe(`${quotes(30_000, "the innermost")}`);
    expect(parts.slice(0, -1).every((p) => p.classList.contains("md-rest-part"))).toBe(true);
    const within = body(quotes(BLOCK_DEPTH));
    expect(within.querySelectorAll("blockquote")).toHaveLength(BLOCK_DEPTH);
    expect(within.querySelector(".md-rest")).toBeNull();
    const inline = body(`${"- ".repeat(5000)}x`, true);
    expect(inline.querySelector("ul, .md-rest")).toBeNull();
    expect(inline.textContent).toBe(`${"- ".repeat(5000)}x`);
    // The rest is the text as written: no escape the inline mode puts before a list marker.
    const runs = `${"*a_ ".repeat(3000)}\n1. next\n- and > more`;
    expect(body(`Intro\n${runs}`, true).textContent).toBe(`Intro${runs}`);
    // Measured as the parser reads it: "$$" opens a formula block here, so the fence line inside
    // it opens no code.
    const fenced = body(`$$\n\`\`\`\n$$\n${"*a_ ".repeat(3000)}`);
    expect(fenced.querySelector(".katex-display")).not.toBeNull();
    expect([...fenced.querySelectorAll(".md-rest")].map((p) => p.textContent).join("")).toBe("*a_ ".repeat(3000));
  });

  it("does not make a growing text's unchanged slices again", async () => {
    let drawn = 0;
    const diagram = (code: string) => {
      drawn++;
      return <figure>{code}</figure>;
    };
    const text = (n: number) => `\`\`\`mermaid\ngraph TD\n\`\`\`\n\n${lines(n, (i) => `Paragraph ${i} with $x_{${i}}$ in it.\n`)}`;
    expect(richTextBody({ text: text(200) }).slices).toBeGreaterThan(4);
    const { container, rerender } = render(<RichText text={text(200)} diagram={diagram} />);
    await waitFor(() => expect(container.querySelector(".md")?.hasAttribute("aria-busy")).toBe(false));
    const once = drawn;
    rerender(<RichText text={text(210)} diagram={diagram} />);
    await waitFor(() => expect(container.querySelectorAll(".katex")).toHaveLength(210));
    expect(container.querySelectorAll("figure")).toHaveLength(1);
    expect(drawn).toBe(once);
  });

  it("cuts a long text shown as written into parts at line ends, blank lines opening the next", () => {
    const line = "x".repeat(999);
    // [text, the parts]
    const cases: [string, string[]][] = [
      ["short", ["short"]],
      [lines(6, () => line), [lines(4, () => line), lines(2, () => line)]],
      // The cut falls on the first line end of a run: the blank line opens the next part.
      [`${lines(3, () => line)}\n${line.slice(0, 990)}\n\n${line}`, [`${lines(3, () => line)}\n${line.slice(0, 990)}`, `\n${line}`]],
      // An unbroken run is cut within it, nothing lost.
      ["y".repeat(9000), ["y".repeat(4000), "y".repeat(4000), "y".repeat(1000)]],
      [`${"y".repeat(3999)}\u{1F600}z`, [`${"y".repeat(3999)}`, "\u{1F600}z"]],
    ];
    for (const [text, parts] of cases) {
      const made = writtenParts(text);
      expect(made.map((p) => p.text), text.slice(0, 20)).toEqual(parts);
      expect(made.map((p) => p.last), text.slice(0, 20)).toEqual(parts.map((_, i) => i === parts.length - 1));
    }
  });

  it("gives an inline text a share of a block text's allowances", () => {
    const runs = "*a_ ".repeat(600).trim();
    expect(boundText(runs).rest).toBe("");
    expect(boundText(runs, true).rest).toBe(runs);
    // One-letter formulas: each costs its frame and its markup's elements (not its paragraph's).
    const each = FORMULA_COST + ELEMENT_COST * (count(markup("$x$"), /<[a-z]/g) - 1);
    const fit = Math.floor(PAGE_BUDGET / INLINE_SHARE / each);
    const formulas = "$x$ ".repeat(fit + 1).trim();
    const inline = markup(formulas, true);
    expect(count(inline, /<span class="katex">/g)).toBe(fit);
    expect(count(inline, /md-math-source/g)).toBe(1);
    expect(markup(formulas)).not.toContain("md-math-source");
    const cells = Math.floor(PAGE_BUDGET / INLINE_SHARE / CELL_COST);
    const wide = `|${"a|".repeat(10)}\n|${"-|".repeat(10)}\n${"|a\n".repeat(cells / 10)}`;
    // Inline, a table's cells flow as text; the row past the share shows as written.
    expect(markup(wide, true)).toContain("|a");
    expect(markup(wide)).not.toContain("|a");
  });

  it("shows links and emphasis nested past the cap as their source", () => {
    const within = render(<RichText text={emphasis(INLINE_DEPTH)} />);
    expect(within.container.querySelectorAll("em")).toHaveLength(INLINE_DEPTH);
    const past = render(<RichText text={`Deep: ${emphasis(INLINE_DEPTH + 1)} end`} />);
    expect(past.container.querySelectorAll("em")).toHaveLength(INLINE_DEPTH);
    expect(past.container.querySelector("em em")?.textContent).toContain("*a x a*");
    expect(past.container.textContent).toBe(`Deep: ${"a ".repeat(INLINE_DEPTH)}*a x a*${" a".repeat(INLINE_DEPTH)} end`);
    const links = render(<RichText text={`${"*".repeat(2 * INLINE_DEPTH)}[x](https://x.ph)${"*".repeat(2 * INLINE_DEPTH)}`} />);
    expect(links.container.querySelectorAll("strong")).toHaveLength(INLINE_DEPTH);
    expect(links.container.querySelector("a")).toBeNull();
    expect(links.container.textContent).toBe("[x](https://x.ph)");
  });

  it("shows the rows past the text's allowance of table cells as written, below the rows that fit", () => {
    // Each short row counts as wide as its head: 100 cells, of which the page would make 100.
    const padded = (columns: number, rows: number) => `${row(columns, () => "h")}\n${row(columns, () => "-")}\n${lines(rows, (r) => `| r${r} |`)}`;
    const fit = Math.floor(PAGE_BUDGET / (100 * CELL_COST));
    const all = fit + 20;
    const html = markup(`${padded(100, all)}\n\nThen:\n\n${table(10, 5)}\n\nAnd:\n\n${padded(30, 3)}`);
    const tables = html.split("<table>").slice(1);
    expect(tables).toHaveLength(1);
    expect(count(tables[0], /<tr>/g)).toBe(fit);
    expect(count(tables[0], /<td>/g)).toBe((fit - 1) * 100);
    // The rows left out, then the next tables (nothing of the allowance is left), as written.
    const rests = [...html.matchAll(/<p class="md-rest">([^<]*)<\/p>/g)].map((m) => m[1]);
    expect(rests).toEqual([lines(all - fit + 1, (r) => `| r${r + fit - 1} |`), table(10, 5), padded(30, 3)]);
    expect(html).toContain("<p>Then:</p>");
  });

  it("typesets formulas while the text's allowance takes their markup, and shows the others as their source", () => {
    const decode = (html: string) => html.replace(/&amp;/g, "&").replace(/&lt;/g, "<").replace(/&gt;/g, ">");
    const sources = (html: string) => [...html.matchAll(/<code class="md-math-source">([^<]*)<\/code>/g)].map((m) => decode(m[1]));
    const tex = (n: number) => `${"\\sqrt{".repeat(n)}x${"}".repeat(n)}`;
    const accents = (n: number) => `x${"\u0301".repeat(n)}`;
    // [text, formulas typeset, the sources shown]
    const cases: [string, number, string[]][] = [
      [`Deep $${tex(MATH_DEPTH + 1)}$ and $${tex(MATH_DEPTH)}$`, 1, [tex(MATH_DEPTH + 1)]],
      [`Accents $${accents(MATH_DEPTH + 1)}$ and $${accents(MATH_DEPTH)}$`, 1, [accents(MATH_DEPTH + 1)]],
      [`Defines $\\def\\x{a}\\x\\x$ and $\\newcommand\\y{b}\\y$ but $\\left(x\\right)$`, 1, ["\\def\\x{a}\\x\\x", "\\newcommand\\y{b}\\y"]],
      // Commands that each wrap the rest of the formula nest its MathML a level each, which the page
      // lays out in time growing with the cube of the depth: 700 colours or 615 styles are left out,
      // a few dozen typeset.
      [`$${"\\color{red}".repeat(700)}x$ and $${"\\color{red}".repeat(24)}x$`, 1, [`${"\\color{red}".repeat(700)}x`]],
      [`$${"\\scriptstyle ".repeat(615)}x$ and $${"\\scriptstyle ".repeat(24)}x$`, 1, [`${"\\scriptstyle ".repeat(615)}x`]],
      // A formula is laid out in one piece: one past what a formula may cost shows as its source
      // however much of the allowance is left (a 60-line derivation is typeset: see above).
      [`$\\begin{matrix}${"&".repeat(2000)}\\end{matrix}$ and $x$`, 1, [`\\begin{matrix}${"&".repeat(2000)}\\end{matrix}`]],
      // Brackets open no group but after a command that takes one.
      [`$${"[a,b) ".repeat(MATH_DEPTH + 1)}$ and $${"\\sqrt[".repeat(MATH_DEPTH + 1)}3${"]".repeat(MATH_DEPTH + 1)}{x}$`, 1, [`${"\\sqrt[".repeat(MATH_DEPTH + 1)}3${"]".repeat(MATH_DEPTH + 1)}{x}`]],
    ];
    for (const [text, typeset, shown] of cases) {
      const html = markup(text);
      expect(count(html, /<span class="katex">/g), text.slice(0, 30)).toBe(typeset);
      expect(sources(html), text.slice(0, 30)).toEqual(shown);
    }
    // The allowance takes what KaTeX builds: formulas of radicals, arrows, braces, boxes and
    // combining accents, short in source, take their markup's elements and pictures; those
    // typeset never pass the allowance (an option's share), and the first left out would have, by
    // its markup or by what its parse tree tells before it is typeset.
    const cost = (html: string) => FORMULA_COST + ELEMENT_COST * count(html, /<[a-z]/g) + PICTURE_COST * count(html, /<svg/g);
    for (const each of ["\\sqrt{}", "\\xrightarrow{}", "\\overbrace{}", "\\fbox{}", "x\u0301\u0300"]) {
      const formula = `$${each.repeat(10)}$`;
      const html = markup(lines(40, () => formula), true);
      const made = count(html, /<span class="katex">/g);
      const one = cost(markup(formula, true));
      expect(made, each).toBeGreaterThan(0);
      expect(made * one, each).toBeLessThanOrEqual(PAGE_BUDGET / INLINE_SHARE);
      const told = formulaCost({ ...formulaShape(each.repeat(10), false), pictures: 0 });
      expect(made * one + Math.max(one, told), each).toBeGreaterThan(PAGE_BUDGET / INLINE_SHARE);
      expect(count(html, /<code class="md-math-source">/g), each).toBe(40 - made);
    }
    const display = render(<RichText text={`$$\n${tex(MATH_DEPTH + 1)}\n$$`} />);
    expect(display.container.querySelector("pre code.md-math-source")?.textContent).toBe(tex(MATH_DEPTH + 1));
  });
});
