// Renders the blocks of a long handout that are on screen or near it, so a handout opens as fast
// as its first screen renders and holds about as much as a few screens, whatever its length.
//
// - A block is rendered while it is within a view height above or below the view, or holds the
//   keyboard focus, as far as the window's allowance goes: what the rendered blocks may cost the
//   page together is bounded as well as how far they reach (blocks that take little room may
//   cost much: a line of hundreds of formulas), the view's blocks from its top down first, and
//   the block at the top of the view always. Every run of other blocks is one gap as tall as
//   they are (the height a block had when it was last rendered, else an estimate from its text),
//   so the page keeps its length and the scroll bar its meaning; a gap that comes near the view
//   (scrolling, the scroll bar dragged there) renders the blocks that fall there.
// - The page never scrolls under the learner's own scroll. When anything above the view changes
//   height (blocks rendered in place of a gap, fonts and pictures arriving, a narrower window),
//   the gaps above the view take up the difference, so the view stays on the first block that
//   begins in it and a scroll under way (keys, wheel, scroll bar) runs on as on a short page.
//   What those gaps cannot take (none left above) is kept and set right by scrolling, once the
//   learner's scroll has come to rest. The browser's own scroll anchoring is off while the
//   reader is open, so both engines behave alike.
// - End goes to the end and Home to the top, at once (also with Ctrl). The end can move while
//   the blocks near it are rendered, so after End the view follows it there once the scroll has
//   come to rest.
// - Tab and Shift+Tab pass through a gap as through the blocks it stands for: a gap whose blocks
//   hold controls (links, answer toggles, "Play from here") begins and ends with a stand-in that
//   renders the nearest such block and hands the focus on to its first control (its last when
//   going back).
// - A jump to a block renders it and its neighbourhood first, then scrolls; during a smooth
//   scroll nothing else changes until the page has come to rest.
// - Worked problems and quick checks keep their open state when their block leaves and returns.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { tabStopBeside, tabStops } from "../../components/focus";
import { absorb } from "../../components/list-window";
import { BLOCK_BUDGET, CELL_COST, ELEMENT_COST, FORMULA_COST, SPAN_COST } from "../../components/text-budget";
import { fieldsOf, spanText, type Block } from "./document";

/** Blocks within this distance of the view (in view heights) are rendered; rendered blocks stay
 *  until they are further away than KEEP (so a block at the edge does not come and go). */
const NEAR = 1;
const KEEP = 1.5;
/** A jump renders the target with about this much of the page above and below it (view heights). */
const AROUND = { before: 1, after: 1.5, maxBlocks: 200 };
/** What the rendered blocks may cost the page together, in a block allowance's measure (each block
 *  costs at most BLOCK_BUDGET): the blocks in the view from its top down, then the nearest others,
 *  while it lasts; the block at the top of the view always. The largest ordinary block (a 30 x 150
 *  table, about 1,020,000) still shows with the text around it; blocks that cost little for the
 *  room they take (one-line blocks of hundreds of formulas of no width) no longer fill a whole
 *  screen: at most about 1.3 blocks at their allowance are on the page. */
const WINDOW_BUDGET = 1.3 * BLOCK_BUDGET;
/** A smooth scroll has come to rest after this long without a scroll event (or at the cap). */
const REST_MS = 150;
const REST_CAP_MS = 2000;
/** A smooth scroll that has not moved the page yet is given this long to begin. */
const REST_UNMOVED_MS = 600;
/** The learner's own scroll (keys, wheel, scroll bar) is under way until this long after its last
 *  step; a busy machine may paint a keyboard scroll's frames well apart. */
const USER_REST_MS = 250;
/** Half a pixel: a block that ends this close below the view's top is above the view. */
const EDGE = 0.5;
/** Keys that scroll the page when no control takes them. */
const SCROLL_KEYS = new Set(["PageDown", "PageUp", " ", "Spacebar", "ArrowDown", "ArrowUp", "Home", "End"]);

export { absorb };

