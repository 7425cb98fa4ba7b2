// Renders the items of a long list (a conversation's turns, a review list's rows) that are in view
// or near it, so a screen costs what its window shows, whatever the length of its content.
//
// - An item is rendered while it is within a view height above or below the view (kept until it
//   is a view and a half away, so an item at the edge does not come and go), while it holds the
//   keyboard focus or is pinned by its screen; at most `most` at once, the nearest the view, so
//   items of no height cannot bring a whole list in. Every run of other items is one gap as tall
//   as they are (the height an item had when last rendered, else its screen's estimate), so the
//   list keeps its length and the scroll bar its meaning.
// - What the list shows does not move when anything above it changes height (items rendered in
//   place of a gap, a text filling in, a narrower window): the gaps above the view take up the
//   difference; only what they cannot take is set right by scrolling, once the learner's own
//   scroll has come to rest (a keyboard's smooth scroll is never cut short); the browser's own
//   scroll anchoring is off, so both engines behave alike. A list that follows
//   its end (`atEnd`) is left to whatever keeps the end in view.
// - Tab and Shift+Tab pass through a gap as through its items: a gap whose items hold controls
//   begins and ends with a stand-in that renders the nearest such item and hands the focus on to
//   its first control (its last going back).
// - The list scrolls in a box of its own (`scroller`) or with the page.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import { tabStopBeside, tabStops } from "./focus";

/** Items within this distance of the view (in view heights) are rendered; rendered ones stay until
 *  they are further away than KEEP. */
export const NEAR = 1;
export const KEEP = 1.5;
/** The first screen: about this many view heights from the start item (or back from the end). */
const FIRST = 1.5;
/** At most this many items come into the page at a time, the nearest the view first (a frame
 *  each), so a jump far down lays out a few items at a time. */
const ADDS = 6;
/** The learner's own scroll (keys, wheel, scroll bar) is under way until this long after its last
 *  step; a busy machine may paint a keyboard scroll's frames well apart. */
const USER_REST_MS = 250;
/** Keys that scroll a page or a box when no control takes them. */
const SCROLL_KEYS = new Set(["PageDown", "PageUp", " ", "ArrowDown", "ArrowUp", "Home", "End"]);

/** A key press that a text field takes for itself rather than scrolling. */
function typing(e: KeyboardEvent): boolean {
  const t = e.target as HTMLElement | null;
  return e.altKey || e.metaKey || (!!t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName)));
}

export interface ListWindowOptions {
  /** Each item's key, stable across reads of the list (heights measured are kept by key). */
  keys: readonly string[];
  /** An item's expected height when the list is `width` pixels wide. */
  estimate: (index: number, width: number) => number;
  /** The list's scrolling box; null when the page scrolls. */
  scroller: RefObject<HTMLElement | null> | null;
  /** Where the first screen is: the list's end, or around an item. */
  start: "end" | number;
  /** At most this many items are rendered at once (besides the pinned and the focused one). */
  most: number;
  /** At most this many in the first screen (default `most`): a list opened lays out no more than
   *  its first few rows before its first paint. */
  first?: number;
  /** Items always rendered (an item holding state of its own, the row picked). */
  pinned?: readonly number[];
  /** The view follows the list's end: nothing above it is held in place then. */
  atEnd?: () => boolean;
}

export interface ListWindow {
  /** Changes whenever the rendered items change. */
  version: number;
  /** The item is rendered (else it is part of a gap). */
  isRendered(index: number): boolean;
  /** The height an item not rendered takes in its gap. */
  height(index: number): number;
  /** The list's element, whose children are the rendered items (data-i) and the gaps (data-gap
   *  .. data-end). */
  attach(el: HTMLElement | null): void;
  /** The focus came to a gap's stand-in for the item: renders it and focuses its first control
   *  (its last when `back`), or the next one on the way when it has none after all. */
  enter(index: number, back: boolean): void;
}

/** A place in the list: an item's top, as far down the scrolled content as it was. */
interface Anchor {
  index: number;
  at: number;
}

/** Where an item lies, relative to the view's top (pixels), for choosing what to render. */
export interface Span {
  index: number;
  top: number;
  bottom: number;
  /** It is rendered now. */
  rendered: boolean;
}

