// Renders a handout document: blocks in order, each text field as spans that carry their offset
// in the field's plain text (data-off), so a selection maps back to an anchor and a highlight to
// a DOM range.

import "katex/dist/katex.min.css";
import { Fragment, memo, useEffect, useMemo, useState, type ReactNode } from "react";
import { askFormulaFonts } from "../../components/formulas";
import { BLOCK_BUDGET, CELL_COST, SPAN_COST, TEXT_CELL_COST, TextBudget } from "../../components/text-budget";
import { linkShown } from "../../components/links";
import { fieldsOf, spanText, type Block, type Span, type Spans } from "./document";
import type { BlockWindow } from "./useBlockWindow";
import s from "./handouts.module.css";

const CALLOUT_MARKS: Record<string, string> = {
  intuition: "◐", definition: "§", highyield: "★", warning: "!", mnemonic: "✎", note: "i", plain: "≈", why: "∵", board: "?",
};
const TRAP_TAGS: Record<string, string> = { trap: "Trap", tip: "Tip", mnem: "Mnemonic" };

/** A formula: KaTeX's markup when its block's allowance took it, else its source. */
function MathSpan({ tex, html }: { tex: string; html: string | undefined }) {
  if (html === undefined) return <code data-math="" contentEditable={false} className={s.mathSource}>{tex}</code>;
  return <span data-math="" contentEditable={false} dangerouslySetInnerHTML={{ __html: html }} />;
}

/** What a block's allowance covers, in order: its table's rows (the rows that do not fit as a
 *  table show as lines of text, which cost the allowance first: they show whatever it holds), then
 *  its own formula, then its fields' spans, each span or formula in turn. `plain` is where the
 *  allowance ran out: the field and the index of its first span past it; from there every span
 *  shows plain (formulas as their source). */
interface Allowance {
  rows: number;
  typeset: Map<unknown, string>;
  plain: { field: number; span: number } | null;
  /** What of the allowance the block took. */
  cost: number;
}

const ERROR_COLOR = "var(--flare)";

/** What a table row costs as a table (its cells, as wide as the table, and their spans) and as a
 *  line of text (a field for each cell with text, and each formula as its source). */
function rowCosts(cells: unknown, width: number): { table: number; text: number } {
  let spans = 0;
  let text = 0;
  for (const cell of Array.isArray(cells) ? cells : []) {
    if (!Array.isArray(cell)) continue;
    spans += cell.length;
    let words = false;
    for (const span of cell as Spans) {
      if (span?.k === "math") text += TEXT_CELL_COST;
      else if (span && spanText(span)) words = true;
    }
    if (words) text += TEXT_CELL_COST;
  }
  return { table: width * CELL_COST + spans * SPAN_COST, text };
}

function allowanceOf(block: Block, fields: [string, Spans][]): Allowance {
  const budget = new TextBudget(1, BLOCK_BUDGET);
  let rows = Infinity;
  if (block.type === "table") {
    const body = Array.isArray(block.rows) ? (block.rows as unknown[]) : [];
    const head = Array.isArray(block.head) ? block.head : [];
    const width = body.reduce<number>((w, row) => Math.max(w, Array.isArray(row) ? row.length : 0), head.length);
    const costs = [head, ...body].map((cells) => rowCosts(cells, width));
    // Every row as text first; then, from the head down, rows become the table while the
    // allowance takes the difference.
    budget.take(Math.min(budget.remaining, costs.reduce((sum, c) => sum + c.text, 0)));
    let fit = 0;
    while (fit < costs.length && budget.take(Math.max(0, costs[fit].table - costs[fit].text))) fit++;
    rows = fit - 1;
  }
  const typeset = new Map<unknown, string>();
  const formula = (key: unknown, tex: unknown, display: boolean) => {
    const made = budget.formula(typeof tex === "string" ? tex : "", display, ERROR_COLOR);
    if (made !== null) typeset.set(key, made.html);
  };
  if (typeof block.tex === "string") formula(block, block.tex, true);
  let plain: Allowance["plain"] = null;
  fields.forEach(([path, spans], f) => {
    const row = tableRowOf(path);
    if (plain || row >= rows) return;
    for (let i = 0; i < spans.length; i++) {
      const span = spans[i];
      if (span?.k === "math") formula(span, span.v, !!span.display);
      // A table cell's spans came with its row.
      else if (row === -2 && !budget.take(SPAN_COST)) {
        plain = { field: f, span: i };
        return;
      }
    }
  });
  return { rows, typeset, plain, cost: BLOCK_BUDGET - budget.remaining };
}

