// Rich text: GitHub-flavoured Markdown with dollar-delimited mathematics rendered by KaTeX.
// Raw HTML is never rendered, links only ever point at https addresses (the only ones the window
// opens, in the browser), and what a text may cost the page is bounded (bounds.ts, formulas.ts):
// whatever a bound leaves out shows as written.

import { createContext, Fragment, memo, useContext, useEffect, useState, type CSSProperties, type ReactNode } from "react";
import Markdown, { type Components, type Options } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
// Mathematics styles travel with the rich text, so screens without it never load them.
import "katex/dist/katex.min.css";
import { boundCut, budgetOf, INLINE_SHARE, remarkBounds } from "./bounds";
import { CELL_COST } from "./text-budget";
import { formulaHtml } from "./formulas";
import { linkShown, safeHref } from "./links";

export { safeHref };

// ---------------------------------------------------------------- text preparation (pure)

/** "\[ … \]" becomes "$$ … $$" and "\( … \)" becomes "$ … $", outside code: in fenced code and code
 *  spans they stay as written (a pattern "/\[a-z\]/" in a code block is code). */
export function bracketsToDollars(text: string): string {
  if (!text.includes("\\")) return text;
  // "\[" and "$$" are as long: the code found once holds for both passes.
  const code = codeRanges(text);
  return pairUp(pairUp(text, "\\[", "\\]", "$$", code), "\\(", "\\)", "$", code);
}

/** Each `open` outside `code` and the first `close` outside it after that become `mark`, in one
 *  pass over the text. */
function pairUp(text: string, open: string, close: string, mark: string, code: [number, number][]): string {
  let out = "";
  let from = 0;
  let r = 0; // the first range of code that may hold what is looked for next
  const next = (needle: string, at: number) => {
    for (let i = text.indexOf(needle, at); i >= 0; i = text.indexOf(needle, i + 1)) {
      while (r < code.length && code[r][1] <= i) r++;
      if (r >= code.length || i + needle.length <= code[r][0]) return i;
    }
    return -1;
  };
  for (;;) {
    const start = next(open, from);
    const end = start < 0 ? -1 : next(close, start + open.length);
    if (end < 0) break;
    out += text.slice(from, start) + mark + text.slice(start + open.length, end) + mark;
    from = end + close.length;
  }
  return from === 0 ? text : out + text.slice(from);
}

/** Where the text holds code, in order: fenced code blocks, fences included (a fence line toggles
 *  them, as in `prepared`), and code spans (a run of backticks and the next run as long in the same
 *  paragraph). */