/**
 * The items to render: those within NEAR view heights of the view, the rendered ones within KEEP,
 * and `forced` ones; beyond `most` (not counting the forced) the ones furthest from the view go,
 * and of those not rendered yet at most `adds` come in (the nearest), the others with a later call.
 */
export function chooseWindow(count: number, spans: readonly Span[], view: number, most: number, forced: Iterable<number>, adds = Infinity): Uint8Array<ArrayBuffer> {
  const next = new Uint8Array(count);
  const distance = new Map<number, number>();
  for (const s of spans) {
    const reach = s.rendered ? KEEP : NEAR;
    if (s.bottom <= -reach * view || s.top >= view + reach * view) continue;
    next[s.index] = 1;
    distance.set(s.index, s.bottom <= 0 ? -s.bottom : s.top >= view ? s.top - view : 0);
  }
  const must = new Set<number>();
  for (const i of forced) if (i >= 0 && i < count) must.add(i);
  // Nearest the view first; among items in view, those nearest its top.
  const top = new Map(spans.map((s) => [s.index, s.top]));
  const nearest = (a: number, b: number) => distance.get(a)! - distance.get(b)! || Math.abs(top.get(a)!) - Math.abs(top.get(b)!);
  const optional = [...distance.keys()].filter((i) => !must.has(i)).sort(nearest);
  for (const i of optional.slice(most)) next[i] = 0;
  const rendered = new Set(spans.filter((s) => s.rendered).map((s) => s.index));
  for (const i of optional.slice(0, most).filter((i) => !rendered.has(i)).slice(adds)) next[i] = 0;
  for (const i of must) next[i] = 1;
  return next;
}

/** The items rendered before the first layout: about FIRST view heights back from the end, or
 *  around `start` (half a view before it), at most `most`. */
export function firstWindow(count: number, start: "end" | number, height: (i: number) => number, view: number, most: number): number[] {
  if (count === 0) return [];
  let from = count - 1;
  let step = -1;
  if (start !== "end") {
    from = Math.max(0, Math.min(start, count - 1));
    for (let above = 0; from > 0 && above + height(from - 1) <= view / 2; from--) above += height(from - 1);
    step = 1;
  }
  const out: number[] = [];
  let sum = 0;
  for (let i = from; i >= 0 && i < count && sum < view * FIRST && out.length < most; i += step) {
    out.push(i);
    sum += height(i);
  }
  return out;
}

/**
 * Takes `delta` pixels out of the heights of the items before `upTo` that are in gaps (a negative
 * delta adds), all in proportion and none below zero, and answers what they could not take. The
 * gaps above the view absorb a change of height there, so the view need not move.
 */
export function absorb(heights: Float64Array, inPage: Uint8Array, upTo: number, delta: number): number {
  let total = 0;
  for (let j = 0; j < upTo; j++) if (!inPage[j]) total += heights[j];
  if (total <= 0) {
    if (delta >= 0) return delta;
    // Nothing to grow in proportion: the nearest item in a gap takes it all.
    for (let j = upTo - 1; j >= 0; j--) if (!inPage[j]) return void (heights[j] -= delta), 0;
    return delta;
  }
  const kept = Math.max(0, total - delta);
  const factor = kept / total;
  for (let j = 0; j < upTo; j++) if (!inPage[j]) heights[j] *= factor;
  return delta - (total - kept);
}

/** Where a list's children are: rendered items (data-i) and gaps (data-gap .. data-end). */
const itemOf = (kid: HTMLElement) => (kid.dataset.i === undefined ? -1 : Number(kid.dataset.i));
const isBusy = (kid: HTMLElement) => kid.querySelector("[aria-busy='true']") !== null;

/** Where item i's top is in the viewport: its element's, or its place in its gap. */
function itemTop(kids: readonly HTMLElement[], i: number, height: (i: number) => number): number | null {
  for (const kid of kids) {
    if (kid.dataset.i !== undefined) {
      if (itemOf(kid) === i) return kid.getBoundingClientRect().top;
      continue;
    }
    if (kid.dataset.gap === undefined || Number(kid.dataset.gap) > i || Number(kid.dataset.end) <= i) continue;
    let y = kid.getBoundingClientRect().top;
    for (let j = Number(kid.dataset.gap); j < i; j++) y += height(j);
    return y;
  }
  return null;
}

/** The item at the top of a view whose top is at `top` in the viewport, and where its top is: the
 *  first whose bottom is below the view's top, a text still filling in counting as tall as
 *  `expected` (the view may be where its end will be). */
