// Rich text: GitHub-flavoured Markdown with dollar-delimited mathematics rendered by KaTeX.
// Raw HTML is never rendered, links only ever point at https addresses (the only ones the window
// opens, in the browser), and what a text may cost the page is bounded (bounds.ts, formulas.ts):
// whatever a bound leaves out shows as written. A long text is parsed off the page's thread and
// shows as plain text when its parse takes too long (richtext-jobs.ts); the page makes the elements
// of a parsed text's tree slice by slice.

import { createContext, Fragment, memo, useContext, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { jsx, jsxs } from "react/jsx-runtime";
// Mathematics styles travel with the rich text, so screens without it never load them.
import "katex/dist/katex.min.css";
import { askFormulaFonts, formulaHtml } from "./formulas";
import { linkShown, safeHref } from "./links";
import { keptParse, parsedHere, parseHere, requestParse, SHOW_AS_WRITTEN_MS, type Parsed } from "./richtext-jobs";
import { classes, ERROR_COLOR, FORMULA, parseRichText, SLICE, SLICE_COST, textOf, writtenParts, type HastNode } from "./richtext-parse";

export { safeHref };
export { boundText, bracketsToDollars, prepareBlock, prepareInline, splitTextDots } from "./richtext-parse";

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
// own, so the page answers while it fills in. The parse cut the tree into slices (richtext-parse.ts);
// each is an element that makes its content's elements once the slices before it are shown; the
// text's container is busy (aria-busy) until the last one is.

type Make = (kids: HastNode[]) => ReactNode;

const Shown = createContext<{ shown: number; make: Make | null }>({ shown: Infinity, make: null });

/** A slice: its content once the slices before it are shown. One whose content is unchanged (by
 *  its digest) renders nothing again when its text grows. */
const Slice = memo(
  function Slice({ node }: { node?: HastNode }) {
    const { shown, make } = useContext(Shown);
    const index = Number(node?.properties?.index ?? 0);
    const kids = node?.data?.kids;
    const body = useMemo(() => (make && kids ? make(kids) : null), [make, kids]);
    return index < shown ? body : null;
  },
  (a, b) => a.node?.properties?.digest !== undefined && a.node?.properties?.digest === b.node?.properties?.digest && a.node?.properties?.index === b.node?.properties?.index,
);

// Slices come a few per frame, across every text on the page in turn: two long replies opened at
// once fill in side by side. A turn makes its slices in a task of its own, and the frame after it
// lays them out before the next turn, so input is answered between any two. What a turn takes
// follows how long the last turn took to its frame: one slice where the page is slow (the real
// window lays out formulas at two to three times Chromium's cost), up to sixteen slices' worth
// where it is fast, so a long table is not laid out again for every few rows; a slice costlier
// than what is left of a turn (one long formula) waits for the next.
const turns: Turn[] = [];
let turning = false;
let perTurn = 1;
/** A turn that took less, from its start to the end of its frame, doubles what the next takes; one
 *  that took more than twice as long halves it. */
const TURN_MS = 50;
const MOST_PER_TURN = 16;

/** A text's next slices to show: what each costs the page, in order, and how to show `n` of them. */
interface Turn {
  costs: number[];
  show: (n: number) => void;
}

/** Asks for a turn for a text's next slices, after the turns asked for before; the returned
 *  function withdraws it. */
function nextTurn(entry: Turn): () => void {
  turns.push(entry);
  if (!turning) {
    turning = true;
    setTimeout(turn, 0);
  }
  return () => {
    const at = turns.indexOf(entry);
    if (at >= 0) turns.splice(at, 1);
  };
}

function turn() {
  const start = performance.now();
  const allowance = perTurn * SLICE_COST;
  let spent = 0;
  // Each text in line shows what is left of the turn's allowance of its next slices, at least one
  // when it is first (and then asks for its next turn at the end of the line).
  while (turns.length > 0) {
    const { costs, show } = turns[0];
    let n = 0;
    while (n < costs.length && (spent === 0 || spent + costs[n] <= allowance)) spent += Math.max(1, costs[n++]);
    if (n === 0) break;
    turns.shift();
    flushSync(() => show(n));
  }
  if (turns.length === 0) {
    turning = false;
    return;
  }
  const next = () => {
    const took = performance.now() - start;
    if (took < TURN_MS) perTurn = Math.min(MOST_PER_TURN, perTurn * 2);
    else if (took > 2 * TURN_MS) perTurn = Math.max(1, Math.floor(perTurn / 2));
    turn();
  };
  // A page not shown draws no frames: its slices go on task after task.
  if (typeof requestAnimationFrame === "function" && !document.hidden) requestAnimationFrame(() => setTimeout(next, 0));
  else setTimeout(next, 0);
}

/** The text's container: its slices shown one task after another. A text that grows (a reply
 *  still streaming) keeps what it showed; another text, or the text's parse replacing it as
 *  written, starts again at its first slice. */
function Sliced({ text, written, slices, costs, waiting, inline, className, style, make, children }: { text: string; written: boolean; slices: number; costs?: number[]; waiting: boolean; inline: boolean; className?: string; style?: CSSProperties; make: Make | null; children: ReactNode }) {
  const [state, setState] = useState({ text, written, shown: 1 });
  let shown = state.shown;
  if (state.text !== text || state.written !== written) {
    shown = text.startsWith(state.text) && state.written === written ? state.shown : 1;
    setState({ text, written, shown });
  }
  useEffect(() => {
    if (shown >= slices) return;
    return nextTurn({
      costs: Array.from({ length: slices - shown }, (_, k) => costs?.[shown + k] ?? SLICE_COST),
      show: (n) => setState((s) => (s.text === text && s.written === written ? { ...s, shown: s.shown + n } : s)),
    });
  }, [text, written, shown, slices, costs]);
  const busy = waiting || shown < slices ? true : undefined;
  const value = useMemo(() => ({ shown, make }), [shown, make]);
  const body = <Shown.Provider value={value}>{children}</Shown.Provider>;
  return <Container inline={inline} className={className} style={style} busy={busy}>{body}</Container>;
}

function Container({ inline, className, style, busy, children }: { inline: boolean; className?: string; style?: CSSProperties; busy?: true; children?: ReactNode }) {
  return inline ? (
    <span className={className ? `md md-inline ${className}` : "md md-inline"} style={style} aria-busy={busy}>
      {children}
    </span>
  ) : (
    <div className={className ? `md ${className}` : "md"} style={style} aria-busy={busy}>
      {children}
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

/** The elements the tree's nodes become: links, pictures from the map, tables in their scrolling
 *  box, diagrams, formulas and slices; in inline mode blocks give their content inline. */
function componentsOf({ inline = false, images, diagram }: Pick<RichTextProps, "inline" | "images" | "diagram">): Components {
  const components: Record<string, unknown> = {
    a: ({ node, href, children }: { node?: HastNode; href?: string; children?: ReactNode }) => (
      <MarkdownLink href={href} label={textOf(node)}>
        {children}
      </MarkdownLink>
    ),
    img: ({ src, alt }: { src?: unknown; alt?: string }) => {
      if (inline || !images) return null;
      const ref = typeof src === "string" ? src : "";
      if (ref && Object.hasOwn(images, ref)) {
        return <img className="md-img" src={images[ref]} alt={alt ?? ""} loading="lazy" referrerPolicy="no-referrer" />;
      }
      return <>{alt}</>;
    },
    table: ({ children }: { children?: ReactNode }) =>
      inline ? <Pass>{children}</Pass> : (
        <div className="md-table">
          <table>{children}</table>
        </div>
      ),
    [FORMULA]: Formula,
    [SLICE]: Slice,
  };
  if (!inline && diagram) {
    components.pre = ({ node, children }: { node?: HastNode; children?: ReactNode }) => {
      const first = node?.children?.find((c) => c.type === "element");
      if (first?.tagName === "code" && classes(first).includes("language-mermaid")) return <>{diagram(textOf(first).replace(/\n$/, ""))}</>;
      return <pre>{children}</pre>;
    };
  }
  if (inline) {
    for (const tag of ["p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "thead", "tbody", "tr", "td", "th", "blockquote", "pre"]) components[tag] = Pass;
    components.hr = () => null;
  }
  return components as Components;
}

/** The elements of a list of the tree's nodes. */
function maker(components: Components): Make {
  return (kids) => toJsxRuntime({ type: "root", children: kids } as never, { Fragment, jsx, jsxs, components, ignoreInvalidStyle: true, passKeys: true, passNode: true });
}

/** A text's body (every slice of it, shown outside `RichText`'s container) and its slice count,
 *  parsed on the page. */
export function richTextBody({ text, inline = false, images, diagram }: Pick<RichTextProps, "text" | "inline" | "images" | "diagram">): { body: ReactNode; slices: number } {
  const { tree, slices } = parseRichText(text, inline);
  const make = maker(componentsOf({ inline, images, diagram }));
  return { body: <Shown.Provider value={{ shown: Infinity, make }}>{make(tree.children ?? [])}</Shown.Provider>, slices };
}

/** The parse of `text` to show: a short text's (or one parsed before) at once; a long one's once
 *  the worker answers, and meanwhile the last parse shown of the text it grew from, if any (a reply
 *  still streaming). Null while there is none. */
function useParsed(text: string, inline: boolean): Shown | null {
  const now = keptParse(text, inline) ?? (parsedHere(text) ? parseHere(text, inline) : undefined);
  const [late, setLate] = useState<Shown & { at: number }>();
  const last = useRef<Shown | null>(null);
  useEffect(() => {
    if (now !== undefined) return;
    const at = performance.now();
    return requestParse(text, inline, (parsed) => setLate((cur) => (cur && cur.at > at ? cur : { text, inline, parsed, at })));
    // `now` follows from the text and the mode.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text, inline]);
  let shown: Shown | null = null;
  if (now !== undefined) shown = { text, inline, parsed: now };
  else {
    for (const had of [late, last.current]) {
      if (had && had.inline === inline && text.startsWith(had.text) && (!shown || had.text.length > shown.text.length)) shown = had;
    }
  }
  last.current = shown;
  return shown;
}

interface Shown {
  text: string;
  inline: boolean;
  parsed: Parsed;
}

/** A text as written, in parts shown one slice each. */
function Written({ text, inline }: { text: string; inline: boolean }) {
  if (inline) return <span className="md-rest">{text}</span>;
  return (
    <>
      {writtenParts(text).map((part, i) => (
        <Part key={i} index={i}>
          <p className={part.last ? "md-rest" : "md-rest md-rest-part"}>{part.text}</p>
        </Part>
      ))}
    </>
  );
}

function Part({ index, children }: { index: number; children: ReactNode }) {
  return index < useContext(Shown).shown ? children : null;
}

// The first long text a page fills in runs cold: the script's first runs over formulas and table
// rows, the styles' first matches, the formula fonts' first glyphs. In the real window on two cores
// the frame that showed the first slices of two long replies took 0.27 to 0.6 s when they were the
// page's first, against 0.15 to 0.2 s for the next conversation opened. Once the page is idle after
// this code arrives, a short text of those shapes is laid out a few times behind the page (faint,
// inert, hidden from assistive technology), each time for two frames: the first conversation
// opened then fills in as the next would (0.15 to 0.2 s).
const WARM_UP_TEXT = [
  "## Current ratio",
  "",
  "The **current ratio** compares what falls due within a year with what can pay it: *current assets* over `current liabilities`.",
  "",
  "| # | Measure | Formula | Value |",
  "|---|---|---|---|",
  "| 1 | Current ratio | $\\frac{a_{1} + 8}{b_{1}}$ | 1.85 |",
  "| 2 | Quick ratio | $\\dfrac{C + R}{L}$ | 1.12 |",
  "| 3 | Cash ratio | $\\frac{C}{L} \\le 1$ | 0.41 |",
  "| 4 | Growth | $\\left( \\frac{x_{2}}{x_{1}} \\right)^{\\frac{1}{n}} - 1$ | 3.2% |",
  "",
  "1. Add the assets: $\\sum_{i=1}^{n} a_i \\in \\mathbb{R}$.",
  "2. Divide, then compare with $\\sqrt{\\bar{x}}$.",
  "",
  "$$",
  "\\bigg( \\int_{0}^{T} \\frac{\\partial f}{\\partial t} \\, dt \\bigg) = \\Big[ \\tfrac{\\alpha}{\\beta} \\Big]",
  "$$",
].join("\n");
const WARM_UP_ROUNDS = 6;

type IdleWindow = { requestIdleCallback?: (f: () => void, o: { timeout: number }) => number };

function whenIdle(f: () => void): void {
  const w = window as unknown as IdleWindow;
  if (w.requestIdleCallback) w.requestIdleCallback(f, { timeout: 2000 });
  else window.setTimeout(f, 300);
}

function warmUpWhenIdle(): void {
  if (import.meta.env.MODE === "test" || typeof document === "undefined") return;
  whenIdle(() => warmUp(WARM_UP_ROUNDS));
}

function warmUp(rounds: number): void {
  if (document.hidden || rounds <= 0) return;
  const host = document.createElement("div");
  host.setAttribute("aria-hidden", "true");
  host.inert = true;
  host.style.cssText = "position:fixed;left:0;top:0;width:min(44rem,100vw);height:40rem;overflow:hidden;contain:strict;z-index:-1;opacity:0.01;pointer-events:none";
  document.body.appendChild(host);
  const root = createRoot(host);
  try {
    flushSync(() => root.render(<div className="md">{richTextBody({ text: WARM_UP_TEXT }).body}</div>));
  } catch {
    // Warming is a courtesy: a page that cannot render the sample renders real texts as before.
  }
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      root.unmount();
      host.remove();
      whenIdle(() => warmUp(rounds - 1));
    }),
  );
}

warmUpWhenIdle();

/** Renders again only when its props change: a long text is not parsed again when the screen
 *  around it changes (a tutor reply while the learner types the next message). */
export const RichText = memo(function RichText({ text, inline = false, className, style, images, diagram }: RichTextProps) {
  const shown = useParsed(text, inline);
  useEffect(askFormulaFonts, []);
  const components = useMemo(() => componentsOf({ inline, images, diagram }), [inline, images, diagram]);
  const make = useMemo(() => maker(components), [components]);
  const parsed = shown?.parsed;
  const top = useMemo(() => (parsed && parsed !== "plain" ? make(parsed.tree.children ?? []) : null), [parsed, make]);
  // A long text whose parse has not come yet shows as written once it has waited a moment (its
  // container busy meanwhile), and stays so past the parse's deadline.
  const waiting = !shown;
  const [asWritten, setAsWritten] = useState(false);
  useEffect(() => {
    if (!waiting) return setAsWritten(false);
    const show = setTimeout(() => setAsWritten(true), SHOW_AS_WRITTEN_MS);
    return () => clearTimeout(show);
  }, [waiting]);
  let body: ReactNode = top;
  let key = shown?.text ?? "";
  let slices = shown && shown.parsed !== "plain" ? shown.parsed.slices : 1;
  const written = shown?.parsed === "plain" || (waiting && asWritten);
  if (written) {
    key = shown?.text ?? text;
    body = <Written text={key} inline={inline} />;
    slices = inline ? 1 : writtenParts(key).length;
  }
  return (
    <Sliced text={key} written={written} slices={slices} costs={written || !shown || shown.parsed === "plain" ? undefined : shown.parsed.costs} waiting={waiting} inline={inline} className={className} style={style} make={make}>
      {body}
    </Sliced>
  );
});
