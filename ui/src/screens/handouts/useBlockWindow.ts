// Renders the blocks of a long handout that are on screen or near it, so a handout opens as fast
// as its first screen renders and holds about as much as a few screens, whatever its length.
//
// - A block is rendered while it is within a view height above or below the view, or holds the
//   keyboard focus. Every run of other blocks is one gap as tall as they are (the height a block
//   had when it was last rendered, else an estimate from its text), so the page keeps its length
//   and the scroll bar its meaning; a gap that comes near the view (scrolling, the scroll bar
//   dragged there) renders the blocks that fall there.
// - The page never scrolls under the learner's own scroll. When anything above the view changes
//   height (blocks rendered in place of a gap, fonts and pictures arriving, a narrower window),
//   the gaps above the view take up the difference, so the view stays on the block at its top
//   and a scroll under way (keys, wheel, scroll bar) runs on as on a short page. Only what those
//   gaps cannot take (none left above) is set right by scrolling, once the learner's scroll has
//   come to rest. The browser's own scroll anchoring is off while the reader is open, so both
//   engines behave alike.
// - End goes to the end: the end can move while the blocks near it are rendered, so after End
//   the view follows it there once the scroll has come to rest.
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
import { fieldsOf, spanText, type Block } from "./document";

/** Blocks within this distance of the view (in view heights) are rendered; rendered blocks stay
 *  until they are further away than KEEP (so a block at the edge does not come and go). */
const NEAR = 1;
const KEEP = 1.5;
/** A jump renders the target with about this much of the page above and below it (view heights). */
const AROUND = { before: 1, after: 1.5, maxBlocks: 200 };
/** A smooth scroll has come to rest after this long without a scroll event (or at the cap). */
const REST_MS = 150;
const REST_CAP_MS = 2000;
/** A smooth scroll that has not moved the page yet is given this long to begin. */
const REST_UNMOVED_MS = 600;
/** The learner's own scroll (keys, wheel, scroll bar) is under way until this long after its last
 *  step; a busy machine may paint a keyboard scroll's frames well apart. */
const USER_REST_MS = 250;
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

