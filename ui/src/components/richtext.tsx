// Rich text: GitHub-flavoured Markdown with dollar-delimited mathematics rendered by KaTeX.
// Raw HTML is never rendered, links only ever point at https addresses (the only ones the window
// opens, in the browser), and what a text may cost the page is bounded (bounds.ts, formulas.ts):
// whatever a bound leaves out shows as written.

import { Fragment, memo, type CSSProperties, type ReactNode } from "react";
import Markdown, { type Components, type Options } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
// Mathematics styles travel with the rich text, so screens without it never load them.
import "katex/dist/katex.min.css";
import { boundCut, budgetOf, INLINE_SHARE, remarkBounds } from "./bounds";
import { formulaHtml } from "./formulas";
import { linkShown, safeHref } from "./links";

export { safeHref };

// ---------------------------------------------------------------- text preparation (pure)

/** "\[ … \]" becomes "$$ … $$" and "\( … \)" becomes "$ … $". */
export function bracketsToDollars(text: string): string {
  if (!text.includes("\\")) return text;
  return pairUp(pairUp(text, "\\[", "\\]", "$$"), "\\(", "\\)", "$");
}

/** Each `open` and the first `close` after it become `mark`, in one pass over the text. */
function pairUp(text: string, open: string, close: string, mark: string): string {
  let out = "";
  let from = 0;
  for (;;) {
    const start = text.indexOf(open, from);
    const end = start < 0 ? -1 : text.indexOf(close, start + open.length);
    if (end < 0) break;
    out += text.slice(from, start) + mark + text.slice(start + open.length, end) + mark;
    from = end + close.length;
  }
  return from === 0 ? text : out + text.slice(from);
}