function topItem(kids: readonly HTMLElement[], top: number, height: (i: number) => number, expected: (i: number) => number): { index: number; y: number } | null {
  for (const kid of kids) {
    const r = kid.getBoundingClientRect();
    if (kid.dataset.i !== undefined) {
      const i = itemOf(kid);
      const bottom = isBusy(kid) ? Math.max(r.bottom, r.top + expected(i)) : r.bottom;
      if (bottom > top) return { index: i, y: r.top };
      continue;
    }
    if (kid.dataset.gap === undefined || r.bottom <= top) continue;
    let y = r.top;
    for (let i = Number(kid.dataset.gap), end = Number(kid.dataset.end); i < end; i++) {
      const h = height(i);
      if (y + h > top || i === end - 1) return { index: i, y };
      y += h;
    }
  }
  return null;
}

/**
 * Where each item near a view of height `view` lies, relative to the view's top (at `top` in the
 * viewport), for choosing what to render; rendered items that are whole report their heights to
 * `measured`. A text still filling in is not as tall as it will be: it counts as tall as
 * `expected`, growing away from where the view is held (the end when the view follows it, else the
 * item `held` at the view's top: items before it grow up, it and the items after it down) and
 * moving what lies beyond it as far; so what its growth will push out of the view is not brought
 * in meanwhile, and its height so far is not taken as its height.
 */
function spansOf(kids: readonly HTMLElement[], top: number, view: number, held: number, height: (i: number) => number, expected: (i: number) => number, measured: (i: number, h: number) => void): Span[] {
  const placed = kids.map((kid) => {
    const r = kid.getBoundingClientRect();
    let short = 0;
    if (kid.dataset.i !== undefined) {
      if (isBusy(kid)) short = Math.max(0, expected(itemOf(kid)) - r.height);
      else measured(itemOf(kid), r.height);
    }
    return { kid, top: r.top - top, bottom: r.bottom - top, short };
  });
  const split = placed.findIndex(({ kid }) => (kid.dataset.i !== undefined ? itemOf(kid) >= held : Number(kid.dataset.end) > held));
  let up = 0;
  for (const p of placed.slice(0, split < 0 ? placed.length : split).reverse()) {
    p.bottom -= up;
    p.top -= up + p.short;
    up += p.short;
  }
  let down = 0;
  for (const p of split < 0 ? [] : placed.slice(split)) {
    p.top += down;
    p.bottom += down + p.short;
    down += p.short;
  }
  const lo = -KEEP * view, hi = view + KEEP * view;
  const spans: Span[] = [];
  for (const { kid, top: from, bottom: to } of placed) {
    if (kid.dataset.i !== undefined) {
      spans.push({ index: itemOf(kid), top: from, bottom: to, rendered: true });
      continue;
    }
    if (kid.dataset.gap === undefined || to <= lo || from >= hi) continue;
    let y = from;
    for (let i = Number(kid.dataset.gap), end = Number(kid.dataset.end); i < end && y < hi; i++) {
      const h = height(i);
      if (y + h > lo) spans.push({ index: i, top: y, bottom: y + h, rendered: false });
      y += h;
    }
  }
  return spans;
}

/** The items to render when a list's keys change: those rendered before (by key), the new ones at
 *  the end when the end was rendered; the first time, the first screen. */
function windowForKeys(keys: readonly string[], before: readonly string[] | null, was: Uint8Array, first: () => number[], most: number): Uint8Array<ArrayBuffer> {
  const n = keys.length;
  const next = new Uint8Array(n);
  if (!before) {
    for (const i of first()) next[i] = 1;
    return next;
  }
  const renderedKeys = new Set<string>();
  before.forEach((k, i) => was[i] && renderedKeys.add(k));
  const known = new Set(before);
  const endShown = before.length === 0 || was[before.length - 1] === 1;
  keys.forEach((k, i) => {
    if (renderedKeys.has(k) || (!known.has(k) && endShown && i >= n - most)) next[i] = 1;
  });
  return next;
}

/** The gaps among `kids` above item i take up `delta` pixels (their items' heights scaled, and
 *  their elements' at once); answers what they could not. */
