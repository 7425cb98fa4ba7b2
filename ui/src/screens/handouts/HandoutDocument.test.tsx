import { describe, expect, it, vi } from "vitest";
import { render } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { formulaHtml, MATH_DEPTH } from "../../components/formulas";
import { BLOCK_BUDGET, CELL_COST, ELEMENT_COST, FORMULA_COST, SPAN_COST, TEXT_CELL_COST } from "../../components/text-budget";
import type { Block } from "./document";
import { HandoutDocument } from "./HandoutDocument";
import type { BlockWindow } from "./useBlockWindow";
import { fieldRangeIn, textPosition } from "./selection";

const para = (id: string, text: unknown[]): Block => ({ type: "para", id, h: `h-${id}`, text });

describe("handout links", () => {
  it("open only where the window can take them: https in the browser, others show as text with their address", () => {
    // [span, the link's target (null: no link), the field's text]
    const cases: [Record<string, unknown>, string | null, string][] = [
      [{ v: "Site", href: "https://x.ph/a" }, "https://x.ph/a", "Site"],
      [{ v: "Site", href: "http://x.ph/a" }, null, "Site (http://x.ph/a)"],
      [{ v: "Write to us", href: "MAILTO:help@x.ph" }, null, "Write to us (help@x.ph)"],
      [{ v: "x.ph/a", href: "http://x.ph/a" }, null, "x.ph/a"],
      [{ v: "bad", href: "javascript:alert(1)" }, null, "bad"],
    ];
    for (const [span, href, shown] of cases) {
      const { container } = render(<HandoutDocument blocks={[para("p", [span])]} />);
      const links = container.querySelectorAll("a");
      expect(links.length, shown).toBe(href ? 1 : 0);
      if (href) {
        expect(links[0].getAttribute("href")).toBe(href);
        expect(links[0].getAttribute("target")).toBe("_blank");
        expect(links[0].getAttribute("rel")).toBe("noopener noreferrer nofollow");
      }
      expect(container.querySelector("[data-path='text']")?.textContent, shown).toBe(shown);
    }
  });

  it("keep the field's offsets: the address stands outside the spans", () => {
    const { container } = render(<HandoutDocument blocks={[para("p", [{ v: "See " }, { v: "the rule", href: "http://x.ph/r" }, { v: " before you start." }])]} />);
    const block = container.querySelector("[data-block='p']")!;
    expect(block.textContent).toBe("See the rule (http://x.ph/r) before you start.");
    expect([...block.querySelectorAll("[data-off]")].map((s) => s.getAttribute("data-off"))).toEqual(["0", "4", "12"]);
    // "before" is at 13 to 19 of the plain text, and is painted there.
    expect(fieldRangeIn(block, { blockId: "p", path: "text", start: 13, end: 19 })?.toString()).toBe("before");
    const after = block.querySelectorAll("[data-off]")[2].firstChild!;
    expect(textPosition(after, 1, false)?.offset).toBe(13);
  });
});

describe("handout formulas", () => {
  const shown = (tex: string, display = false) =>
    render(<HandoutDocument blocks={[para("p", [{ k: "math", v: tex, display }])]} />).container.querySelector("[data-math]")!;

  it("make no links and run no commands, even one asking for an address", () => {
    for (const tex of ["\\href{https://x.ph/a}{rate}", "\\url{https://x.ph/a}", "\\htmlClass{x}{y}"]) {
      const math = shown(tex);
      expect(math.querySelector("a"), tex).toBeNull();
      expect(math.querySelector(".x"), tex).toBeNull();
    }
  });

  it("carry both the drawn formula and its MathML, and take unusual input without a word", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    // Accented letters in math and a line break in a display formula: written so in handouts.
    for (const [tex, display] of [["\\text{caf}é = x", false], ["a \\\\ b", true]] as const) {
      const math = shown(tex, display);
      expect(math.querySelector(".katex-error"), tex).toBeNull();
      expect(math.querySelector(".katex-html"), tex).not.toBeNull();
      expect(math.querySelector(".katex-mathml math"), tex).not.toBeNull();
    }
    expect(warn).not.toHaveBeenCalled();
  });

  it("stop expanding at 500 steps and show the source in the flare colour", () => {
    // Each \\neq takes four expansions: 125 of them take 500.
    const math = shown("x \\neq ".repeat(125));
    expect(math.querySelector(".katex-error")).toBeNull();
    expect(math.querySelector(".katex-html")).not.toBeNull();
    const over = "x \\neq ".repeat(126);
    const error = shown(over).querySelector(".katex-error") as HTMLElement;
    expect(error.textContent).toBe(over);
    expect(error.style.color).toBe("var(--flare)");
  });

  it("keep a size asked for within 20 em", () => {
    const rule = [...shown("\\rule{100em}{1em}").querySelectorAll<HTMLElement>(".katex-html span")].find((el) => el.style.borderRightWidth);
    expect(rule?.style.borderRightWidth).toBe("20em");
    const small = [...shown("\\rule{3em}{1em}").querySelectorAll<HTMLElement>(".katex-html span")].find((el) => el.style.borderRightWidth);
    expect(small?.style.borderRightWidth).toBe("3em");
  });
});

