import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { BLOCK_DEPTH, CONTAINER_WORK, INLINE_DEPTH, INLINE_SHARE, MARK_WORK, SYNTAX_BUDGET } from "./bounds";
import { TABLE_CELLS } from "./text-budget";
import { ARRAY_WEIGHT, MATH_BUDGET, MATH_COUNT, MATH_DEPTH, MATH_SIZE } from "./formulas";
import { boundText, prepareBlock, prepareInline, RichText, safeHref, splitTextDots } from "./richtext";

describe("rich text preparation", () => {
  it("turns bracket delimiters into dollars", () => {
    expect(prepareBlock("a \\(x+1\\) b")).toBe("a $x+1$ b");
    expect(prepareBlock("\\[\nx\n\\]")).toBe("$$\nx\n$$");
    expect(prepareBlock("no math here")).toBe("no math here");
    expect(prepareBlock("\\(a\\) and \\(b")).toBe("$a$ and \\(b");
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
  const markup = (text: string) => renderToStaticMarkup(<RichText text={text} />);
  const quotes = (n: number, text = "x") => `${">".repeat(n)} ${text}`;
  const emphasis = (n: number) => `${"*a ".repeat(n)}x${" a*".repeat(n)}`;
  const lines = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => line(i)).join("\n");
  const row = (columns: number, cell: (c: number) => string) => `|${Array.from({ length: columns }, (_, c) => cell(c)).join("|")}|`;
  const table = (columns: number, rows: number) => `${row(columns, (c) => `h${c}`)}\n${row(columns, () => "-")}\n${lines(rows, (r) => row(columns, (c) => `${(r + c) % 10}`))}`;

  it("renders ordinary texts whole, however long", () => {
    // [what, text, what each instance is (in the page, or in the markup), how many]
    const cases: [string, string, string | RegExp, number][] = [
      ["a block quote of bold terms", lines(70, (i) => `> **Term ${i}**: its meaning`), "blockquote strong", 70],
      ["a list item with four-space-nested sub-items", `- Terms\n${lines(70, (i) => `    - **Term ${i}**: its meaning`)}`, "li li strong", 70],
      ["a paragraph of soft-broken bold terms", lines(70, (i) => `**Term ${i}**: its meaning`), "p > strong", 70],
      ["a paragraph of bracketed citations", lines(140, (i) => `A fact [${i + 1}]`).replace(/\n/g, " "), "p", 1],
      ["a long glossary", lines(160, (i) => `**Term ${i}** — a meaning with *stress* and [a source](https://x.ph/${i})`), "p > strong", 160],
      ["a glossary as a list", lines(160, (i) => `- **Term ${i}** — a meaning with *stress* and [a source](https://x.ph/${i})`), "li > strong", 160],
      ["a 20 x 200 table", table(20, 200), "tbody td", 4000],
      ["200 formulas", lines(20, (p) => `${lines(10, (i) => `Rule ${p}.${i}: $x_{${i}} = \\frac{a_{${p}}}{b + ${i}}$`)}\n`), /<span class="katex">/g, 200],
      ["long nested lists", lines(120, (i) => `- **Part ${i}**\n  - see [this](https://x.ph/${i})\n    1. and *that*`), "li li li em", 120],
      ["many links", lines(30, (p) => `${lines(10, (i) => `[Source ${p}.${i}](https://x.ph/${p}/${i})`).replace(/\n/g, " ")}\n`), "a[href]", 300],
      ["a paragraph of names with underscores", "total_dose_mg ".repeat(850).trim(), "p", 1],
      ["an emphasis run of stars", `${"**".repeat(30)}deep${"**".repeat(30)}`, "strong", 30],
      ["quotes three deep", "> > > Three levels\n> > two\n> one\n\nand out", "blockquote blockquote blockquote", 1],
      ["a footnote with a quote", "[^1]: A note\n\n    > quoted in it\n\nText[^1]", "section blockquote", 1],
      ["code full of stars", `\`\`\`py\n${"def f(*args, **kwargs): return a*b\n".repeat(120)}\`\`\``, "pre code", 1],
      ["a long code block of products", `\`\`\`\n${"a*b*c*d*e*f*g*h*i*j\n".repeat(560)}\`\`\``, "pre code", 1],
      ["a long display formula", `$$${"x_{i} + ".repeat(200)}\\left( \\frac{a}{b} \\right)$$`, /<span class="katex-display">/g, 1],
      ["marks of every kind", "***bold italic*** and ~~struck *em* **strong**~~ and `co*de*`", "del strong", 1],
      ["rules of stars", "- - -\n* * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * *", "hr", 2],
    ];
    for (const [what, text, each, count] of cases) {
      expect(text.length, what).toBeLessThanOrEqual(12_000);
      expect(boundText(text).rest, what).toBe("");
      if (each instanceof RegExp) {
        // Formulas are counted in the markup: the page's parser is slow with KaTeX's.
        const html = markup(text);
        expect(html.match(each)?.length ?? 0, what).toBe(count);
        expect(html, what).not.toMatch(/md-rest|md-math-source/);
        continue;
      }
      const { container } = render(<RichText text={text} />);
      expect(container.querySelectorAll(each), what).toHaveLength(count);
      expect(container.querySelector(".md-rest, .md-math-source"), what).toBeNull();
    }
  });

  it("from the first line past a budget, shows the rest as written", () => {
    // The first of equal lines (`units` marks, `width` long with its line break) at which a
    // paragraph that begins `before` ahead of them costs more mark work than the budget.
    const over = (units: number, width: number, before = 0) => {
      let k = 0;
      while (units * (k + 1) * (before + width * (k + 1) - 1) <= MARK_WORK) k++;
      return k;
    };
    const deepFront = `Which layer?\n\n${quotes(30_000)}`;
    const dense = lines(9000, () => "`a`");
    const nested = lines(3000, (i) => (i % 2 ? "  - b" : "- a"));
    const lineStart = (text: string, k: number) => text.split("\n").slice(0, k).join("\n").length + 1;
    // The first line k at which the sum of `cost` over lines 0 to k passes `budget`.
    const firstPast = (cost: (k: number) => number, budget: number) => {
      let k = 0;
      for (let sum = cost(0); sum <= budget; sum += cost(++k));
      return k;
    };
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
      // The parser matches marks by looking back over the paragraph.
      ["a* ".repeat(4000), 0],
      [`Intro\n\n${"*a_ ".repeat(3000)}`, "Intro\n\n".length],
      ["]".repeat(5000), 0],
      // A run of marks counts its length: it may be matched a mark or two at a time.
      [`${"*".repeat(2500)}x${"*".repeat(2500)}`, 0],
      // A heading and a table row are paragraphs of their own.
      [`Intro\n\n# ${"*a_ ".repeat(1500)}`, "Intro\n\n".length],
      [`| a |\n|---|\n| b |\n| ${"*a_ ".repeat(2000)}|`, "| a |\n|---|\n| b |\n".length],
      // ... however its lines are broken, in a block quote or a list item alike: two marks a
      // line, six units long, from the line where the paragraph's marks times its length pass
      // the budget.
      [lines(3000, () => "> *a_"), 6 * over(2, 6)],
      [`- x\n${lines(3000, () => "  *a_")}`, 4 + 6 * over(2, 6, 4)],
      // ... but text indented four columns past a paragraph's goes on with it, list marker or not.
      [`x\n${lines(3000, () => "    - *a_ *a_ *a_ *a_")}`, 2 + 22 * over(8, 22, 2)],
      [`x\n${lines(3000, (i) => `${i + 2}. *a_`)}`, -2],
      // Each paragraph on its own: a paragraph of marks each, many times over, fits, between
      // blank lines, blank lines of a quote, and as list items or numbered items of one list.
      [lines(150, () => `${"*a_ ".repeat(25)}\n`), -1],
      [lines(150, () => `> ${"*a_ ".repeat(25)}\n>`), -1],
      [lines(150, () => `- ${"*a_ ".repeat(25)}`), -1],
      [lines(150, (i) => `${i + 2}. ${"*a_ ".repeat(25)}`), -1],
      // Syntax: a line counts 3, a mark 1, a heading's mark 4 and a pipe 2.
      [dense, 4 * Math.floor(SYNTAX_BUDGET / 5)],
      [lines(3000, () => "# a"), 4 * Math.floor(SYNTAX_BUDGET / 7)],
      [lines(3000, () => "a|b|c"), 6 * Math.floor(SYNTAX_BUDGET / 7)],
      // Items begun while others go on: each line's items times the lines before it.
      [lines(3000, () => "- - a"), 6 * firstPast((k) => 2 * k, CONTAINER_WORK)],
      [nested, lineStart(nested, firstPast((k) => k, CONTAINER_WORK))],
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

  it("renders what is within the bounds and the rest as written", () => {
    const { container } = render(<RichText text={`Which layer?\n\n> > kept\n\n${quotes(30_000, "the innermost")}`} />);
    expect(container.querySelectorAll("blockquote")).toHaveLength(2);
    const rest = container.querySelector(".md-rest");
    expect(rest?.textContent?.length).toBe(30_000 + " the innermost".length);
    expect(rest?.textContent?.endsWith("> the innermost")).toBe(true);
    const within = render(<RichText text={quotes(BLOCK_DEPTH)} />);
    expect(within.container.querySelectorAll("blockquote")).toHaveLength(BLOCK_DEPTH);
    expect(within.container.querySelector(".md-rest")).toBeNull();
    const inline = render(<RichText inline text={`${"- ".repeat(5000)}x`} />);
    expect(inline.container.querySelector("ul, .md-rest")).toBeNull();
    expect(inline.container.textContent).toBe(`${"- ".repeat(5000)}x`);
    // The rest is the text as written: no escape the inline mode puts before a list marker.
    const runs = `${"*a_ ".repeat(3000)}\n1. next\n- and > more`;
    const cut = render(<RichText inline text={`Intro\n${runs}`} />);
    expect(cut.container.textContent).toBe(`Intro${runs}`);
    // Measured as the parser reads it: "\\[" opens a formula block here, so the fence line
    // inside it opens no code.
    const fenced = render(<RichText text={`\\[\n\`\`\`\n\\]\n${"*a_ ".repeat(3000)}`} />);
    expect(fenced.container.querySelector(".katex-display")).not.toBeNull();
    expect(fenced.container.querySelector(".md-rest")?.textContent).toBe("*a_ ".repeat(3000));
  });

  it("gives an inline text a share of a block text's budgets", () => {
    const runs = "*a_ ".repeat(600).trim();
    expect(boundText(runs).rest).toBe("");
    expect(boundText(runs, true).rest).toBe(runs);
    const formulas = "$x$ ".repeat(MATH_COUNT / INLINE_SHARE + 1).trim();
    const inline = renderToStaticMarkup(<RichText inline text={formulas} />);
    expect(inline.match(/<span class="katex">/g)).toHaveLength(MATH_COUNT / INLINE_SHARE);
    expect(inline.match(/md-math-source/g)).toHaveLength(1);
    expect(markup(formulas)).not.toContain("md-math-source");
    const table = `|${"a|".repeat(10)}\n|${"-|".repeat(10)}\n${"|a\n".repeat(TABLE_CELLS / INLINE_SHARE / 10)}`;
    // Inline, a table's cells flow as text; the row past the share shows as written.
    expect(renderToStaticMarkup(<RichText inline text={table} />)).toContain("|a");
    expect(markup(table)).not.toContain("|a");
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

  it("shows the rows past the text's share of table cells as written, below the rows that fit", () => {
    // Each short row counts as wide as its head: 100 cells, of which the page would make 100.
    const padded = (columns: number, rows: number) => `${row(columns, () => "h")}\n${row(columns, () => "-")}\n${lines(rows, (r) => `| r${r} |`)}`;
    const fit = Math.floor(TABLE_CELLS / 100);
    const html = markup(`${padded(100, 100)}\n\nThen:\n\n${table(10, 5)}\n\nAnd:\n\n${padded(30, 3)}`);
    const tables = html.split("<table>").slice(1);
    expect(tables).toHaveLength(1);
    expect(tables[0].match(/<tr>/g)).toHaveLength(fit);
    expect(tables[0].match(/<td>/g)).toHaveLength((fit - 1) * 100);
    // The rows left out, then the next tables (nothing of the share is left), as written.
    const rests = [...html.matchAll(/<p class="md-rest">([^<]*)<\/p>/g)].map((m) => m[1]);
    expect(rests).toEqual([lines(100 - fit + 1, (r) => `| r${r + fit - 1} |`), table(10, 5), padded(30, 3)]);
    expect(html).toContain("<p>Then:</p>");
    // Tables that fill the share exactly render whole (head rows count too).
    const full = markup(`${table(10, 39)}\n\n${padded(100, TABLE_CELLS / 100 - 5)}`);
    expect(full.match(/<td>/g)).toHaveLength(10 * 39 + 100 * (TABLE_CELLS / 100 - 5));
    expect(full).not.toContain("md-rest");
  });

  it("typesets formulas within the text's budget and shows the others as their source", () => {
    const decode = (html: string) => html.replace(/&amp;/g, "&").replace(/&lt;/g, "<").replace(/&gt;/g, ">");
    const source = (html: string) => [...html.matchAll(/<code class="md-math-source">([^<]*)<\/code>/g)].map((m) => decode(m[1]));
    const tex = (n: number) => `${"\\sqrt{".repeat(n)}x${"}".repeat(n)}`;
    // [text, formulas typeset, the sources shown]
    const sum = (n: number) => `${"a+".repeat(n)}a`;
    const cases: [string, number, string[]][] = [
      [`Deep $${tex(MATH_DEPTH + 1)}$ and $${tex(MATH_DEPTH)}$`, 1, [tex(MATH_DEPTH + 1)]],
      [`Defines $\\def\\x{a}\\x\\x$ and $\\newcommand\\y{b}\\y$ but $\\left(x\\right)$`, 1, ["\\def\\x{a}\\x\\x", "\\newcommand\\y{b}\\y"]],
      [`Long $${sum(MATH_SIZE / 2)}$ and short $${sum(MATH_SIZE / 2 - 1)}$`, 1, [sum(MATH_SIZE / 2)]],
      [`A matrix $\\begin{matrix}${"&".repeat(MATH_SIZE / (1 + ARRAY_WEIGHT))}\\end{matrix}$`, 0, [`\\begin{matrix}${"&".repeat(MATH_SIZE / (1 + ARRAY_WEIGHT))}\\end{matrix}`]],
      [`Rows $\\begin{matrix}${"\\\\".repeat(MATH_SIZE / (1 + ARRAY_WEIGHT))}\\end{matrix}$`, 0, [`\\begin{matrix}${"\\\\".repeat(MATH_SIZE / (1 + ARRAY_WEIGHT))}\\end{matrix}`]],
      [lines(MATH_COUNT + 2, () => "$x$"), MATH_COUNT, ["x", "x"]],
      [lines(MATH_BUDGET / 1000 + 1, () => `$${sum(499)}$`), MATH_BUDGET / 1000, [sum(499)]],
      // Tables and formulas draw on one allowance: a table of half the cells leaves half the
      // formulas, wherever it stands.
      [`${lines(MATH_COUNT, () => "$x$")}\n\n${table(10, TABLE_CELLS / 20 - 1)}`, MATH_COUNT / 2, Array(MATH_COUNT / 2).fill("x")],
    ];
    for (const [text, typeset, sources] of cases) {
      const html = markup(text);
      expect(html.match(/<span class="katex">/g)?.length ?? 0, text.slice(0, 30)).toBe(typeset);
      expect(source(html), text.slice(0, 30)).toEqual(sources);
    }
    const display = render(<RichText text={`$$\n${tex(MATH_DEPTH + 1)}\n$$`} />);
    expect(display.container.querySelector("pre code.md-math-source")?.textContent).toBe(tex(MATH_DEPTH + 1));
  });
});