function codeRanges(text: string): [number, number][] {
  const ranges: [number, number][] = [];
  let fenced = -1; // where the open fenced block begins
  let paragraph = -1; // where the open paragraph begins
  const spans = (from: number, to: number) => {
    // The paragraph's runs of backticks, once, and for each length where its runs stand: a run
    // looks for its closer among the runs of its length after it, never over the text again (a
    // paragraph of escaped backticks, each looking to the paragraph's end, took seconds).
    const runs: { at: number; end: number }[] = [];
    const byLength = new Map<number, number[]>();
    for (let i = text.indexOf("`", from); i >= 0 && i < to; ) {
      let j = i;
      while (text[j] === "`") j++;
      const list = byLength.get(j - i) ?? [];
      if (list.length === 0) byLength.set(j - i, list);
      list.push(runs.length);
      runs.push({ at: i, end: j });
      i = text.indexOf("`", j);
    }
    const seen = new Map<number, number>(); // per length, how far its list was looked through
    const closer = (r: number, n: number) => {
      const list = byLength.get(n);
      if (!list) return -1;
      let p = seen.get(n) ?? 0;
      while (p < list.length && list[p] <= r) p++;
      seen.set(n, p);
      return p < list.length ? list[p] : -1;
    };
    for (let r = 0; r < runs.length; ) {
      const { at: i, end: j } = runs[r];
      // A backslash before a run escapes its first backtick.
      let backslashes = 0;
      while (i - backslashes - 1 >= from && text[i - backslashes - 1] === "\\") backslashes++;
      const k = backslashes % 2 === 1 ? i + 1 : i;
      const c = j > k ? closer(r, j - k) : -1;
      if (c >= 0) {
        ranges.push([k, runs[c].end]);
        r = c + 1;
      } else r++;
    }
  };
  let at = 0;
  for (const line of text.split("\n")) {
    const end = at + line.length;
    if (FENCE.test(line)) {
      if (paragraph >= 0) spans(paragraph, at);
      paragraph = -1;
      if (fenced < 0) fenced = at;
      else {
        ranges.push([fenced, end]);
        fenced = -1;
      }
    } else if (fenced < 0) {
      if (line.trim() === "") {
        if (paragraph >= 0) spans(paragraph, at);
        paragraph = -1;
      } else if (paragraph < 0) paragraph = at;
    }
    at = end + 1;
  }
  if (fenced >= 0) ranges.push([fenced, text.length]);
  else if (paragraph >= 0) spans(paragraph, text.length);
  return ranges;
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

/** The Markdown to parse (the text as the parser reads it, up to the first line past what its
 *  parse may cost) and the rest of the text, from that line on, as written. */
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

/** Readies every formula, in order: within what the text's allowance has left after its parse and
 *  tables it is typeset (its markup goes to a formula element); past it, it shows as its source. */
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
        else {
          const made = budget.formula(formula.tex, formula.display, ERROR_COLOR);
          kids[i] = made === null ? source(formula.tex, formula.display) : { type: "element", tagName: FORMULA, properties: { tex: formula.tex, display: formula.display, ...made }, children: [] };
        }
      }
    };
    visit(tree);
  };
}

const FORMULA = "vexa-formula";
const ERROR_COLOR = "var(--red)";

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
  const made = node?.properties?.html;
  const html = typeof made === "string" ? made : formulaHtml(tex, display, ERROR_COLOR);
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

// ---------------------------------------------------------------- slices

// A long text shows its first screen at once and the rest in slices, each rendered in a task of its
// own, so the page answers while it fills in (an ordinary 30 x 150 table, or 200 formulas, costs
// the page about a second). The parsed tree is cut into slices of about SLICE_COST each, in order:
// at its top level, and inside a table too long for one slice between its rows, inside a list
// between its items. Each slice is an element that renders its content once the slices before it
// are shown; the text's container is busy (aria-busy) until the last one is.

/** What a slice may cost the page (text-budget.ts's units), the first screen too. */
const SLICE_COST = 60_000;
/** What an element other than a cell or a formula costs, and a character of text, about. */
const ELEMENT_PAGE_COST = 40;
const CHARACTER_COST = 1;
const SLICE = "vexa-slice";

const Shown = createContext(Infinity);

/** A slice: its content once the slices before it are shown. */
function Slice({ index, children }: { index?: number; children?: ReactNode }) {
  return (index ?? 0) < useContext(Shown) ? <>{children}</> : null;
}

/** What a node costs the page, about. */
function pageCost(node: HastNode, costs: Map<HastNode, number>): number {
  let cost = costs.get(node);
  if (cost !== undefined) return cost;
  if (node.type === "text") cost = CHARACTER_COST * (node.value?.length ?? 0);
  else if (node.tagName === FORMULA) cost = Number(node.properties?.cost ?? 0);
  else {
    cost = node.tagName === "td" || node.tagName === "th" ? CELL_COST : ELEMENT_PAGE_COST;
    for (const child of node.children ?? []) cost += pageCost(child, costs);
  }
  costs.set(node, cost);
  return cost;
}

