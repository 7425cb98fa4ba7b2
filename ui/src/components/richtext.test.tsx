import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { prepareBlock, prepareInline, RichText, safeHref, splitTextDots } from "./richtext";

describe("rich text preparation", () => {
  it("turns bracket delimiters into dollars", () => {
    expect(prepareBlock("a \\(x+1\\) b")).toBe("a $x+1$ b");
    expect(prepareBlock("\\[\nx\n\\]")).toBe("$$\nx\n$$");
    expect(prepareBlock("no math here")).toBe("no math here");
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