/** The table row a field belongs to (the head is row -1), or -2 for a field outside them. */
function tableRowOf(path: string): number {
  const m = /^(?:rows\.(\d+)|head)\./.exec(path);
  return m ? (m[1] === undefined ? -1 : Number(m[1])) : -2;
}

/** A span's content, and the address to show after it when it links where the window cannot go
 *  (plain http and mail addresses: shown as text, as in rich text). */
function spanContent(span: Span, typeset: Map<unknown, string>): { node: ReactNode; address: string | null } {
  if (span.k === "math") return { node: <MathSpan tex={typeof span.v === "string" ? span.v : ""} html={typeset.get(span)} />, address: null };
  let node: ReactNode = span.k === "code" ? <code>{spanText(span)}</code> : spanText(span);
  if (span.i) node = <em>{node}</em>;
  if (span.term) node = <strong className={s.term}>{node}</strong>;
  else if (span.b) node = <strong>{node}</strong>;
  const shown = typeof span.href === "string" && /^(https?:|mailto:)/i.test(span.href) ? linkShown(span.href, spanText(span)) : null;
  if (shown && "open" in shown) node = <a href={shown.open} target="_blank" rel="noopener noreferrer nofollow">{node}</a>;
  return { node, address: shown && "address" in shown ? shown.address : null };
}

const NONE = new Map<unknown, string>();

/** One text field: a container with its path, each span with its start offset (a link's address
 *  follows its span, outside it, so offsets stay those of the field's plain text). From the span
 *  `plainFrom` on, the spans show plain: each run of text spans as one span of their text at the
 *  run's offset, each formula as its source, so a highlight still finds its place. A field that is
 *  one plain run carries its offset itself. */