/** A rehype plugin: cuts the tree into slices and puts their count in `out`. */
function rehypeSlices({ out }: { out: { slices: number } }) {
  return (tree: HastNode) => {
    const costs = new Map<HastNode, number>();
    let slice = 0; // the slice being filled
    let filled = 0; // what it holds
    const take = (cost: number) => {
      if (filled > 0 && filled + cost > SLICE_COST) {
        slice++;
        filled = 0;
      }
      filled += cost;
      return slice;
    };
    const wrap = (index: number): HastNode => ({ type: "element", tagName: SLICE, properties: { index }, children: [] });
    const group = (parent: HastNode, rows: boolean) => {
      const grouped: HastNode[] = [];
      let open: HastNode | null = null;
      for (const child of parent.children ?? []) {
        // Between rows and items, white space is no content.
        if (rows && child.type === "text" && !child.value?.trim()) continue;
        const cost = pageCost(child, costs);
        const inner = cost > SLICE_COST ? unitsOf(child) : null;
        const index = take(inner ? ELEMENT_PAGE_COST : cost);
        if (!open || open.properties?.index !== index) grouped.push((open = wrap(index)));
        open.children!.push(child);
        if (inner) {
          group(inner, true);
          open = null;
        }
      }
      parent.children = grouped;
    };
    group(tree, false);
    out.slices = slice + 1;
  };
}

/** The element of `node` whose children may go to different slices: a table's body, a list. */
function unitsOf(node: HastNode): HastNode | null {
  if (node.tagName === "ul" || node.tagName === "ol") return node;
  if (node.tagName === "table") return node.children?.find((c) => c.tagName === "tbody") ?? null;
  return null;
}

/** The text's container: its slices shown one task after another. */
function Sliced({ slices, inline, className, style, children }: { slices: number; inline: boolean; className?: string; style?: CSSProperties; children: ReactNode }) {
  const [shown, setShown] = useState(1);
  useEffect(() => {
    if (shown >= slices) return;
    const next = setTimeout(() => setShown(shown + 1), 0);
    return () => clearTimeout(next);
  }, [shown, slices]);
  const busy = shown < slices ? true : undefined;
  const body = <Shown.Provider value={shown}>{children}</Shown.Provider>;
  return inline ? (
    <span className={className ? `md md-inline ${className}` : "md md-inline"} style={style} aria-busy={busy}>
      {body}
    </span>
  ) : (
    <div className={className ? `md ${className}` : "md"} style={style} aria-busy={busy}>
      {body}
    </div>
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

interface Rendered {
  body: ReactNode;
  slices: number;
}

const CACHE_SIZE = 500;
const rendered = new Map<string, Rendered>();

/** The rendered text under `key`, made once; the oldest entries leave first. */
function cached(key: string, make: () => Rendered): Rendered {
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

/** A text's body (its slices, the whole shown outside `RichText`'s container) and their count. */
export function richTextBody({ text, inline = false, images, diagram }: Pick<RichTextProps, "text" | "inline" | "images" | "diagram">): Rendered {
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
  (components as Record<string, unknown>)[SLICE] = Slice;

  const { markdown, rest } = boundText(text, inline);
  const share = inline ? INLINE_SHARE : 1;
  const out = { slices: 1 };
  const body = Markdown({
    remarkPlugins: [remarkGfm, remarkMath, [remarkBounds, { share }]],
    // An inline text is one slice: it is small, and a screen holds several.
    rehypePlugins: [[rehypeFormulas, { share }], ...(inline ? [] : [[rehypeSlices, { out }] as [typeof rehypeSlices, { out: typeof out }]])],
    skipHtml: true,
    urlTransform,
    components,
    children: markdown,
  });
  if (!rest) return { body, slices: out.slices };
  // What the parse left out shows as written, after the last slice.
  return {
    body: (
      <>
        {body}
        {inline ? rest : <Slice index={out.slices - 1}><p className="md-rest">{rest}</p></Slice>}
      </>
    ),
    slices: out.slices,
  };
}

/** Renders again only when its props change: a long text is not parsed again when the screen
 *  around it changes (a tutor reply while the learner types the next message). */
export const RichText = memo(function RichText({ text, inline = false, className, style, images, diagram }: RichTextProps) {
  const render = () => richTextBody({ text, inline, images, diagram });
  // Without pictures or diagrams the output depends on the text alone: it is kept, so a text
  // seen before (an option whose state changed, the answer line) renders without parsing again.
  const { body, slices } = images || diagram ? render() : cached(`${inline ? "i" : "b"}\u0000${text}`, render);
  return (
    <Sliced key={text} slices={slices} inline={inline} className={className} style={style}>
      {body}
    </Sliced>
  );
});