function absorbInGaps(kids: readonly HTMLElement[], heights: Float64Array, inPage: Uint8Array, i: number, delta: number): number {
  const left = absorb(heights, inPage, i, delta);
  if (left === delta) return left;
  for (const kid of kids) {
    if (kid.dataset.gap === undefined) continue;
    const from = Number(kid.dataset.gap);
    if (from >= i) break;
    let h = 0;
    for (let j = from, end = Number(kid.dataset.end); j < end; j++) h += heights[j];
    kid.style.height = `${h}px`;
  }
  return left;
}

/** A text still filling in from item `held` on (the item at the view's top; none when the view
 *  follows the end, where it grows into view) holds the place it is expected to take, so what the
 *  view shows does not run past it (the view would end up beyond the end of the list) while it
 *  fills; the others hold none. */
function reserveFilling(kids: readonly HTMLElement[], held: number, expected: (i: number) => number) {
  for (const kid of kids) {
    const i = itemOf(kid);
    if (i < 0) continue;
    const want = i >= held && isBusy(kid) ? `${Math.round(expected(i))}px` : "";
    if (kid.style.minHeight !== want) kid.style.minHeight = want;
  }
}

/** The same keys in the same order. */
function sameKeys(a: readonly string[] | null, b: readonly string[]): boolean {
  return !!a && a.length === b.length && a.every((k, i) => k === b[i]);
}

