// Renders a handout document: blocks in order, each text field as spans that carry their offset
// in the field's plain text (data-off), so a selection maps back to an anchor and a highlight to
// a DOM range.

import "katex/dist/katex.min.css";
import { Fragment, memo, useState, type ReactNode } from "react";
import { formulaHtml } from "../../components/formulas";
import { TextBudget } from "../../components/text-budget";
import { linkShown } from "../../components/links";
import { fieldsOf, spanText, type Block, type Span, type Spans } from "./document";
import type { BlockWindow } from "./useBlockWindow";
import s from "./handouts.module.css";

const CALLOUT_MARKS: Record<string, string> = {
  intuition: "◐", definition: "§", highyield: "★", warning: "!", mnemonic: "✎", note: "i", plain: "≈", why: "∵", board: "?",
};
const TRAP_TAGS: Record<string, string> = { trap: "Trap", tip: "Tip", mnem: "Mnemonic" };

/** A formula: typeset by KaTeX when its block's budget allows, else its source. */
function MathSpan({ tex, display, typeset }: { tex: string; display: boolean; typeset: boolean }) {
  const html = typeset ? formulaHtml(tex, display, "var(--flare)") : null;
  if (html === null) return <span data-math="" contentEditable={false}><code className={s.mathSource}>{tex}</code></span>;
  return <span data-math="" contentEditable={false} dangerouslySetInnerHTML={{ __html: html }} />;
}

/** What a block's allowance covers: the rows of its table that render as a table (its head counts
 *  as one; each row as wide as the table), then the formulas KaTeX typesets, its own formula first
 *  and then its fields' in order (those of the rows left out are shown as text anyway). */
function allowanceOf(block: Block, fields: Map<string, Spans>): { rows: number; typeset: Set<unknown> } {
  const budget = new TextBudget();
  let rows = Infinity;
  if (block.type === "table") {
    const body = Array.isArray(block.rows) ? (block.rows as unknown[]) : [];
    const head = Array.isArray(block.head) ? block.head.length : 0;
    const width = body.reduce<number>((w, row) => Math.max(w, Array.isArray(row) ? row.length : 0), head);
    rows = budget.rows(body.length + 1, width) - 1;
  }
  const typeset = new Set<unknown>();
  if (typeof block.tex === "string" && budget.formula(block.tex)) typeset.add(block);
  for (const [path, spans] of fields) {
    const row = /^(?:rows\.(\d+)|head)\./.exec(path);
    if (row && (row[1] === undefined ? rows < 0 : Number(row[1]) >= rows)) continue;
    for (const span of spans) if (span?.k === "math" && budget.formula(typeof span.v === "string" ? span.v : "")) typeset.add(span);
  }
  return { rows, typeset };
}

/** A span's content, and the address to show after it when it links where the window cannot go
 *  (plain http and mail addresses: shown as text, as in rich text). */
function spanContent(span: Span, typeset: Set<unknown>): { node: ReactNode; address: string | null } {
  if (span.k === "math") return { node: <MathSpan tex={typeof span.v === "string" ? span.v : ""} display={!!span.display} typeset={typeset.has(span)} />, address: null };
  let node: ReactNode = span.k === "code" ? <code>{spanText(span)}</code> : spanText(span);
  if (span.i) node = <em>{node}</em>;
  if (span.term) node = <strong className={s.term}>{node}</strong>;
  else if (span.b) node = <strong>{node}</strong>;
  const shown = typeof span.href === "string" && /^(https?:|mailto:)/i.test(span.href) ? linkShown(span.href, spanText(span)) : null;
  if (shown && "open" in shown) node = <a href={shown.open} target="_blank" rel="noopener noreferrer nofollow">{node}</a>;
  return { node, address: shown && "address" in shown ? shown.address : null };
}

const NONE = new Set<unknown>();