export interface BlockWindow {
  /** Changes whenever the rendered blocks change. */
  version: number;
  /** The block is rendered (else it is part of a gap). */
  isRendered(index: number): boolean;
  /** The height a block not rendered takes in its gap. */
  height(index: number): number;
  /** Open states of worked problems and quick checks, by block id. */
  reveals: Map<string, boolean>;
  attach(el: HTMLElement | null): void;
  element(id: string): HTMLElement | null;
  rendered(id: string): boolean;
  /** Renders the block (and its neighbourhood), then scrolls it into view. */
  scrollToBlock(id: string, where: ScrollLogicalPosition, behavior?: ScrollBehavior): void;
  /** Opens the block's collapsible element, now or when it is rendered. */
  openReveal(id: string): void;
  /** The focus came to a gap's stand-in for the block: renders it and focuses its first control
   *  (its last when `back`), or the next one on the way when it has none after all. */
  enter(index: number, back: boolean): void;
}

/** How the text of a block is turned into an estimated height. */
export interface Metrics {
  width: number;
  charWidth: number;
  lineHeight: number;
  gap: number;
}
const DEFAULT_METRICS: Metrics = { width: 720, charWidth: 8.2, lineHeight: 28.5, gap: 12 };

/** Characters of each text field of a block (a formula counts as one). */
export function fieldLengths(block: Block): number[] {
  return fieldsOf(block).map(([, spans]) => spans.reduce((n, s) => n + spanText(s).length, 0));
}

/** A block's expected height: its fields' lines at the document's measure, and a gap. */
export function estimateHeight(lengths: number[], m: Metrics): number {
  const perLine = Math.max(20, Math.floor(m.width / m.charWidth));
  let lines = 0;
  for (const n of lengths) lines += Math.max(1, Math.ceil(n / perLine));
  return Math.max(1, lines) * m.lineHeight + m.gap;
}

/** What a block is expected to cost the page before it is rendered, in its allowance's measure
 *  (at most the allowance): each span, each table cell, and each formula by the length of its
 *  source (a formula's markup holds about three elements for each character of it, ordinary ones
 *  fewer). Once rendered, a block tells what it took (data-cost). */
export function estimateCost(block: Block): number {
  let cost = 0;
  const formula = (tex: unknown) => FORMULA_COST + ELEMENT_COST * (8 + 3 * (typeof tex === "string" ? tex.length : 0));
  if (typeof block.tex === "string") cost += formula(block.tex);
  for (const [path, spans] of fieldsOf(block)) {
    if (/^(?:rows|head)\./.test(path)) cost += CELL_COST;
    for (const span of spans) cost += span?.k === "math" ? formula(span.v) : SPAN_COST;
    if (cost >= BLOCK_BUDGET) return BLOCK_BUDGET;
  }
  return cost;
}

/** The blocks rendered before the first layout: from the start block on, about a screen's worth,
 *  as far as the window's allowance goes (the start block always). */
export function firstWindow(count: number, start: number, height: (i: number) => number, view: number, cost: (i: number) => number = () => 0): number[] {
  const out: number[] = [];
  let sum = 0;
  let spent = 0;
  for (let i = Math.max(0, Math.min(start, count - 1)); i < count && sum < view * 1.2 && out.length < 120; i++) {
    spent += cost(i);
    if (out.length > 0 && spent > WINDOW_BUDGET) break;
    out.push(i);
    sum += height(i);
  }
  return out;
}

/** A key press that a control takes for itself rather than scrolling the page. */
function forControl(e: KeyboardEvent): boolean {
  const t = e.target as HTMLElement | null;
  return e.defaultPrevented || e.altKey || e.metaKey || (!!t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName)));
}

/** A place on the page: the top of a block, rendered or not, and where that was on the page. */
interface Anchor {
  index: number;
  at: number;
}