export function useListWindow({ keys: given, estimate, scroller, start, most, first = most, pinned = NONE, atEnd }: ListWindowOptions): ListWindow {
  // (A list read again with the same keys is the same list.)
  const stableKeys = useRef(given);
  if (stableKeys.current !== given && !sameKeys(stableKeys.current, given)) stableKeys.current = given;
  const keys = stableKeys.current;
  const n = keys.length;
  const [version, setVersion] = useState(0);
  const list = useRef<HTMLElement | null>(null);
  // The items to render, and the ones the page holds now (the last render's).
  const rendered = useRef(new Uint8Array(0));
  const inPage = useRef(new Uint8Array(0));
  // Each item's height in a gap: as last rendered (also kept by key across reads), else estimated.
  const heights = useRef(new Float64Array(0));
  const measuredByKey = useRef(new Map<string, number>());
  const width = useRef(0);
  const entering = useRef(-1);
  const anchor = useRef<Anchor | null>(null);
  // What the gaps could not take up while the learner scrolled: set right once the scroll rests.
  const owed = useRef(0);
  const userAt = useRef(-Infinity);
  const ownTop = useRef<number | null>(null);
  const forKeys = useRef<readonly string[] | null>(null);
  // The first screen has been laid out (the list's width is known).
  const laidOut = useRef(false);
  const props = useRef({ estimate, pinned, atEnd, most });
  props.current = { estimate, pinned, atEnd, most };

  const height = useCallback((i: number) => heights.current[i] ?? 0, []);
  const box = useCallback(() => scroller?.current ?? null, [scroller]);
  const viewHeight = useCallback(() => box()?.clientHeight ?? (typeof window === "undefined" ? 900 : window.innerHeight || 900), [box]);
  const viewTop = useCallback(() => {
    const b = box();
    return b ? b.getBoundingClientRect().top + b.clientTop : 0;
  }, [box]);
  const scrollPos = useCallback(() => box()?.scrollTop ?? window.scrollY, [box]);

  // A new list (the first, or the same list read again): heights kept by key, rendered items kept
  // by key; items new at the end are rendered when the end was.
  if (forKeys.current !== keys) {
    const before = forKeys.current;
    forKeys.current = keys;
    const w = width.current || 720;
    heights.current = Float64Array.from(keys, (k, i) => measuredByKey.current.get(k) ?? estimate(i, w));
    const next = windowForKeys(keys, before, rendered.current, () => firstWindow(n, start, height, viewHeight(), Math.min(most, first)), most);
    for (const i of pinned) if (i >= 0 && i < n) next[i] = 1;
    rendered.current = next;
    anchor.current = null;
  }

  // The list's children in order: rendered items (data-i) and gaps (data-gap .. data-end).
  const cache = useRef<HTMLElement[] | null>(null);
  const children = useCallback(() => (cache.current ??= list.current ? (Array.from(list.current.children) as HTMLElement[]) : []), []);

  const expected = useCallback((i: number) => props.current.estimate(i, width.current || 720), []);
  /** How far down the scrolled content item i's top is. */
  const contentTop = useCallback((i: number): number | null => {
    const y = itemTop(children(), i, height);
    return y === null ? null : y + scrollPos() - viewTop();
  }, [children, height, scrollPos, viewTop]);
  /** The item at the top of the view, and how far down the scrolled content its top is. */
  const topAnchor = useCallback((): Anchor | null => {
    const top = viewTop();
    const found = topItem(children(), top, height, expected);
    return found && { index: found.index, at: found.y + scrollPos() - top };
  }, [children, height, expected, scrollPos, viewTop]);
  const record = useCallback(() => void (anchor.current = topAnchor()), [topAnchor]);

  const reserve = useCallback(() => reserveFilling(children(), props.current.atEnd?.() ? Infinity : (anchor.current?.index ?? 0), expected), [children, expected]);

  const atRest = useCallback(() => performance.now() - userAt.current >= USER_REST_MS, []);
  /** A scroll of ours: its scroll event is not the learner's. */
  const scrollBy = useCallback((dy: number) => {
    const b = box();
    if (b) b.scrollTop += dy;
    else window.scrollBy(0, dy);
    ownTop.current = scrollPos();
  }, [box, scrollPos]);

  /** The gaps above item i take up `delta` pixels; answers what they could not. */
  const absorbAbove = useCallback((i: number, delta: number) => absorbInGaps(children(), heights.current, inPage.current, i, delta), [children]);

  /** After anything may have changed height: the item at the top of the view back where it was
   *  (by the gaps above it; by scrolling only at rest), then the new place taken. */
  const settle = useCallback(() => {
    if (props.current.atEnd?.()) {
      owed.current = 0;
      return record();
    }
    const a = anchor.current;
    const now = a ? contentTop(a.index) : null;
    if (a && now !== null && Math.abs(now - a.at) >= 0.5) owed.current += absorbAbove(a.index, now - a.at);
    if (Math.abs(owed.current) >= 1 && atRest()) {
      const dy = owed.current;
      owed.current = 0;
      scrollBy(dy);
    }
    record();
  }, [contentTop, absorbAbove, atRest, scrollBy, record]);

  /** Renders what is near the view, pinned or focused; answers whether anything changed. */
  const sync = useCallback((): boolean => {
    const root = list.current;
    const view = viewHeight();
    // (A list not laid out, or in a box of no height, keeps what it has.)
    if (!root || view <= 0) return false;
    reserve();
    const held = props.current.atEnd?.() ? Infinity : (anchor.current?.index ?? 0);
    const spans = spansOf(children(), viewTop(), view, held, height, expected, (i, h) => {
      heights.current[i] = h;
      measuredByKey.current.set(keys[i], h);
    });
    const forced = [...props.current.pinned];
    if (entering.current >= 0) forced.push(entering.current);
    // The item holding the focus stays: taken out, it would drop the focus to the page.
    const focused = document.activeElement?.closest<HTMLElement>("[data-i]");
    if (focused && focused.parentElement === root) forced.push(Number(focused.dataset.i));
    const next = chooseWindow(n, spans, view, props.current.most, forced, ADDS);
    if (next.every((v, i) => v === rendered.current[i])) return false;
    // (A change of height not reported yet is set right first.)
    settle();
    rendered.current = next;
    setVersion((v) => v + 1);
    return true;
  }, [n, keys, children, height, expected, reserve, settle, viewHeight, viewTop]);

  const enter = useCallback((i: number, back: boolean) => {
    if (i < 0 || i >= n) return;
    entering.current = i;
    try {
      const find = () => children().find((kid) => kid.dataset.i === String(i)) ?? null;
      // (Rendered now, not with the next frame: the item may be due in a render still to come.)
      if (!find()) {
        const next = rendered.current.slice();
        next[i] = 1;
        rendered.current = next;
        flushSync(() => setVersion((v) => v + 1));
      }
      const el = find();
      if (!el) return;
      const stops = tabStops(el);
      ((back ? stops[stops.length - 1] : stops[0]) ?? tabStopBeside(el, back))?.focus();
    } finally {
      entering.current = -1;
    }
  }, [n, children]);

  // After each change: the page as it is now, then the view kept where it was.
  useLayoutEffect(() => {
    cache.current = null;
    inPage.current = rendered.current;
    if (!list.current) return;
    reserve();
    settle();
  }, [version, keys, reserve, settle]);

  // Then render what the change brought near the view; the first time once the first screen is
  // painted, when the list's width is known (the estimates of items not measured follow it).
  useEffect(() => {
    if (laidOut.current) return void sync();
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => {
        const root = list.current;
        if (root && root.clientWidth > 0 && Math.abs(root.clientWidth - (width.current || 720)) >= 1) {
          width.current = root.clientWidth;
          keys.forEach((k, i) => {
            if (!measuredByKey.current.has(k) && !inPage.current[i]) heights.current[i] = props.current.estimate(i, root.clientWidth);
          });
        }
        laidOut.current = true;
        if (!sync()) setVersion((v) => v + 1);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [version, keys, sync]);

  useScrollWatch(list, box, { settle, sync, reserve, scrollPos, laidOut, userAt, ownTop });

  const attach = useCallback((el: HTMLElement | null) => {
    list.current = el;
    cache.current = null;
  }, []);

  return useMemo(
    () => ({
      version,
      isRendered: (i: number) => rendered.current[i] === 1,
      height,
      attach,
      enter,
    }),
    [version, keys, height, attach, enter], // eslint-disable-line react-hooks/exhaustive-deps
  );
}

const NONE: readonly number[] = [];

interface Watch {
  settle(): void;
  sync(): boolean;
  reserve(): void;
  scrollPos(): number;
  laidOut: RefObject<boolean>;
  /** When the learner's own scroll last moved; where a scroll of ours left the view. */
  userAt: RefObject<number>;
  ownTop: RefObject<number | null>;
}

/**
 * Scrolling renders what comes near; anything that changes height keeps the item at the top of
 * the view where it is. The learner's own scroll is never touched: what the gaps could not take up
 * waits until it has come to rest.
 */
function useScrollWatch(list: RefObject<HTMLElement | null>, box: () => HTMLElement | null, { settle, sync, reserve, scrollPos, laidOut, userAt, ownTop }: Watch) {
  useEffect(() => {
    const root = list.current;
    if (!root) return;
    const target: HTMLElement | Window = box() ?? window;
    let frame = 0;
    let restTimer = 0;
    const later = () => {
      if (!frame && laidOut.current) frame = requestAnimationFrame(() => ((frame = 0), sync()));
    };
    const atRestNow = () => {
      const wait = USER_REST_MS - (performance.now() - userAt.current);
      if (wait > 0) return void (restTimer = window.setTimeout(atRestNow, wait));
      restTimer = 0;
      settle();
      later();
    };
    const userMoves = () => {
      userAt.current = performance.now();
      if (!restTimer) restTimer = window.setTimeout(atRestNow, USER_REST_MS);
    };
    // A scrolling key or the wheel starts the learner's scroll before its first scroll event.
    const onKey = (e: KeyboardEvent) => {
      if (SCROLL_KEYS.has(e.key) && !typing(e)) userMoves();
    };
    const onScroll = () => {
      const own = ownTop.current !== null && Math.abs(scrollPos() - ownTop.current) < 1;
      ownTop.current = null;
      if (!own) userMoves();
      // A scroll event can come after the list changed height above the view and before the
      // resize observer saw it: the view is set right first.
      settle();
      later();
    };
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => {
      settle();
      if (laidOut.current) sync();
    });
    resized?.observe(root);
    const b = box();
    if (b) resized?.observe(b);
    // A text done filling in gives back the place it held.
    const filled = typeof MutationObserver === "undefined" ? null : new MutationObserver(() => {
      reserve();
      later();
    });
    filled?.observe(root, { subtree: true, attributes: true, attributeFilter: ["aria-busy"] });
    target.addEventListener("scroll", onScroll, { passive: true });
    window.addEventListener("resize", later);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("wheel", userMoves, { passive: true });
    return () => {
      resized?.disconnect();
      filled?.disconnect();
      cancelAnimationFrame(frame);
      window.clearTimeout(restTimer);
      target.removeEventListener("scroll", onScroll);
      window.removeEventListener("resize", later);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("wheel", userMoves);
    };
  }, [list, box, settle, sync, reserve, scrollPos, laidOut, userAt, ownTop]);

  // The browser's own scroll anchoring would move the view a second time.
  useEffect(() => {
    const el = box() ?? document.documentElement;
    const before = el.style.overflowAnchor;
    el.style.overflowAnchor = "none";
    return () => void (el.style.overflowAnchor = before);
  }, [box]);
}

