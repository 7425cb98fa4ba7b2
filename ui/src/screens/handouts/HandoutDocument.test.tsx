import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { MATH_COUNT, MATH_DEPTH } from "../../components/formulas";
import type { Block } from "./document";
import { HandoutDocument } from "./HandoutDocument";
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
  const markup = (blocks: Block[]) => renderToStaticMarkup(<HandoutDocument blocks={blocks} />);
  const typeset = (html: string) => html.match(/<span class="katex">/g)?.length ?? 0;
  const sources = (html: string) => [...html.matchAll(/<code class="[^"]*">([^<]*)<\/code>/g)].map((m) => m[1].replace(/&amp;/g, "&"));
  const math = (tex: string) => ({ k: "math", v: tex });

  it("typesets within a block's budget and shows the others as their source", () => {
    const deep = `${"\\sqrt{".repeat(MATH_DEPTH + 1)}x${"}".repeat(MATH_DEPTH + 1)}`;
    // [blocks, formulas typeset, the sources shown]
    const cases: [Block[], number, string[]][] = [
      [[para("p", [math("x^2"), { v: " and " }, math(deep), math("\\def\\x{a}\\x")])], 1, [deep, "\\def\\x{a}\\x"]],
      [[para("p", Array.from({ length: MATH_COUNT + 1 }, () => math("x")))], MATH_COUNT, ["x"]],
      // Each block has its own budget; an equation's formula comes first in it.
      [[para("p", Array.from({ length: MATH_COUNT }, () => math("x"))), { type: "eqn", id: "e", h: "he", purpose: Array.from({ length: MATH_COUNT }, () => math("y")), tex: "E = mc^2" }], 2 * MATH_COUNT, ["y"]],
      // A table's cells come first: 251 of the 4,500 the whole allows leave 4,249, and a formula
      // takes at least 4,500 / 250 = 18 of them, so 236 formulas are typeset.
      [[{ type: "table", id: "t", h: "ht", head: [[math("a")]], rows: Array.from({ length: MATH_COUNT }, () => [[math("b")]]), align: [] }], 236, Array(15).fill("b")],
      [[{ type: "math", id: "m", h: "hm", tex: `\\begin{matrix}${"&".repeat(5000)}\\end{matrix}` }], 0, [`\\begin{matrix}${"&".repeat(5000)}\\end{matrix}`]],
    ];
    for (const [blocks, count, shown] of cases) {
      const html = markup(blocks);
      expect(typeset(html), shown[0]?.slice(0, 20)).toBe(count);
      expect(sources(html), shown[0]?.slice(0, 20)).toEqual(shown);
    }
  });

  it("shows the table rows past the block's allowance as lines of text, their formulas as source", () => {
    // 99 columns: the head and 44 rows take 4,455 of the 4,500 cells the whole allows; the 45 left
    // typeset two formulas of 18.
    const cell = (r: number, c: number) => (c === 0 ? [math(`r_{${r}}`)] : [{ v: `${r}.${c}` }]);
    const table: Block = { type: "table", id: "t", h: "ht", head: Array.from({ length: 99 }, (_, c) => [{ v: `h${c}` }]), rows: Array.from({ length: 120 }, (_, r) => Array.from({ length: 99 }, (_, c) => cell(r, c))), align: [] };
    const html = markup([table]);
    expect(html.match(/<tr>/g)).toHaveLength(45);
    expect(html.match(/<th>/g)).toHaveLength(99);
    expect(typeset(html)).toBe(2);
    expect(sources(html)).toEqual(Array.from({ length: 42 }, (_, r) => `r_{${r + 2}}`));
    const rest = /<p class="md-rest">([^<]*)<\/p>/.exec(html)?.[1].split("\n") ?? [];
    expect(rest).toHaveLength(76);
    expect(rest[0]).toBe(["r_{44}", ...Array.from({ length: 98 }, (_, c) => `44.${c + 1}`)].join(" | "));
    expect(rest[75]).toMatch(/^r_\{119\} \| 119\.1 \|/);
    // A table that fits renders whole.
    const grid = (rows: number, columns: number): Block => ({ type: "table", id: "s", h: "hs", head: Array.from({ length: columns }, () => [{ v: "h" }]), rows: Array.from({ length: rows }, (_, r) => Array.from({ length: columns }, (_, c) => cell(r, c))), align: [] });
    const small = markup([grid(200, 20)]);
    expect(small.match(/<tr>/g)).toHaveLength(201);
    expect(small).not.toContain("md-rest");
  });

  it("keeps a formula shown as its source one unit of the field's text", () => {
    const { container } = render(<HandoutDocument blocks={[para("p", [{ v: "Set " }, math("\\def\\x{a}\\x"), { v: " here." }])]} />);
    const block = container.querySelector("[data-block='p']")!;
    expect([...block.querySelectorAll("[data-off]")].map((s) => s.getAttribute("data-off"))).toEqual(["0", "4", "5"]);
    expect(block.querySelector("[data-math] code")?.textContent).toBe("\\def\\x{a}\\x");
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