/** The blocks rendered before the first layout: from the start block on, about a screen's worth. */
export function firstWindow(count: number, start: number, height: (i: number) => number, view: number): number[] {
  const out: number[] = [];
  let sum = 0;
  for (let i = Math.max(0, Math.min(start, count - 1)); i < count && sum < view * 1.2 && out.length < 120; i++) {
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
  const pinned = useRef<number[]>([]);
  // The block the focus is being handed to from a stand-in (rendered, not yet focused).
  const entering = useRef(-1);
  const reveals = useRef(new Map<string, boolean>());
  // The block at the top of the view and its place on the page, as the user last saw it.
  const anchor = useRef<Anchor | null>(null);
  const pendingScroll = useRef<{ index: number; where: ScrollLogicalPosition; behavior: ScrollBehavior } | null>(null);
  // A smooth jump of ours is on its way (nothing changes until it is at rest).
  const resting = useRef(true);
  const restGen = useRef(0);
  // When the learner's own scroll last moved the page; where our own last scroll left it.
  const userAt = useRef(-Infinity);
  const ownY = useRef<number | null>(null);
  // The learner pressed End, and has done nothing since.
  const endWanted = useRef(false);
  const forBlocks = useRef<Block[] | null>(null);

  const height = useCallback((i: number) => heights.current[i] ?? 0, []);

  // A new document (the first, or a newer version after synchronisation): the first screen from
  // the start block, or from the block at the top of the view.
  if (forBlocks.current !== blocks) {
    const top = forBlocks.current ? forBlocks.current[anchor.current?.index ?? -1]?.id : startId;
    const start = index.get(top ?? "") ?? 0;
    forBlocks.current = blocks;
    rendered.current = new Uint8Array(n);
    measured.current = new Uint8Array(n);
    heights.current = Float64Array.from(lengths, (l) => estimateHeight(l, metrics.current));
    pinned.current = [];
    const view = typeof window === "undefined" ? 900 : window.innerHeight || 900;
    for (const i of firstWindow(n, start, height, view)) rendered.current[i] = 1;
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

  /** The block at the top of the view (the first whose bottom is below the view's top). */
  const topAnchor = useCallback((): Anchor | null => {
    const { kids } = children();
    let lo = 0, hi = kids.length - 1, found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (kids[mid].getBoundingClientRect().bottom > 0) {
        found = mid;
        hi = mid - 1;
      } else lo = mid + 1;
    }
    if (found < 0) return null;
    const kid = kids[found];
    const r = kid.getBoundingClientRect();
    if (kid.dataset.gap === undefined) return { index: Number(kid.dataset.i), at: r.top + window.scrollY };
    let y = r.top;
    for (let i = Number(kid.dataset.gap), end = Number(kid.dataset.end); i < end; i++) {
      const h = height(i);
      if (y + h > 0 || i === end - 1) return { index: i, at: y + window.scrollY };
      y += h;
    }
    return null;
  }, [children, height]);
  const record = useCallback(() => void (anchor.current = topAnchor()), [topAnchor]);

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

  /** After anything may have changed height: the block at the top of the view back where it was
   *  (by the gaps above it; by scrolling only at rest), at rest after End the view at the end,
   *  then the new place taken. */
  const settle = useCallback(() => {
    const a = anchor.current;
    const now = a ? pageTop(a.index) : null;
    const left = a && now !== null && Math.abs(now - a.at) >= 0.5 ? absorbAbove(a.index, now - a.at) : 0;
    if (atRest()) {
      const se = document.scrollingElement ?? document.documentElement;
      const end = se.scrollHeight - se.clientHeight;
      if (endWanted.current) {
        if (window.scrollY < end - 1) ownScroll(() => window.scrollTo(0, end));
      } else if (Math.abs(left) >= 1) ownScroll(() => window.scrollBy(0, left));
    }
    record();
  }, [pageTop, absorbAbove, atRest, ownScroll, record]);

  /** Renders what is near the view, pinned or focused; answers whether anything changed. */
  const sync = useCallback((): boolean => {
    const root = doc.current;
    if (!root || !resting.current) return false;
    const view = window.innerHeight;
    const lo = -NEAR * view, hi = view + NEAR * view;
    const next = new Uint8Array(n);
    for (const kid of children().kids) {
      const r = kid.getBoundingClientRect();
      if (kid.dataset.gap === undefined) {
        const i = Number(kid.dataset.i);
        if (r.bottom > -KEEP * view && r.top < view + KEEP * view) next[i] = 1;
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
        if (y + h > lo) next[i] = 1;
        y += h;
      }
    }
    for (const i of pinned.current) if (i >= 0 && i < n) next[i] = 1;
    if (entering.current >= 0) next[entering.current] = 1;
    // The block holding the focus stays: taken out, it would drop the focus to the page.
    const focused = document.activeElement?.closest<HTMLElement>("[data-i]");
    if (focused && focused.parentElement === root) next[Number(focused.dataset.i)] = 1;
    if (next.every((v, i) => v === rendered.current[i])) return false;
    // (A change of height that the resize observer has not reported yet is set right first.)
    settle();
    rendered.current = next;
    setVersion((v) => v + 1);
    return true;
  }, [n, children, height, settle]);

  /** The target and the blocks about a view height above it (none when it goes to the top of
   * the view) and one and a half below. */
  const around = useCallback((i: number, where: ScrollLogicalPosition) => {
    const h = (j: number) => elementAt(j)?.getBoundingClientRect().height ?? height(j);
    const out = [i];
    const view = window.innerHeight;
    const before = where === "start" ? 0 : view * AROUND.before;
    let above = 0;
    for (let j = i - 1; j >= 0 && above < before && i - j <= AROUND.maxBlocks; j--) {
      out.push(j);
      above += h(j);
    }
    let below = h(i);
    for (let j = i + 1; j < n && below < view * AROUND.after && j - i <= AROUND.maxBlocks; j++) {
      out.push(j);
      below += h(j);
    }
    return out;
  }, [n, elementAt, height]);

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
      if (resting.current) settle();
      else record();
      later();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Shift" || e.key === "Control") return;
      const scrolls = !forControl(e) && SCROLL_KEYS.has(e.key);
      endWanted.current = scrolls && e.key === "End";
      if (scrolls) userMoves();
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