/** One text field: a container with its path, each span with its start offset (a link's address
 *  follows its span, outside it, so offsets stay those of the field's plain text). */
export function HandoutField({ spans, path, as: Tag = "span", typeset = NONE }: { spans: Spans; path: string; as?: "span" | "p" | "div"; typeset?: Set<unknown> }) {
  let offset = 0;
  return (
    <Tag className="ho-field" data-path={path}>
      {spans.map((span, i) => {
        if (!span || typeof span !== "object") return null;
        const off = offset;
        offset += spanText(span).length;
        const { node, address } = spanContent(span, typeset);
        return (
          <Fragment key={i}>
            <span data-off={off} data-math-span={span.k === "math" ? "" : undefined}>
              {node}
            </span>
            {address && ` (${address})`}
          </Fragment>
        );
      })}
    </Tag>
  );
}

/** A collapsible worked problem or quick check whose toggle says what pressing it does. */
function Reveal({ open: startOpen, onToggle, show, hide, summary, children }: {
  open: boolean; onToggle?: (open: boolean) => void; show: string; hide: string; summary: ReactNode; children: ReactNode;
}) {
  const [open, setOpen] = useState(startOpen);
  return (
    <details className={s.reveal} open={startOpen || undefined} data-reveal=""
      onToggle={(e) => {
        setOpen(e.currentTarget.open);
        onToggle?.(e.currentTarget.open);
      }}>
      <summary>{summary}<span className={s.toggle}>{open ? hide : show}</span></summary>
      {children}
    </details>
  );
}

