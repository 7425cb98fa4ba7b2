// The elements of a list under a list window (list-window.ts): each rendered item in a wrapper
// that carries its index, each run of the others one gap of their height, whose stand-ins keep the
// controls of its items in the Tab order.

import type { CSSProperties, ReactNode } from "react";
import type { ListWindow } from "./list-window";

export interface WindowedListProps {
  win: ListWindow;
  count: number;
  /** The list's element and its items' ("ul" makes them "li"). */
  as?: "div" | "ul" | "ol";
  className?: string;
  style?: CSSProperties;
  /** The list's own attributes (a label, a role). */
  attributes?: Record<string, string | undefined>;
  /** Item i's key, class and content. */
  itemKey(i: number): string;
  itemClass?(i: number): string | undefined;
  item(i: number): ReactNode;
  /** Names of item i's controls, in order (none: Tab has nothing to visit in it). */
  controls(i: number): readonly string[];
}

/** Where Tab meets a gap: a control of the item it stands for, at that item's place, which hands
 *  the focus on to the item once it is rendered. */
function StandIn({ top, name, onFocus }: { top: number; name: string; onFocus: () => void }) {
  return <button type="button" className="sr-only" data-stand-in="" style={{ top }} onFocus={onFocus}>{name}</button>;
}

export function WindowedList({ win, count, as = "div", className, style, attributes, itemKey, itemClass, item, controls }: WindowedListProps) {
  const Item = as === "div" ? "div" : "li";
  const List = as;
  const out: ReactNode[] = [];
  // The gap being gathered: its first item, its height, and where its first and last items with
  // controls are in it.
  let from = -1;
  let height = 0;
  let first: { i: number; top: number } | null = null;
  let last: { i: number; top: number } | null = null;
  const closeGap = (end: number) => {
    if (from < 0) return;
    const a = first, b = last;
    out.push(
      <Item key={`gap${from}`} data-gap={from} data-end={end} style={{ height, position: "relative" }}>
        {a && <StandIn key="first" top={a.top} name={controls(a.i)[0]} onFocus={() => win.enter(a.i, false)} />}
        {b && <StandIn key="last" top={b.top} name={controls(b.i)[controls(b.i).length - 1]} onFocus={() => win.enter(b.i, true)} />}
      </Item>,
    );
    from = -1;
    height = 0;
    first = last = null;
  };
  for (let i = 0; i < count; i++) {
    if (!win.isRendered(i)) {
      if (from < 0) from = i;
      if (controls(i).length > 0) {
        last = { i, top: height };
        first ??= last;
      }
      height += win.height(i);
      continue;
    }
    closeGap(i);
    out.push(
      <Item key={itemKey(i)} data-i={i} className={itemClass?.(i)} aria-setsize={Item === "li" ? count : undefined} aria-posinset={Item === "li" ? i + 1 : undefined}>
        {item(i)}
      </Item>,
    );
  }
  closeGap(count);
  return (
    <List ref={win.attach as never} className={className} style={style} {...attributes}>
      {out}
    </List>
  );
}