describe("handout bounds", () => {
  const markup = (blocks: Block[]) => renderToStaticMarkup(<HandoutDocument blocks={blocks} />);
  const count = (html: string, pattern: RegExp) => html.match(pattern)?.length ?? 0;
  const typeset = (html: string) => count(html, /<span class="katex">/g);
  const sources = (html: string) => [...html.matchAll(/<code data-math="" contentEditable="false" class="[^"]*">([^<]*)<\/code>/g)].map((m) => m[1].replace(/&amp;/g, "&"));
  const math = (tex: string) => ({ k: "math", v: tex });
  // What a formula costs: its frame and its markup's elements.
  const formulaCost = (tex: string, display = false) => FORMULA_COST + ELEMENT_COST * count(formulaHtml(tex, display, "var(--flare)")!, /<[a-z]/g);
  // The document as the page holds it, made from its markup (quicker than rendering it).
  const page = (blocks: Block[]) => {
    const host = document.createElement("div");
    host.innerHTML = markup(blocks);
    return host;
  };

  it("typesets within a block's allowance and shows the others as their source", () => {
    const deep = `${"\\sqrt{".repeat(MATH_DEPTH + 1)}x${"}".repeat(MATH_DEPTH + 1)}`;
    const fit = Math.floor(BLOCK_BUDGET / formulaCost("x"));
    const after = Math.floor((BLOCK_BUDGET - formulaCost("E = mc^2", true)) / formulaCost("y"));
    // [blocks, formulas typeset, the sources shown]
    const cases: [Block[], number, string[]][] = [
      [[para("p", [math("x^2"), { v: " and " }, math(deep), math("\\def\\x{a}\\x")])], 1, [deep, "\\def\\x{a}\\x"]],
      [[para("p", Array.from({ length: fit + 1 }, () => math("x")))], fit, ["x"]],
      // Each block has its own allowance; an equation's formula comes first in it.
      [[para("p", Array.from({ length: fit }, () => math("x"))), { type: "eqn", id: "e", h: "he", purpose: Array.from({ length: after + 1 }, () => math("y")), tex: "E = mc^2" }], fit + 1 + after, ["y"]],
    ];
    for (const [blocks, n, shown] of cases) {
      const html = markup(blocks);
      expect(typeset(html), shown[0]?.slice(0, 20)).toBe(n);
      expect(sources(html), shown[0]?.slice(0, 20)).toEqual(shown);
    }
  });

  it("shows the spans past a block's allowance plain, where highlights still find them", () => {
    const fit = Math.floor(BLOCK_BUDGET / SPAN_COST);
    const spans = Array.from({ length: fit + 40 }, (_, i) => ({ v: i % 2 ? "b" : "a", b: i % 2 === 0, i: i % 3 === 0 }));
    const html = markup([para("p", [...spans, math("\\def\\x{a}\\x"), { v: "tail" }])]);
    // The spans that fit keep their marks; the rest is one plain run, then the formula as its
    // source and the last run.
    expect(count(html, /<strong>/g)).toBe(fit / 2);
    const from = html.indexOf(`<span data-off="${fit - 2}">`);
    const tail = html.slice(from, html.indexOf("</span></p>", from));
    expect(tail.replace(/<(?:em|strong)>|<\/(?:em|strong)>/g, "")).toBe(
      `<span data-off="${fit - 2}">a</span><span data-off="${fit - 1}">b</span><span data-off="${fit}">${"ab".repeat(20)}</span>` +
        `<span data-off="${fit + 40}" data-math-span=""><code data-math="" contentEditable="false" class="${/class="([^"]*)">\\def/.exec(tail)?.[1]}">\\def\\x{a}\\x</code></span><span data-off="${fit + 41}">tail</span>`,
    );
    // A highlight across the last styled spans, the plain run, the formula and the tail.
    const block = page([]);
    block.innerHTML = `<div data-block="p"><span class="ho-field" data-path="text">${tail}</span></div>`;
    const range = fieldRangeIn(block.firstElementChild!, { blockId: "p", path: "text", start: fit - 1, end: fit + 43 });
    expect(range?.toString()).toBe(`b${"ab".repeat(20)}\\def\\x{a}\\xta`);
  });

  it("shows the table rows past the allowance as lines of their cells' fields, below the caption", () => {
    const cell = (r: number, c: number) => (c === 0 ? [math(`r_{${r}}`)] : [{ v: `${r}.${c}` }]);
    const tableOf = (rows: number, columns: number, more: Partial<Block> = {}): Block => ({
      type: "table", id: "t", h: "ht", caption: [{ v: "Rates" }], head: Array.from({ length: columns }, (_, c) => [{ v: `h${c}` }]),
      rows: Array.from({ length: rows }, (_, r) => Array.from({ length: columns }, (_, c) => cell(r, c))), align: [], ...more,
    });
    // 99 columns: every row costs its line of text first; then rows become the table from the
    // head down while the allowance takes the difference.
    const asText = 99 * TEXT_CELL_COST;
    const asTable = 99 * CELL_COST + 99 * SPAN_COST;
    const fit = Math.floor((BLOCK_BUDGET - 121 * asText) / (asTable - asText));
    const html = markup([tableOf(120, 99)]);
    expect(count(html, /<tr>/g)).toBe(fit);
    expect(html).toContain('<caption><span class="ho-field" data-path="caption"><span data-off="0">Rates</span></span></caption>');
    // The rows as text, each a line; the last made a page of its own.
    const rest = /<p class="md-rest">(.*?)<\/p>/s.exec(html)?.[1] ?? "";
    const lines = rest.replace(/<[^>]+>/g, "").split("\n");
    expect(lines).toHaveLength(121 - fit);
    expect(lines[0]).toBe([`r_{${fit - 1}}`, ...Array.from({ length: 98 }, (_, c) => `${fit - 1}.${c + 1}`)].join(" | "));
    const block = page([]);
    block.innerHTML = `<div data-block="t"><p>${rest.slice(rest.lastIndexOf("\n") + 1)}</p></div>`;
    // A highlight on a cell of a row shown as text still finds its place.
    expect(fieldRangeIn(block, { blockId: "t", path: "rows.119.5", start: 2, end: 5 })?.toString()).toBe("9.5");
    expect(fieldRangeIn(block, { blockId: "t", path: "rows.119.0", start: 0, end: 1 })?.toString()).toBe("r_{119}");
    expect(textPosition(block.querySelector("[data-path='rows.119.5']")!.firstChild!, 3, false)).toEqual({ blockId: "t", path: "rows.119.5", offset: 3 });
    // When not even the head fits, the caption stays, above the rows as text.
    const wide = markup([tableOf(1, Math.floor(BLOCK_BUDGET / (TEXT_CELL_COST + CELL_COST + SPAN_COST)) + 1)]);
    expect(wide).not.toContain("<table");
    expect(wide).toMatch(/^<div class="[^"]*"><div data-block="t" class="[^"]*"><div class="[^"]*"><p class="ho-field" data-path="caption"><span data-off="0">Rates<\/span><\/p><p class="md-rest"><span class="ho-field" data-path="head.0" data-off="0">h0<\/span> \| <span/);
    // A table that fits renders whole.
    const small = markup([tableOf(150, 30)]);
    expect(count(small, /<tr>/g)).toBe(151);
    expect(small).not.toContain("md-rest");
  });

  it("keeps a formula shown as its source one unit of the field's text", () => {
    const { container } = render(<HandoutDocument blocks={[para("p", [{ v: "Set " }, math("\\def\\x{a}\\x"), { v: " here." }])]} />);
    const block = container.querySelector("[data-block='p']")!;
    expect([...block.querySelectorAll("[data-off]")].map((s) => s.getAttribute("data-off"))).toEqual(["0", "4", "5"]);
    expect(block.querySelector("code[data-math]")?.textContent).toBe("\\def\\x{a}\\x");
    expect(fieldRangeIn(block, { blockId: "p", path: "text", start: 6, end: 10 })?.toString()).toBe("here");
  });
});

describe("handout blocks", () => {
  const t = (v: string, more: Record<string, unknown> = {}) => [{ v, ...more }];
  it("draw their marks, tags, steps and toggles", () => {
    const blocks: Block[] = [
      { type: "callout", id: "c1", kind: "intuition", label: "Picture it", paras: [t("Flow")] },
      { type: "callout", id: "c2", kind: "odd", label: "Other", paras: [t("Else")] },
      { type: "traps", id: "t1", items: [{ tag: "mnem", text: t("ROY G BIV") }, { tag: "trap", text: t("Sign") }] },
      { type: "figure", id: "f1", src: "fig-1", alt: "", width: 0, height: 0, caption: t("Cycle") },
      { type: "worked", id: "w1", tag: "Ex 1", problem: t("Find x"), steps: [t("Add"), t("Divide")], result: t("x = 2") },
      { type: "check", id: "k1", question: t("Why?"), answer: [t("Because")] },
      { type: "para", id: "p1", text: [{ v: "Key", term: true, b: true }, { v: " and " }, { v: "bold", b: true }] },
      { type: "hologram", id: "u1" },
    ];
    const { container } = render(<HandoutDocument blocks={blocks} />);
    const block = (id: string) => container.querySelector(`[data-block='${id}']`)!;
    expect(block("c1").textContent).toMatch(/^◐Picture it/);
    expect(block("c2").textContent).toMatch(/^≈Other/);
    expect([...block("t1").querySelectorAll("li")].map((li) => li.firstElementChild?.textContent)).toEqual(["Mnemonic", "Trap"]);
    const placeholder = block("f1").querySelector("figure > div") as HTMLElement;
    expect(placeholder.textContent).toBe("fig-1");
    expect(placeholder.style.aspectRatio).toBe("16 / 6");
    expect(block("w1").textContent).toContain("Show solution");
    expect([...block("w1").querySelectorAll("p strong")].map((el) => el.textContent)).toEqual(["Step 1", "Step 2"]);
    expect(block("k1").textContent).toMatch(/Quick check.*Why\?.*Show answer/);
    const strong = [...block("p1").querySelectorAll("strong")];
    expect(strong.map((el) => [el.textContent, el.className !== ""])).toEqual([["Key", true], ["bold", false]]);
    expect(block("u1").textContent).toBe("This part of the handout can’t be shown here yet.");
  });
});

describe("gaps of a long handout", () => {
  const blocks: Block[] = [
    para("p0", [{ v: "Start." }]),
    para("p1", [{ v: "Plain." }]),
    { type: "worked", id: "w2", h: "h-w2", problem: [{ v: "How long?" }], steps: [[{ v: "Count." }]] },
    para("p3", [{ v: "See " }, { v: "the guide", href: "https://x.ph/g" }, { v: " and " }, { v: "a note", href: "http://x.ph/n" }]),
    para("p4", [{ v: "Plain." }]),
    { type: "check", id: "c5", h: "h-c5", question: [{ v: "When?" }], answer: [[{ v: "Now." }]] },
  ];
  // Every block 10 px high in its gap.
  const windowOf = (inPage: number[], entered: [number, boolean][]): BlockWindow => ({
    version: 1, isRendered: (i) => inPage.includes(i), height: () => 10, reveals: new Map(), attach: () => {}, element: () => null,
    rendered: () => false, scrollToBlock: () => {}, openReveal: () => {}, enter: (i, back) => void entered.push([i, back]),
  });

  it.each<[string, number[], boolean, [string, string, number, boolean][]]>([
    // [block entered, stand-in's name, its place in the gap, going back]
    ["its first and last answer toggle", [0], false, [["w2", "Show solution", 10, false], ["c5", "Show answer", 40, true]]],
    ["a link the window opens (not one shown as text), from both ends", [0, 1, 2, 4, 5], false, [["p3", "the guide", 0, false], ["p3", "the guide", 0, true]]],
    ["Play from here beside every block, before the block's own controls", [0], true, [["p1", "Play from here", 0, false], ["c5", "Show answer", 40, true]]],
    ["nothing without controls", [0, 2, 3, 5], false, []],
  ])("stand in for %s", (_, inPage, beside, expected) => {
    const entered: [number, boolean][] = [];
    const { container } = render(<HandoutDocument blocks={blocks} view={windowOf(inPage, entered)} controlsBeside={beside} />);
    const standIns = [...container.querySelectorAll<HTMLElement>("[data-gap] [data-stand-in]")];
    standIns.forEach((el) => el.focus());
    expect(standIns.map((el, k) => [blocks[entered[k][0]].id, el.textContent, parseFloat(el.style.top), entered[k][1]])).toEqual(expected);
    expect(standIns.every((el) => el.tagName === "BUTTON")).toBe(true);
  });
});