function BlockBody({ block, images, expand, reveals }: { block: Block; images: Record<string, string>; expand: boolean; reveals?: Map<string, boolean> }) {
  const id = block.id ?? "";
  const revealOpen = expand || reveals?.get(id) === true;
  const onReveal = reveals && id ? (open: boolean) => void reveals.set(id, open) : undefined;
  const f = new Map(fieldsOf(block));
  const { rows: tableRows, typeset } = allowanceOf(block, f);
  const field = (path: string, as: "span" | "p" | "div" = "span") => {
    const spans = f.get(path);
    return spans ? <HandoutField spans={spans} path={path} as={as} typeset={typeset} /> : null;
  };
  const listOf = (key: string, as: "span" | "p" | "div" = "span") =>
    [...f.keys()].filter((p) => p.startsWith(key + ".")).map((p) => <Fragment key={p}>{field(p, as)}</Fragment>);
  switch (block.type) {
    case "header":
      return (
        <header className={s.docHeader}>
          {field("subtitle", "p")}
          <div className={s.chips}>{[...f.keys()].filter((p) => p.startsWith("chips.")).map((p) => <span key={p} className={s.chip}>{field(p)}</span>)}</div>
        </header>
      );
    case "page":
      return <hr className={s.pageRule} />;
    case "section":
      return <div className={s.section}>{typeof block.label === "string" ? block.label : ""}</div>;
    case "heading":
      return block.level === 2 ? <h2 className={s.h2}>{field("text")}</h2> : <h3 className={s.h3}>{field("text")}</h3>;
    case "para":
      return <p className={block.lead ? s.lead : s.para}>{field("text")}</p>;
    case "nutshell":
      return <div className={s.nutshell}><div className="kicker">{String(block.label ?? "")}</div>{listOf("paras", "p")}</div>;
    case "list": {
      const items = [...f.keys()].filter((p) => p.startsWith("items.")).map((p) => <li key={p}>{field(p)}</li>);
      return block.style === "bullet" || block.style === "takeaways" ? <ul className={s.list}>{items}</ul> : <ol className={s.list}>{items}</ol>;
    }
    case "callout":
      return (
        <aside className={s.callout}>
          <span className={s.calloutMark}>{CALLOUT_MARKS[String(block.kind)] ?? "≈"}</span>
          <div><div className="kicker">{String(block.label ?? "")}</div>{listOf("paras", "p")}</div>
        </aside>
      );
    case "eqn":
      return (
        <div className={s.eqn}>
          <div>{typeof block.tag === "string" && <span className={s.tag}>{block.tag}</span>}{field("purpose")}</div>
          {typeof block.tex === "string" && <MathSpan tex={block.tex} display typeset={typeset.has(block)} />}
          {field("note", "p")}
        </div>
      );
    case "math":
      return typeof block.tex === "string" ? <MathSpan tex={block.tex} display typeset={typeset.has(block)} /> : null;
    case "table": {
      const align = Array.isArray(block.align) ? (block.align as unknown[]) : [];
      const cellStyle = (c: number) => (typeof align[c] === "string" && align[c] ? { textAlign: align[c] as "left" | "center" | "right" } : undefined);
      const rows = Array.isArray(block.rows) ? (block.rows as unknown[]) : [];
      const head = Array.isArray(block.head) ? (block.head as unknown[]) : [];
      // Rows past the block's allowance (the head too, when not even it fits) show as lines of
      // text, their cells between bars.
      const readable = (spans: Spans) => spans.map((span) => (span?.k === "math" && typeof span.v === "string" ? span.v : spanText(span))).join("");
      const line = (key: string, cells: unknown) => (Array.isArray(cells) ? cells : []).map((_, c) => readable(f.get(`${key}.${c}`) ?? [])).join(" | ");
      const rest = [...(tableRows < 0 ? [line("head", head)] : []), ...rows.slice(Math.max(0, tableRows)).map((row, k) => line(`rows.${Math.max(0, tableRows) + k}`, row))];
      return (
        <div className={s.tableWrap}>
          {tableRows >= 0 && (
            <table className={s.table}>
              {f.has("caption") && <caption>{field("caption")}</caption>}
              <thead><tr>{head.map((_, c) => <th key={c} style={cellStyle(c)}>{field(`head.${c}`)}</th>)}</tr></thead>
              <tbody>
                {rows.slice(0, tableRows).map((row, r) => (
                  <tr key={r}>{(Array.isArray(row) ? row : []).map((_, c) => <td key={c} style={cellStyle(c)}>{field(`rows.${r}.${c}`)}</td>)}</tr>
                ))}
              </tbody>
            </table>
          )}
          {rest.length > 0 && <p className="md-rest">{rest.join("\n")}</p>}
        </div>
      );
    }
    case "defs": {
      const items = Array.isArray(block.items) ? block.items : [];
      return <dl className={s.defs}>{items.map((_, i) => <Fragment key={i}><dt>{field(`items.${i}.term`)}</dt><dd>{field(`items.${i}.def`)}</dd></Fragment>)}</dl>;
    }
    case "figure": {
      const src = typeof block.src === "string" ? block.src : "";
      const w = Number(block.width), h = Number(block.height);
      const ratio = w > 0 && h > 0 ? `${w} / ${h}` : "16 / 6";
      const url = Object.hasOwn(images, src) ? images[src] : null;
      const alt = typeof block.alt === "string" ? block.alt : "";
      return (
        <figure className={s.figure}>
          {url ? <img src={url} alt={alt} referrerPolicy="no-referrer" style={w > 0 && h > 0 ? { aspectRatio: ratio } : undefined} /> : <div className={s.figurePlaceholder} style={{ aspectRatio: ratio }}>{alt || src}</div>}
          {f.has("caption") && <figcaption>{field("caption")}</figcaption>}
        </figure>
      );
    }
    case "traps": {
      const items = Array.isArray(block.items) ? block.items : [];
      return (
        <ul className={s.traps}>
          {items.map((item, i) => <li key={i}><span className={s.tag}>{TRAP_TAGS[String((item as { tag?: unknown })?.tag)] ?? ""}</span>{field(`items.${i}`)}</li>)}
        </ul>
      );
    }
    case "quote":
      return <blockquote className={s.quote}>{listOf("paras", "p")}{f.has("cite") && <cite>{field("cite")}</cite>}</blockquote>;
    case "code":
      return <pre className={s.code}>{typeof block.text === "string" ? block.text : ""}</pre>;
    case "worked":
      return (
        <Reveal open={revealOpen} onToggle={onReveal} show="Show solution" hide="Hide solution"
          summary={<>{typeof block.tag === "string" && <span className={s.tag}>{block.tag}</span>}{field("problem")}</>}>
          <div className="kicker">Solution</div>
          {[...f.keys()].filter((p) => p.startsWith("steps.")).map((p, i) => <p key={p}><strong>Step {i + 1}</strong> {field(p)}</p>)}
          {field("result", "p")}
        </Reveal>
      );
    case "check":
      return (
        <Reveal open={revealOpen} onToggle={onReveal} show="Show answer" hide="Hide answer" summary={<><span className="kicker">Quick check</span> {field("question")}</>}>
          <div className="kicker">Answer</div>
          {listOf("answer", "p")}
        </Reveal>
      );
    case "seealso":
      return <div className={s.seealso}><div className="kicker">See also</div><ul>{[...f.keys()].filter((p) => p.startsWith("items.")).map((p) => <li key={p}>{field(p)}</li>)}</ul></div>;
    default:
      return <p className={s.unknown}>This part of the handout can’t be shown here yet.</p>;
  }
}

