// Rich text: GitHub-flavoured Markdown with dollar-delimited mathematics rendered by KaTeX.
// Raw HTML is never rendered, links only ever point at https addresses (the only ones the window
// opens, in the browser), and a text that nests too deep shows from there on as plain text.

import { Fragment, type CSSProperties, type ReactNode } from "react";
import Markdown, { type Components, type Options } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import rehypeKatex from "rehype-katex";
// Mathematics styles travel with the rich text, so screens without it never load them.
import "katex/dist/katex.min.css";
import { safeHref } from "./links";
import { boundNesting, mathTooDeep } from "./nesting";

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

/** Block mode: a one-line display formula stands as its own block, outside fenced code. */
export function prepareBlock(text: string): string {
  const lines = bracketsToDollars(text).split("\n");
  const out: string[] = [];
  let fenced = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (FENCE.test(line)) {
      fenced = !fenced;
      out.push(line);
      continue;
    }
    const m = fenced ? null : ONE_LINE_DISPLAY.exec(line);
    if (!m) {
      out.push(line);
      continue;
    }
    if (out.length > 0 && out[out.length - 1].trim() !== "") out.push("");
    out.push("$$", m[1].trim(), "$$");
    if (i + 1 < lines.length && lines[i + 1].trim() !== "") out.push("");
  }
  return out.join("\n");
}

/** Inline mode: line starts that Markdown would read as a block marker show as text. */
export function prepareInline(text: string): string {
  return bracketsToDollars(text)
    .split("\n")
    .map((line) => {
      let m = /^( {0,3})(\d{1,9})([.)])(\s.*)$/.exec(line);
      if (m) return `${m[1]}${m[2]}\\${m[3]}${m[4]}`;
      m = /^( {0,3})([-*+#>])(\s.*)?$/.exec(line);
      if (m) return `${m[1]}\\${m[2]}${m[3] ?? ""}`;
      m = /^( {0,3})(={3,}|-{3,})(.*)$/.exec(line);
      if (m) return `${m[1]}\\${m[2]}${m[3]}`;
      return line;
    })
    .join("\n");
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
  properties?: { className?: unknown };
  children?: HastNode[];
}

function classes(node: HastNode): string[] {
  const c = node.properties?.className;
  return Array.isArray(c) ? c.map(String) : typeof c === "string" ? c.split(/\s+/) : [];
}

/** Readies every formula for KaTeX: a formula nested deeper than KaTeX should be asked to go
 *  loses its math class, so it shows as its source instead; the others have their \text groups
 *  rewritten (those of "$" and "$$" formulas, not of math code blocks). */
function rehypeMath() {
  const visit = (node: HastNode, inMath: boolean) => {
    const names = node.type === "element" ? classes(node) : [];
    if (names.some((c) => c === "math-inline" || c === "math-display" || c === "language-math") && mathTooDeep(textOf(node))) {
      node.properties = { ...node.properties, className: ["md-math-source"] };
      return;
    }
    const math = inMath || names.some((c) => c === "math-inline" || c === "math-display");
    if (math && node.type === "text" && typeof node.value === "string") node.value = splitTextDots(node.value);
    node.children?.forEach((child) => visit(child, math));
  };
  return (tree: HastNode) => visit(tree, false);
}

const KATEX_OPTIONS = {
  trust: false,
  strict: "ignore" as const,
  throwOnError: false,
  maxExpand: 500,
  maxSize: 20,
  output: "htmlAndMathml" as const,
  errorColor: "var(--red)",
};

// Links are filtered here; image sources are never loaded as written, only looked up in the map.
const urlTransform: Options["urlTransform"] = (url, key) => (key !== "href" ? url : safeHref(url) ? url.trim() : "");

/** A link: an https address opens in the browser. Plain http and mail addresses the window never
 *  opens, so they show as text, followed by the address when the text does not already say it;
 *  any other target shows its text alone. */
function MarkdownLink({ href, label, children }: { href: string | undefined; label: string; children?: ReactNode }) {
  const safe = safeHref(href);
  if (safe?.startsWith("https:")) {
    return (
      <a href={safe} target="_blank" rel="noopener noreferrer nofollow">
        {children}
      </a>
    );
  }
  const address = safe ? href!.trim().replace(/^mailto:/i, "") : "";
  const said = label.trim().toLowerCase();
  const bare = address.toLowerCase().replace(/^https?:\/\//, "").replace(/\/$/, "");
  const show = address && !said.includes(address.toLowerCase()) && said.replace(/\/$/, "") !== bare;
  return (
    <span className="md-link-text">
      {children}
      {show && ` (${address})`}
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

export function RichText({ text, inline = false, className, style, images, diagram }: RichTextProps) {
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

  const render = () => {
    // Measured as the parser will read it; past the depth the page can afford, the text shows as
    // it is written.
    const { markdown, rest } = boundNesting(inline ? prepareInline(text) : prepareBlock(text));
    const body = Markdown({
      remarkPlugins: [remarkGfm, remarkMath],
      rehypePlugins: [rehypeMath, [rehypeKatex, KATEX_OPTIONS]],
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
}
