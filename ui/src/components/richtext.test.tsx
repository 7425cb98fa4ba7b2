import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { BLOCK_DEPTH, boundNesting, INLINE_DEPTH, MATH_DEPTH } from "./nesting";
import { prepareBlock, prepareInline, RichText, safeHref, splitTextDots } from "./richtext";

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

describe("rich text nesting", () => {
  const quotes = (n: number, text = "x") => `${">".repeat(n)} ${text}`;
  const emphasis = (n: number) => `${"*a ".repeat(n)}x${" a*".repeat(n)}`;

  it("leaves ordinary texts whole, however long", () => {
    const texts = [
      "> > > Three levels\n> > two\n> one\n\nand out",
      "- a\n  - b\n    - c\n      1. d\n         > e",
      "[^1]: A note\n\n    > quoted in it\n\nText[^1]",
      `| **Term** | **Meaning** |\n|---|---|\n${Array.from({ length: 80 }, (_, i) => `| **t${i}** | *m${i}* [link](https://x.ph/${i}) |`).join("\n")}`,
      Array.from({ length: 80 }, (_, i) => `${i + 1}. **Step ${i}** with *care* and [a link](https://x.ph/${i})`).join("\n"),
      Array.from({ length: 80 }, (_, i) => `- **Term ${i}** — [see](https://x.ph/${i})`).join("\n"),
      Array.from({ length: 30 }, (_, i) => `**bold ${i}** and [l${i}](https://x.ph)`).join(" "),
      `\`\`\`py\n${"def f(*args, **kwargs): return a*b\n".repeat(120)}\`\`\``,
      `$$${"x_{i} + ".repeat(200)}\\left( \\frac{a}{b} \\right)$$`,
      "***bold italic*** and ~~struck *em* **strong**~~ and `co*de*`",
      "- - -\n* * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * *",
    ];
    for (const text of texts) expect(boundNesting(text), text.slice(0, 40)).toEqual({ markdown: text, rest: "" });
  });

  it("from the first place nested past a cap, shows the rest as plain text", () => {
    const deepFront = `Which layer?\n\n${quotes(30_000)}`;
    // [text, where the plain rest begins (-1: nowhere)]
    const cases: [string, number][] = [
      [quotes(30_000), 0],
      [deepFront, "Which layer?\n\n".length],
      [quotes(BLOCK_DEPTH), -1],
      [quotes(BLOCK_DEPTH + 1), 0],
      [`x\r${quotes(BLOCK_DEPTH + 1)}`, 2],
      [`${"- ".repeat(5000)}x`, 0],
      [`${"1. ".repeat(5000)}x`, 0],
      [`${"[^1]: ".repeat(5000)}x`, 0],
      [Array.from({ length: 200 }, (_, i) => `${"  ".repeat(i)}- level ${i}`).join("\n"), -2],
      [emphasis(INLINE_DEPTH), -1],
      [emphasis(INLINE_DEPTH + 1), INLINE_DEPTH * 3],
      [`${"*".repeat(15_000)}x${"*".repeat(15_000)}`, 0],
      [`${"_a ".repeat(5000)}x${" a_".repeat(5000)}`, INLINE_DEPTH * 3],
      [`${"~a ".repeat(5000)}x${" a~".repeat(5000)}`, INLINE_DEPTH * 3],
      [`${"[".repeat(INLINE_DEPTH)}x${"](u)".repeat(INLINE_DEPTH)}`, -1],
      [`${"![".repeat(5000)}x${"](u)".repeat(5000)}`, INLINE_DEPTH * 2 + 1],
    ];
    for (const [text, at] of cases) {
      const { markdown, rest } = boundNesting(text);
      const label = `${text.slice(0, 24)}… (${text.length})`;
      if (at === -1) expect(rest, label).toBe("");
      else if (at === -2) expect(rest.length, label).toBeGreaterThan(0);
      else expect(markdown.length, label).toBe(at);
      expect(markdown + rest).toBe(text);
    }
  });

  it("renders what is within the caps and the rest as written", () => {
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
    const em = render(<RichText text={emphasis(INLINE_DEPTH)} />);
    expect(em.container.querySelectorAll("em")).toHaveLength(INLINE_DEPTH);
    // Measured as the parser reads it: "\\[" opens a formula block here, so the fence line
    // inside it opens no code.
    const fenced = render(<RichText text={`\\[\n\`\`\`\n\\]\n${emphasis(200)}`} />);
    expect(fenced.container.querySelectorAll("em").length).toBeLessThanOrEqual(INLINE_DEPTH);
    expect(fenced.container.querySelector(".md-rest")).not.toBeNull();
  });

  it("shows a formula nested past the cap as its source", () => {
    const tex = (n: number) => `$${"\\sqrt{".repeat(n)}x${"}".repeat(n)}$`;
    const deep = render(<RichText text={`Deep ${tex(MATH_DEPTH + 1)} end`} />);
    expect(deep.container.querySelector(".katex")).toBeNull();
    expect(deep.container.querySelector("code")?.textContent).toBe(tex(MATH_DEPTH + 1).slice(1, -1));
    const fine = render(<RichText text={`Fine ${tex(MATH_DEPTH)} end`} />);
    expect(fine.container.querySelector(".katex")).not.toBeNull();
  });
});