export interface HandoutDocumentProps {
  blocks: Block[];
  images?: Record<string, string>;
  expandReveals?: boolean;
  aside?: (id: string) => ReactNode;
  after?: (id: string) => ReactNode;
  /** Renders only the blocks near the view (see useBlockWindow). */
  view?: BlockWindow;
  /** The block the narration is on: it is tinted (data-live). */
  live?: string | null;
}

interface DocBlockProps {
  block: Block;
  index: number;
  live: boolean;
  images: Record<string, string>;
  expand: boolean;
  aside?: (id: string) => ReactNode;
  after?: (id: string) => ReactNode;
  reveals?: Map<string, boolean>;
}

/** One block in its wrapper (data-block, and data-i, its place, when the document is windowed). */
const DocBlock = memo(function DocBlock({ block, index, live, images, expand, aside, after, reveals }: DocBlockProps) {
  return (
    <div data-block={block.id} data-i={reveals ? index : undefined} data-live={live ? "" : undefined} className={s.block}>
      {block.id && aside?.(block.id)}
      <BlockBody block={block} images={images} expand={expand} reveals={reveals} />
      {block.id && after?.(block.id)}
    </div>
  );
});

/** The document; each block in a wrapper carrying its id (data-block). With a window, only the
 * blocks near the view are rendered and each run of the others is one gap of their height. */
export const HandoutDocument = memo(function HandoutDocument({ blocks, images = EMPTY, expandReveals = false, aside, after, view, live }: HandoutDocumentProps) {
  const out: ReactNode[] = [];
  let gapFrom = -1, gapHeight = 0;
  const closeGap = (end: number) => {
    if (gapFrom < 0) return;
    out.push(<div key={`gap${gapFrom}`} data-gap={gapFrom} data-end={end} style={{ height: gapHeight }} />);
    gapFrom = -1;
    gapHeight = 0;
  };
  blocks.forEach((block, i) => {
    if (view && !view.isRendered(i)) {
      if (gapFrom < 0) gapFrom = i;
      gapHeight += view.height(i);
      return;
    }
    closeGap(i);
    out.push(
      <DocBlock key={block.id ?? `i${i}`} block={block} index={i} live={!!live && block.id === live} images={images} expand={expandReveals}
        aside={aside} after={after} reveals={view?.reveals} />,
    );
  });
  closeGap(blocks.length);
  return <div className={s.doc} ref={view?.attach}>{out}</div>;
});

const EMPTY: Record<string, string> = {};