const FENCE = /^\s*(```|~~~)/;
const ONE_LINE_DISPLAY = /^ {0,3}\$\$(.+)\$\$\s*$/;

/** The text as the parser reads it, line by line, with the line of `text` that each comes from
 *  (the delimiters never change where lines end). */
function prepared(text: string, inline: boolean): { lines: string[]; from: number[] } {
  const source = bracketsToDollars(text).split("\n");
  if (inline) return { lines: source.map(escapeBlockMarker), from: source.map((_, i) => i) };
  const lines: string[] = [];
  const from: number[] = [];
  const put = (line: string, i: number) => {
    lines.push(line);
    from.push(i);
  };
  let fenced = false;
  for (let i = 0; i < source.length; i++) {
    const line = source[i];
    if (FENCE.test(line)) {
      fenced = !fenced;
      put(line, i);
      continue;
    }
    const m = fenced ? null : ONE_LINE_DISPLAY.exec(line);
    if (!m) {
      put(line, i);
      continue;
    }
    if (lines.length > 0 && lines[lines.length - 1].trim() !== "") put("", i);
    put("$$", i);
    put(m[1].trim(), i);
    put("$$", i);
    if (i + 1 < source.length && source[i + 1].trim() !== "") put("", i + 1);
  }
  return { lines, from };
}

/** Block mode: a one-line display formula stands as its own block, outside fenced code. */
export function prepareBlock(text: string): string {
  return prepared(text, false).lines.join("\n");
}

/** Inline mode: line starts that Markdown would read as a block marker show as text. */
export function prepareInline(text: string): string {
  return prepared(text, true).lines.join("\n");
}

function escapeBlockMarker(line: string): string {
  let m = /^( {0,3})(\d{1,9})([.)])(\s.*)$/.exec(line);
  if (m) return `${m[1]}${m[2]}\\${m[3]}${m[4]}`;
  m = /^( {0,3})([-*+#>])(\s.*)?$/.exec(line);
  if (m) return `${m[1]}\\${m[2]}${m[3] ?? ""}`;
  m = /^( {0,3})(={3,}|-{3,})(.*)$/.exec(line);
  if (m) return `${m[1]}\\${m[2]}${m[3]}`;
  return line;
}

/** The Markdown to parse (the text as the parser reads it, up to the first line past a budget)
 *  and the rest of the text, from that line on, as written. */
export function boundText(text: string, inline = false): { markdown: string; rest: string } {
  const { lines, from } = prepared(text, inline);
  const markdown = lines.join("\n");
  const cut = boundCut(markdown, inline ? INLINE_SHARE : 1);
  if (cut < 0) return { markdown, rest: "" };
  // The line of the text the cut falls in, and the first prepared line made from it.
  let k = 0;
  for (let i = markdown.indexOf("\n"); i >= 0 && i < cut; i = markdown.indexOf("\n", i + 1)) k++;
  const line = from[k];
  while (k > 0 && from[k - 1] === line) k--;
  let at = 0;
  for (let n = 0; n < line; n++) at = text.indexOf("\n", at) + 1;
  return { markdown: lines.slice(0, k).join("\n"), rest: text.slice(at) };
}

/** Every \text{…} group holding "·" is split at the dots into groups joined by \cdot. */
export function splitTextDots(tex: string): string {
  if (!tex.includes("·")) return tex;
  let out = "";
  let i = 0;
  while (i < tex.length) {
    const at = tex.indexOf("\\text", i);
    if (at < 0) break;
    let j = at + 5;
    while (j < tex.length && tex[j] === " ") j++;
    // \textbf and friends are other commands: only the plain \text group is split.
    if (tex[j] !== "{") {
      out += tex.slice(i, j);
      i = j;
      continue;
    }
    let depth = 0;
    let k = j;
    for (; k < tex.length; k++) {
      if (tex[k] === "\\") {
        k++;
        continue;
      }
      if (tex[k] === "{") depth++;
      else if (tex[k] === "}" && --depth === 0) break;
    }
    if (k >= tex.length) break;
    const content = tex.slice(j + 1, k);
    out += tex.slice(i, at);
    out += content.includes("·")
      ? content
          .split("·")
          .map((part) => `\\text{${part}}`)
          .join("\\cdot ")
      : tex.slice(at, k + 1);
    i = k + 1;
  }
  return out + tex.slice(i);
}

// ---------------------------------------------------------------- plugins

interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  properties?: Record<string, unknown> & { className?: unknown };
  children?: HastNode[];
}

function classes(node: HastNode): string[] {
  const c = node.properties?.className;
  return Array.isArray(c) ? c.map(String) : typeof c === "string" ? c.split(/\s+/) : [];
}

/** The formula an element stands for: inline math code, or a preformatted block of math (a "$$"
 *  block or a "math" code block; the \text groups of "$" and "$$" formulas are rewritten). */
function formulaOf(node: HastNode): { tex: string; display: boolean } | null {
  if (node.tagName === "code" && classes(node).includes("math-inline")) return { tex: splitTextDots(textOf(node)), display: false };
  if (node.tagName !== "pre") return null;
  const code = node.children?.find((c) => c.type === "element");
  if (code?.tagName !== "code" || !classes(code).includes("language-math")) return null;
  const tex = textOf(code);
  return { tex: classes(code).includes("math-display") ? splitTextDots(tex) : tex, display: true };
}

/** Readies every formula, in order: within what the text's allowance has left after its tables it
 *  becomes a formula element that KaTeX typesets; past it, it shows as its source. */
function rehypeFormulas({ share = 1 }: { share?: number } = {}) {
  return (tree: HastNode, file: { data: Record<string, unknown> }) => {
    const budget = budgetOf(file, share);
    const visit = (parent: HastNode) => {
      const kids = parent.children ?? [];
      for (let i = 0; i < kids.length; i++) {
        const node = kids[i];
        if (node.type !== "element") continue;
        const formula = formulaOf(node);
        if (!formula) visit(node);
        else if (budget.formula(formula.tex)) kids[i] = { type: "element", tagName: FORMULA, properties: { tex: formula.tex, display: formula.display }, children: [] };
        else kids[i] = source(formula.tex, formula.display);
      }
    };
    visit(tree);
  };
}

const FORMULA = "vexa-formula";

function source(tex: string, display: boolean): HastNode {
  const code = { type: "element", tagName: "code", properties: { className: ["md-math-source"] }, children: [{ type: "text", value: tex }] };
  return display ? { type: "element", tagName: "pre", properties: {}, children: [code] } : code;
}

const KATEX = '<span class="katex">';
const KATEX_DISPLAY = '<span class="katex-display"><span class="katex">';

/** A formula typeset by KaTeX (errors in the theme's red); its markup goes into the page as made,
 *  inside KaTeX's own outer elements. */
function Formula({ node }: { node?: HastNode }) {
  const tex = String(node?.properties?.tex ?? "");
  const display = node?.properties?.display === true;
  const html = formulaHtml(tex, display, "var(--red)");
  if (html === null) return display ? <pre><code className="md-math-source">{tex}</code></pre> : <code className="md-math-source">{tex}</code>;
  const open = display ? KATEX_DISPLAY : KATEX;
  const close = display ? "</span></span>" : "</span>";
  if (!html.startsWith(open) || !html.endsWith(close)) return <span dangerouslySetInnerHTML={{ __html: html }} />;
  const inner = <span className="katex" dangerouslySetInnerHTML={{ __html: html.slice(open.length, html.length - close.length) }} />;
  return display ? <span className="katex-display">{inner}</span> : inner;
}

// Links are filtered here; image sources are never loaded as written, only looked up in the map.
const urlTransform: Options["urlTransform"] = (url, key) => (key !== "href" ? url : safeHref(url) ? url.trim() : "");

/** A link: an https address opens in the browser; plain http and mail addresses show as text
 *  followed by the address, any other target as its text alone. */
function MarkdownLink({ href, label, children }: { href: string | undefined; label: string; children?: ReactNode }) {
  const shown = linkShown(href, label);
  if ("open" in shown) {
    return (
      <a href={shown.open} target="_blank" rel="noopener noreferrer nofollow">
        {children}
      </a>
    );
  }
  return (
    <span className="md-link-text">
      {children}
      {shown.address && ` (${shown.address})`}
    </span>
  );
}

// ---------------------------------------------------------------- component

export interface RichTextProps {
  text: string;
  inline?: boolean;
  className?: string;
  style?: CSSProperties;
  images?: Record<string, string>;
  diagram?: (code: string) => ReactNode;
}

const Pass = ({ children }: { children?: ReactNode }) => <Fragment>{children}</Fragment>;

function textOf(node: unknown): string {
  const n = node as HastNode | undefined;
  if (!n) return "";
  if (n.type === "text") return n.value ?? "";
  return (n.children ?? []).map(textOf).join("");
}

const CACHE_SIZE = 500;
const rendered = new Map<string, ReactNode>();

/** The rendered text under `key`, made once; the oldest entries leave first. */
function cached(key: string, make: () => ReactNode): ReactNode {
  const hit = rendered.get(key);
  if (hit !== undefined) {
    rendered.delete(key);
    rendered.set(key, hit);
    return hit;
  }
  const made = make();
  rendered.set(key, made);
  if (rendered.size > CACHE_SIZE) rendered.delete(rendered.keys().next().value as string);
  return made;
}

/** Renders again only when its props change: a long text is not parsed again when the screen
 *  around it changes (a tutor reply while the learner types the next message). */
export const RichText = memo(function RichText({ text, inline = false, className, style, images, diagram }: RichTextProps) {
  const components: Components = {
    a: ({ node, href, children }) => (
      <MarkdownLink href={href} label={textOf(node)}>
        {children}
      </MarkdownLink>
    ),
    img: ({ src, alt }) => {
      if (inline || !images) return null;
      const ref = typeof src === "string" ? src : "";
      if (ref && Object.hasOwn(images, ref)) {
        return <img className="md-img" src={images[ref]} alt={alt ?? ""} loading="lazy" referrerPolicy="no-referrer" />;
      }
      return <>{alt}</>;
    },
    table: ({ children }) =>
      inline ? <Pass>{children}</Pass> : (
        <div className="md-table">
          <table>{children}</table>
        </div>
      ),
  };
  if (!inline && diagram) {
    components.pre = ({ node, children }) => {
      const first = (node as HastNode | undefined)?.children?.find((c) => c.type === "element");
      if (first?.tagName === "code" && classes(first).includes("language-mermaid")) return <>{diagram(textOf(first).replace(/\n$/, ""))}</>;
      return <pre>{children}</pre>;
    };
  }
  if (inline) {
    const flat = components as Record<string, unknown>;
    for (const tag of ["p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "thead", "tbody", "tr", "td", "th", "blockquote", "pre"]) {
      flat[tag] = Pass;
    }
    components.hr = () => null;
  }
  (components as Record<string, unknown>)[FORMULA] = Formula;

  const render = () => {
    const { markdown, rest } = boundText(text, inline);
    const share = inline ? INLINE_SHARE : 1;
    const body = Markdown({
      remarkPlugins: [remarkGfm, remarkMath, [remarkBounds, { share }]],
      rehypePlugins: [[rehypeFormulas, { share }]],
      skipHtml: true,
      urlTransform,
      components,
      children: markdown,
    });
    if (!rest) return body;
    return (
      <>
        {body}
        {inline ? rest : <p className="md-rest">{rest}</p>}
      </>
    );
  };
  // Without pictures or diagrams the output depends on the text alone: it is kept, so a text
  // seen before (an option whose state changed, the answer line) renders without parsing again.
  const body = images || diagram ? render() : cached(`${inline ? "i" : "b"}\u0000${text}`, render);
  return inline ? (
    <span className={className ? `md md-inline ${className}` : "md md-inline"} style={style}>
      {body}
    </span>
  ) : (
    <div className={className ? `md ${className}` : "md"} style={style}>
      {body}
    </div>
  );
});