export function HandoutField({ spans, path, as: Tag = "span", typeset = NONE, plainFrom = Infinity }: {
  spans: Spans; path: string; as?: "span" | "p" | "div"; typeset?: Map<unknown, string>; plainFrom?: number;
}) {
  let offset = 0;
  const out: ReactNode[] = [];
  let run: { at: number; text: string } | null = null;
  const flush = (key: number) => {
    if (run) out.push(<span key={`r${key}`} data-off={run.at}>{run.text}</span>);
    run = null;
  };
  let whole: string | null = plainFrom <= 0 ? "" : null; // the field's text while it is one plain run
  spans.forEach((span, i) => {
    if (!span || typeof span !== "object") return;
    const off = offset;
    const text = spanText(span);
    offset += text.length;
    if (i >= plainFrom && span.k !== "math") {
      if (run) run.text += text;
      else run = { at: off, text };
      if (whole !== null) whole += text;
      return;
    }
    whole = null;
    flush(i);
    const { node, address } = spanContent(span, i >= plainFrom ? NONE : typeset);
    out.push(
      <Fragment key={i}>
        <span data-off={off} data-math-span={span.k === "math" ? "" : undefined}>
          {node}
        </span>
        {address && ` (${address})`}
      </Fragment>,
    );
  });
  if (whole !== null) return <Tag className="ho-field" data-path={path} data-off={0}>{whole}</Tag>;
  flush(spans.length);
  return <Tag className="ho-field" data-path={path}>{out}</Tag>;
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

function BlockBody({ block, fields, allowance, images, expand, reveals }: {
  block: Block; fields: [string, Spans][]; allowance: Allowance; images: Record<string, string>; expand: boolean; reveals?: Map<string, boolean>;
}) {
  const id = block.id ?? "";
  const revealOpen = expand || reveals?.get(id) === true;
  const onReveal = reveals && id ? (open: boolean) => void reveals.set(id, open) : undefined;
  const f = new Map(fields);
  const { rows: tableRows, typeset, plain } = allowance;
  // Where each field's spans begin to show plain: none before the field where the allowance ran
  // out, all of them after it, and all of a table row that shows as text.
  const plainFrom = new Map(fields.map(([path], i) => [path, tableRowOf(path) >= tableRows || (plain && i > plain.field) ? 0 : plain && i === plain.field ? plain.span : Infinity]));
  const field = (path: string, as: "span" | "p" | "div" = "span") => {
    const spans = f.get(path);
    return spans ? <HandoutField spans={spans} path={path} as={as} typeset={typeset} plainFrom={plainFrom.get(path)} /> : null;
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
          {typeof block.tex === "string" && <MathSpan tex={block.tex} html={typeset.get(block)} />}
          {field("note", "p")}
        </div>
      );
    case "math":
      return typeof block.tex === "string" ? <MathSpan tex={block.tex} html={typeset.get(block)} /> : null;
    case "table": {
      const align = Array.isArray(block.align) ? (block.align as unknown[]) : [];
      const cellStyle = (c: number) => (typeof align[c] === "string" && align[c] ? { textAlign: align[c] as "left" | "center" | "right" } : undefined);
      const rows = Array.isArray(block.rows) ? (block.rows as unknown[]) : [];
      const head = Array.isArray(block.head) ? (block.head as unknown[]) : [];
      // Rows past the block's allowance (the head too, when not even it fits) show as lines of
      // text below the caption, their cells' fields between bars, so highlights keep their place.
      const first = Math.max(0, tableRows);
      // A row as a line: its cells with text as fields between bars (an empty cell is a bar).
      const textRow = (key: string, cells: unknown, newline: boolean) => {
        const line: ReactNode[] = [];
        let bars = newline ? "\n" : "";
        (Array.isArray(cells) ? cells : []).forEach((_, c) => {
          if (c > 0) bars += " | ";
          const spans = f.get(`${key}.${c}`);
          if (!spans || !spans.some((span) => span?.k === "math" || (span && spanText(span)))) return;
          line.push(bars, <Fragment key={c}>{field(`${key}.${c}`)}</Fragment>);
          bars = "";
        });
        line.push(bars);
        return <Fragment key={key}>{line}</Fragment>;
      };
      const asText = [...(tableRows < 0 ? [["head", head] as const] : []), ...rows.slice(first).map((row, k) => [`rows.${first + k}`, row] as const)];
      return (
        <div className={s.tableWrap}>
          {tableRows >= 0 ? (
            <table className={s.table}>
              {f.has("caption") && <caption>{field("caption")}</caption>}
              <thead><tr>{head.map((_, c) => <th key={c} style={cellStyle(c)}>{field(`head.${c}`)}</th>)}</tr></thead>
              <tbody>
                {rows.slice(0, tableRows).map((row, r) => (
                  <tr key={r}>{(Array.isArray(row) ? row : []).map((_, c) => <td key={c} style={cellStyle(c)}>{field(`rows.${r}.${c}`)}</td>)}</tr>
                ))}
              </tbody>
            </table>
          ) : (
            f.has("caption") && field("caption", "p")
          )}
          {asText.length > 0 && <p className="md-rest">{asText.map(([key, cells], k) => textRow(key, cells, k > 0))}</p>}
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
  /** `aside` holds a control beside every block ("Play from here"). */
  controlsBeside?: boolean;
  /** Renders only the blocks near the view (see useBlockWindow). */
  view?: BlockWindow;
  /** The block the narration is on: it is tinted (data-live). */
  live?: string | null;
}

/** The names of the controls Tab reaches in a block as it first shows (a closed answer's links
 *  are not reached): "Play from here" beside it, its answer toggle, its links. */
function controlNames(block: Block, beside: boolean): string[] {
  const names: string[] = beside && block.id ? ["Play from here"] : [];
  const inSummary = block.type === "worked" ? "problem" : block.type === "check" ? "question" : null;
  if (block.type === "worked") names.push("Show solution");
  if (block.type === "check") names.push("Show answer");
  for (const [path, spans] of fieldsOf(block)) {
    if (inSummary && path !== inSummary) continue;
    for (const span of spans) {
      if (!span || typeof span.href !== "string" || !/^(https?:|mailto:)/i.test(span.href)) continue;
      const shown = linkShown(span.href, spanText(span));
      if ("open" in shown) names.push(spanText(span));
    }
  }
  return names;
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

/** One block in its wrapper (data-block, and data-i, its place, and data-cost, what of its
 *  allowance it took, when the document is windowed). */
const DocBlock = memo(function DocBlock({ block, index, live, images, expand, aside, after, reveals }: DocBlockProps) {
  const fields = fieldsOf(block);
  const allowance = allowanceOf(block, fields);
  return (
    <div data-block={block.id} data-i={reveals ? index : undefined} data-cost={reveals ? allowance.cost : undefined} data-live={live ? "" : undefined} className={s.block}>
      {block.id && aside?.(block.id)}
      <BlockBody block={block} fields={fields} allowance={allowance} images={images} expand={expand} reveals={reveals} />
      {block.id && after?.(block.id)}
    </div>
  );
});

interface Stop {
  i: number;
  top: number;
}

/** Where Tab meets a gap: a control of the block it stands for at that block's place, which hands
 *  the focus on to the block once it is rendered. */
function StandIn({ top, name, onFocus }: { top: number; name: string; onFocus: () => void }) {
  return <button type="button" className="sr-only" data-stand-in="" style={{ top }} onFocus={onFocus}>{name}</button>;
}

/** The document; each block in a wrapper carrying its id (data-block). With a window, only the
 * blocks near the view are rendered and each run of the others is one gap of their height; a gap
 * whose blocks hold controls begins and ends with a stand-in for the first and the last of them,
 * so Tab and Shift+Tab go through it in document order. */
export const HandoutDocument = memo(function HandoutDocument({ blocks, images = EMPTY, expandReveals = false, aside, after, controlsBeside = false, view, live }: HandoutDocumentProps) {
  const controls = useMemo(() => (view ? blocks.map((b) => controlNames(b, controlsBeside)) : null), [blocks, controlsBeside, !view]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(askFormulaFonts, []);
  const out: ReactNode[] = [];
  // The gap being gathered: its first block, its height, and where its first and last blocks
  // with controls are in it.
  const gap: { from: number; height: number; first: Stop | null; last: Stop | null } = { from: -1, height: 0, first: null, last: null };
  const closeGap = (end: number) => {
    const { from, height, first, last } = gap;
    if (from < 0 || !view || !controls) return;
    out.push(
      <div key={`gap${from}`} data-gap={from} data-end={end} style={{ height, position: "relative" }}>
        {first && <StandIn key="first" top={first.top} name={controls[first.i][0]} onFocus={() => view.enter(first.i, false)} />}
        {last && <StandIn key="last" top={last.top} name={controls[last.i][controls[last.i].length - 1]} onFocus={() => view.enter(last.i, true)} />}
      </div>,
    );
    Object.assign(gap, { from: -1, height: 0, first: null, last: null });
  };
  blocks.forEach((block, i) => {
    if (view && controls && !view.isRendered(i)) {
      if (gap.from < 0) gap.from = i;
      if (controls[i].length > 0) {
        gap.last = { i, top: gap.height };
        gap.first ??= gap.last;
      }
      gap.height += view.height(i);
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