export function useBlockWindow(blocks: Block[], startId: string | null): BlockWindow {
  const n = blocks.length;
  const index = useMemo(() => {
    const m = new Map<string, number>();
    blocks.forEach((b, i) => typeof b.id === "string" && !m.has(b.id) && m.set(b.id, i));
    return m;
  }, [blocks]);
  const lengths = useMemo(() => blocks.map(fieldLengths), [blocks]);
  const estimates = useMemo(() => blocks.map(estimateCost), [blocks]);

  const [version, setVersion] = useState(0);
  const doc = useRef<HTMLElement | null>(null);
  const metrics = useRef<Metrics>(DEFAULT_METRICS);
  // The blocks to render, and the ones the page holds now (the last render's).
  const rendered = useRef(new Uint8Array(0));
  const inPage = useRef(new Uint8Array(0));
  // Each block's height in a gap: as last rendered (`measured`), else estimated; the gaps above
  // the view scale theirs to take up changes of height there.
  const heights = useRef(new Float64Array(0));
  const measured = useRef(new Uint8Array(0));
  // What each block costs the page: as it told when last rendered, else estimated.
  const costs = useRef(new Float64Array(0));
  const pinned = useRef<number[]>([]);
  // The block the focus is being handed to from a stand-in (rendered, not yet focused).
  const entering = useRef(-1);
  const reveals = useRef(new Map<string, boolean>());
  // The block the view is kept on and its place on the page, as the user last saw it, and where
  // the view was then.
  const anchor = useRef<Anchor | null>(null);
  const anchorY = useRef(0);
  const pendingScroll = useRef<{ index: number; where: ScrollLogicalPosition; behavior: ScrollBehavior } | null>(null);
  // A smooth jump of ours is on its way (nothing changes until it is at rest).
  const resting = useRef(true);
  const restGen = useRef(0);
  // When the learner's own scroll last moved the page; where our own last scroll left it.
  const userAt = useRef(-Infinity);
  const ownY = useRef<number | null>(null);
  // The learner pressed End, and has done nothing since.
  const endWanted = useRef(false);
  // How far the view's text moved while the learner scrolled, by changes of height above it that
  // no gap could take: set right by scrolling once the scroll rests.
  const owed = useRef(0);
  const forBlocks = useRef<Block[] | null>(null);

  const height = useCallback((i: number) => heights.current[i] ?? 0, []);
  const cost = useCallback((i: number) => costs.current[i] ?? 0, []);

  // A new document (the first, or a newer version after synchronisation): the first screen from
  // the start block, or from the block at the top of the view.
  if (forBlocks.current !== blocks) {
    const top = forBlocks.current ? forBlocks.current[anchor.current?.index ?? -1]?.id : startId;
    const start = index.get(top ?? "") ?? 0;
    forBlocks.current = blocks;
    rendered.current = new Uint8Array(n);
    measured.current = new Uint8Array(n);
    heights.current = Float64Array.from(lengths, (l) => estimateHeight(l, metrics.current));
    costs.current = Float64Array.from(estimates);
    pinned.current = [];
    const view = typeof window === "undefined" ? 900 : window.innerHeight || 900;
    for (const i of firstWindow(n, start, height, view, cost)) rendered.current[i] = 1;
    // The block holding the focus stays in the page through the new version.
    const focused = typeof document === "undefined" ? undefined : index.get(document.activeElement?.closest<HTMLElement>("[data-block]")?.dataset.block ?? "");
    if (focused !== undefined) rendered.current[focused] = 1;
  }

  // The document's children in order, rendered blocks (data-i) and gaps (data-gap .. data-end).
  const cache = useRef<{ kids: HTMLElement[]; byIndex: Map<number, HTMLElement> } | null>(null);
  const children = useCallback(() => {
    if (!cache.current) {
      const kids = doc.current ? (Array.from(doc.current.children) as HTMLElement[]) : [];
      const byIndex = new Map<number, HTMLElement>();
      for (const el of kids) if (el.dataset.i !== undefined) byIndex.set(Number(el.dataset.i), el);
      cache.current = { kids, byIndex };
    }
    return cache.current;
  }, []);
  const elementAt = useCallback((i: number) => children().byIndex.get(i) ?? null, [children]);
  const element = useCallback((id: string) => {
    const i = index.get(id);
    return i === undefined ? null : elementAt(i);
  }, [index, elementAt]);

  /** Where block i's top is on the page: its element's, or its place inside its gap. */
  const pageTop = useCallback((i: number): number | null => {
    const el = elementAt(i);
    if (el) return el.getBoundingClientRect().top + window.scrollY;
    for (const kid of children().kids) {
      if (kid.dataset.gap === undefined || Number(kid.dataset.gap) > i || Number(kid.dataset.end) <= i) continue;
      let y = kid.getBoundingClientRect().top + window.scrollY;
      for (let j = Number(kid.dataset.gap); j < i; j++) y += height(j);
      return y;
    }
    return null;
  }, [children, elementAt, height]);

  /** The block the view is kept on: the first that begins in the view (at its top or below), or
   *  the one across the view's top when it reaches past the view's foot. (The block across the top
   *  is mostly out of the view: kept by its top, a change of its own height would move what is
   *  read below it.) */
  const topAnchor = useCallback((): Anchor | null => {
    const { kids } = children();
    let lo = 0, hi = kids.length - 1, found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (kids[mid].getBoundingClientRect().bottom > EDGE) {
        found = mid;
        hi = mid - 1;
      } else lo = mid + 1;
    }
    if (found < 0) return null;
    const view = window.innerHeight;
    let across: Anchor | null = null;
    // Each block from there: its index and where its top and bottom are in the view; answers
    // whether the walk is over.
    const at = (i: number, top: number, bottom: number): Anchor | null | undefined => {
      if (bottom <= EDGE) return undefined;
      if (top >= -EDGE) return { index: i, at: top + window.scrollY };
      across ??= { index: i, at: top + window.scrollY };
      return bottom >= view ? across : undefined;
    };
    for (let k = found; k < kids.length; k++) {
      const kid = kids[k];
      const r = kid.getBoundingClientRect();
      if (r.top >= view) break;
      if (kid.dataset.gap === undefined) {
        const hit = at(Number(kid.dataset.i), r.top, r.bottom);
        if (hit) return hit;
        continue;
      }
      let y = r.top;
      for (let i = Number(kid.dataset.gap), end = Number(kid.dataset.end); i < end && y < view; i++) {
        const h = height(i);
        const hit = at(i, y, y + h);
        if (hit) return hit;
        y += h;
      }
    }
    return across;
  }, [children, height]);
  const record = useCallback(() => {
    anchor.current = topAnchor();
    anchorY.current = window.scrollY;
  }, [topAnchor]);

  const atRest = useCallback(() => resting.current && performance.now() - userAt.current >= USER_REST_MS, []);
  /** A scroll of ours: its scroll event is not the learner's. */
  const ownScroll = useCallback((go: () => void) => {
    go();
    ownY.current = window.scrollY;
  }, []);

  /** The gaps above block i take up `delta` pixels; answers what they could not. */
  const absorbAbove = useCallback((i: number, delta: number): number => {
    const left = absorb(heights.current, inPage.current, i, delta);
    if (left === delta) return left;
    for (const kid of children().kids) {
      if (kid.dataset.gap === undefined) continue;
      const from = Number(kid.dataset.gap);
      if (from >= i) break;
      let h = 0;
      for (let j = from, end = Number(kid.dataset.end); j < end; j++) h += height(j);
      kid.style.height = `${h}px`;
    }
    return left;
  }, [children, height]);

  /** After anything may have changed height: the block the view is kept on back where it was
   *  (by the gaps above it; by scrolling only at rest), at rest after End the view at the end,
   *  then the new place taken. `byScroll`: called for a scroll event (the view moved by a scroll,
   *  not pulled up by the page). */
  const settle = useCallback((byScroll = false) => {
    const a = anchor.current;
    // (Laid out here: a page grown shorter than the view's place has pulled the view up.)
    const now = a ? pageTop(a.index) : null;
    const se = document.scrollingElement ?? document.documentElement;
    const y = window.scrollY;
    const pulled = !byScroll && y < anchorY.current - 0.5 && y >= se.scrollHeight - se.clientHeight - 1 ? anchorY.current - y : 0;
    // What the gaps could not take moved the view's text, and so did the view pulled up: owed
    // until the learner's scroll rests.
    if (a && now !== null && Math.abs(now - a.at) >= 0.5) owed.current += absorbAbove(a.index, now - a.at);
    owed.current += pulled;
    if (atRest()) {
      const end = se.scrollHeight - se.clientHeight;
      if (endWanted.current) {
        if (window.scrollY < end - 1) ownScroll(() => window.scrollTo(0, end));
      } else if (Math.abs(owed.current) >= 1 && window.scrollY > 0) {
        // (At the top of the page the view stays there: nothing above it was being read.)
        const by = owed.current;
        ownScroll(() => window.scrollBy(0, by));
      }
      owed.current = 0;
    }
    record();
  }, [pageTop, absorbAbove, atRest, ownScroll, record]);

  /** Renders what is near the view, pinned or focused, as far as the window's allowance goes;
   *  answers whether anything changed. */
  const sync = useCallback((): boolean => {
    const root = doc.current;
    if (!root || !resting.current) return false;
    const view = window.innerHeight;
    const lo = -NEAR * view, hi = view + NEAR * view;
    // The blocks that may be rendered, each with how far it is from the view (0: in it).
    const near: [number, number][] = [];
    const away = (top: number, bottom: number) => (bottom <= 0 ? -bottom : top >= view ? top - view : 0);
    for (const kid of children().kids) {
      const r = kid.getBoundingClientRect();
      if (kid.dataset.gap === undefined) {
        const i = Number(kid.dataset.i);
        const told = Number(kid.dataset.cost);
        if (Number.isFinite(told)) costs.current[i] = told;
        if (r.bottom > -KEEP * view && r.top < view + KEEP * view) near.push([i, away(r.top, r.bottom)]);
        else {
          heights.current[i] = r.height;
          measured.current[i] = 1;
        }
        continue;
      }
      if (r.bottom <= lo || r.top >= hi) continue;
      let y = r.top;
      for (let i = Number(kid.dataset.gap), end = Number(kid.dataset.end); i < end && y < hi; i++) {
        const h = height(i);
        if (y + h > lo) near.push([i, away(y, y + h)]);
        y += h;
      }
    }
    const next = new Uint8Array(n);
    let spent = 0;
    const take = (i: number) => {
      if (i < 0 || i >= n || next[i]) return;
      next[i] = 1;
      spent += cost(i);
    };
    for (const i of pinned.current) take(i);
    if (entering.current >= 0) take(entering.current);
    // The block holding the focus stays: taken out, it would drop the focus to the page.
    const focused = document.activeElement?.closest<HTMLElement>("[data-i]");
    if (focused && focused.parentElement === root) take(Number(focused.dataset.i));
    // The view from its top down, then the nearest others, while the allowance lasts; the block at
    // the top of the view whatever it costs.
    near.sort((a, b) => a[1] - b[1] || a[0] - b[0]);
    for (const [k, [i, d]] of near.entries()) {
      if (next[i]) continue;
      if (!(k === 0 && d === 0) && spent + cost(i) > WINDOW_BUDGET) break;
      take(i);
    }
    if (next.every((v, i) => v === rendered.current[i])) return false;
    // (A change of height that the resize observer has not reported yet is set right first.)
    settle();
    rendered.current = next;
    setVersion((v) => v + 1);
    return true;
  }, [n, children, height, cost, settle]);

  /** The target and the blocks about a view height above it (none when it goes to the top of
   * the view) and one and a half below. */
  const around = useCallback((i: number, where: ScrollLogicalPosition) => {
    const h = (j: number) => elementAt(j)?.getBoundingClientRect().height ?? height(j);
    const out = [i];
    const view = window.innerHeight;
    const before = where === "start" ? 0 : view * AROUND.before;
    // Below the target first (what the learner reads next), then above, as far as the window's
    // allowance goes.
    let spent = cost(i);
    const fits = (j: number) => spent + cost(j) <= WINDOW_BUDGET && ((spent += cost(j)), true);
    let below = h(i);
    for (let j = i + 1; j < n && below < view * AROUND.after && j - i <= AROUND.maxBlocks && fits(j); j++) {
      out.push(j);
      below += h(j);
    }
    let above = 0;
    for (let j = i - 1; j >= 0 && above < before && i - j <= AROUND.maxBlocks && fits(j); j--) {
      out.push(j);
      above += h(j);
    }
    return out;
  }, [n, elementAt, height, cost]);

  // Smooth scrolls: nothing is rendered or dropped until the page has come to rest. A smooth scroll
  // that ended short of its target (cut off, or not begun yet on a busy machine) is finished at
  // once, so the target is where it was asked to be before the view's blocks are rendered.
  const restAfterScroll = useCallback((target: number, where: ScrollLogicalPosition) => {
    const gen = ++restGen.current;
    resting.current = false;
    const began = performance.now();
    let last = began;
    let moved = false;
    const onScroll = () => {
      last = performance.now();
      moved = true;
    };
    window.addEventListener("scroll", onScroll, { passive: true });
    const tick = () => {
      const now = performance.now();
      const still = moved ? now - last >= REST_MS : now - began >= REST_UNMOVED_MS;
      if (gen === restGen.current && !still && now - began < REST_CAP_MS) return void window.setTimeout(tick, 50);
      window.removeEventListener("scroll", onScroll);
      if (gen !== restGen.current) return;
      resting.current = true;
      const el = elementAt(target);
      if (el) {
        const r = el.getBoundingClientRect();
        if (r.bottom <= 0 || r.top >= window.innerHeight || (where === "start" && Math.abs(r.top) > 2)) ownScroll(() => el.scrollIntoView({ block: where }));
      }
      pinned.current = [];
      // The view the scroll came to is the one to keep.
      record();
      sync();
    };
    window.setTimeout(tick, 50);
  }, [sync, elementAt, record, ownScroll]);

  const scrollNow = useCallback(
    (i: number, where: ScrollLogicalPosition, behavior: ScrollBehavior) => {
      const el = elementAt(i);
      if (!el) return;
      // The neighbourhood stays rendered until the view has arrived; from there on, the view.
      if (behavior === "smooth") {
        el.scrollIntoView({ block: where, behavior });
        restAfterScroll(i, where);
      } else {
        ownScroll(() => el.scrollIntoView({ block: where, behavior }));
        pinned.current = [];
      }
    },
    [elementAt, restAfterScroll, ownScroll],
  );

  const scrollToBlock = useCallback(
    (id: string, where: ScrollLogicalPosition, behavior: ScrollBehavior = "auto") => {
      const i = index.get(id);
      if (i === undefined) return;
      // A new jump ends the wait of an earlier smooth one, and whatever End asked for.
      restGen.current++;
      resting.current = true;
      endWanted.current = false;
      owed.current = 0;
      pinned.current = around(i, where);
      if (!rendered.current[i]) {
        // A block that is not in the page is far from the view: the view goes there at once. (A
        // smooth scroll would pass through pages of estimated heights, and land off its target
        // whenever they are rendered on the way.)
        behavior = "auto";
      }
      if (!pinned.current.every((j) => rendered.current[j])) {
        record();
        const next = rendered.current.slice();
        for (const j of pinned.current) next[j] = 1;
        rendered.current = next;
        pendingScroll.current = { index: i, where, behavior };
        setVersion((v) => v + 1);
      } else scrollNow(i, where, behavior);
    },
    [index, around, record, scrollNow],
  );

  const enter = useCallback(
    (i: number, back: boolean) => {
      if (i < 0 || i >= n) return;
      entering.current = i;
      try {
        // (Rendered now, not with the next frame: the block may be due in a render still to come.)
        if (!elementAt(i)) {
          const next = rendered.current.slice();
          next[i] = 1;
          rendered.current = next;
          flushSync(() => setVersion((v) => v + 1));
        }
        const el = elementAt(i);
        if (!el) return;
        const stops = tabStops(el);
        ((back ? stops[stops.length - 1] : stops[0]) ?? tabStopBeside(el, back))?.focus();
      } finally {
        entering.current = -1;
      }
    },
    [n, elementAt],
  );

  // After each change: the page as it is now, then the view kept where it was, then a waiting
  // jump. (Nothing is measured before the first screen is painted: that would lay the page out
  // twice.)
  useLayoutEffect(() => {
    cache.current = null;
    inPage.current = rendered.current;
    if (version === 0 && !pendingScroll.current) return;
    settle();
    const jump = pendingScroll.current;
    pendingScroll.current = null;
    if (jump) {
      scrollNow(jump.index, jump.where, jump.behavior);
      record();
    }
  }, [version, blocks, scrollNow, settle, record]);

  // Then render what the change brought near the view (a rendered block is seldom exactly as
  // tall as its estimate); the first time once the first screen is painted, when the document's
  // measure is known.
  const isMeasured = useRef(false);
  useEffect(() => {
    if (isMeasured.current) return void sync();
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => {
        // Whatever moved since the jump (fonts arriving) is set right under the old estimates
        // before the new ones change where the blocks in gaps are.
        settle();
        const root = doc.current;
        if (root) {
          const style = getComputedStyle(root);
          const size = parseFloat(style.fontSize) || 17;
          const m = (metrics.current = {
            width: root.clientWidth || DEFAULT_METRICS.width,
            charWidth: size * 0.48,
            lineHeight: parseFloat(style.lineHeight) || size * 1.65,
            gap: DEFAULT_METRICS.gap,
          });
          for (let i = 0; i < n; i++) if (!measured.current[i]) heights.current[i] = estimateHeight(lengths[i], m);
        }
        isMeasured.current = true;
        // The gaps take their new heights with the next render, which keeps the view in place.
        if (!sync()) setVersion((v) => v + 1);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [version, blocks, sync, settle, n, lengths]);

  // Scrolling renders what comes near; anything that changes the page's height keeps the block
  // at the top of the view where it is, as scrolling left it. The learner's own scroll is never
  // touched: what the gaps could not take up waits until it has come to rest.
  useEffect(() => {
    const root = doc.current;
    if (!root) return;
    let frame = 0;
    let restTimer = 0;
    const later = () => {
      if (!frame && isMeasured.current) frame = requestAnimationFrame(() => ((frame = 0), sync()));
    };
    const atRestNow = () => {
      const wait = USER_REST_MS - (performance.now() - userAt.current);
      if (wait > 0) return void (restTimer = window.setTimeout(atRestNow, wait));
      restTimer = 0;
      if (!resting.current) return;
      settle();
      later();
    };
    const userMoves = () => {
      userAt.current = performance.now();
      if (!restTimer) restTimer = window.setTimeout(atRestNow, USER_REST_MS);
    };
    const onScroll = () => {
      const own = ownY.current !== null && Math.abs(window.scrollY - ownY.current) < 1;
      ownY.current = null;
      if (!own && resting.current) userMoves();
      // A scroll event can come after the page has changed height above the view (fonts arriving
      // as the view jumps) and before the resize observer sees it: the view is set right first.
      if (resting.current) settle(true);
      else record();
      later();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Shift" || e.key === "Control") return;
      const scrolls = !forControl(e) && SCROLL_KEYS.has(e.key);
      const edge = scrolls && !e.shiftKey && (e.key === "End" || e.key === "Home");
      endWanted.current = edge && e.key === "End";
      if (scrolls) userMoves();
      if (edge) {
        // End and Home (with Ctrl too) go to their edge at once, here: WebKit scrolls there in an
        // animation of its own that may begin only after a later key's (Home right after End then
        // ends at the end), and takes no Ctrl+Home or Ctrl+End at all.
        e.preventDefault();
        const se = document.scrollingElement ?? document.documentElement;
        window.scrollTo({ top: endWanted.current ? se.scrollHeight - se.clientHeight : 0, behavior: "instant" });
      }
    };
    const onWheel = () => {
      endWanted.current = false;
      userMoves();
    };
    const onPointer = () => void (endWanted.current = false);
    const onResize = () => {
      if (resting.current) settle();
      later();
    };
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => {
      // (Scrolling the page now would cut a smooth scroll short; it is set right at rest.)
      if (!resting.current) return;
      settle();
      if (isMeasured.current) sync();
    });
    resized?.observe(root);
    window.addEventListener("scroll", onScroll, { passive: true });
    window.addEventListener("resize", onResize);
    window.addEventListener("keydown", onKey);
    window.addEventListener("wheel", onWheel, { passive: true });
    window.addEventListener("pointerdown", onPointer);
    return () => {
      resized?.disconnect();
      cancelAnimationFrame(frame);
      window.clearTimeout(restTimer);
      window.removeEventListener("scroll", onScroll);
      window.removeEventListener("resize", onResize);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("wheel", onWheel);
      window.removeEventListener("pointerdown", onPointer);
    };
  }, [settle, record, sync]);

  // The page's own scroll anchoring would move the view a second time.
  useEffect(() => {
    const html = document.documentElement;
    const before = html.style.overflowAnchor;
    html.style.overflowAnchor = "none";
    return () => void (html.style.overflowAnchor = before);
  }, []);

  const openReveal = useCallback(
    (id: string) => {
      reveals.current.set(id, true);
      const details = element(id)?.querySelector("details");
      if (details) details.open = true;
    },
    [element],
  );

  const attach = useCallback((el: HTMLElement | null) => {
    doc.current = el;
    cache.current = null;
  }, []);

  return useMemo(
    () => ({
      version,
      isRendered: (i: number) => rendered.current[i] === 1,
      height,
      reveals: reveals.current,
      attach,
      element,
      rendered: (id: string) => {
        const i = index.get(id);
        return i !== undefined && rendered.current[i] === 1;
      },
      scrollToBlock,
      openReveal,
      enter,
    }),
    [version, blocks, height, attach, element, index, scrollToBlock, openReveal, enter], // eslint-disable-line react-hooks/exhaustive-deps
  );
}
