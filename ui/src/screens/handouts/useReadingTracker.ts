// Where the reader is: the top visible block, or the block being read aloud while the learner
// listens, saved as the reading position now and then (and when the page hides or the reader
// closes), and the reading activity that counts as study time.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { inShell } from "../../frame/bridge";
import { callRoute } from "../../frame/route";
import { notePlaceRead, readingStored } from "./replyCache";
import type { HandoutView } from "./types";
import type { BlockWindow } from "./useBlockWindow";

const SAVE_EVERY_MS = 10_000;

/** Where the reader opens: the block asked for, else the saved position of an unfinished handout. */
export const startOf = (handout: HandoutView, startBlock: string | null) =>
  startBlock ?? (handout.reading && !handout.reading.completed ? handout.reading.lastBlockId : null);

/** The narration as the reader last showed it: whether it plays, the block being read aloud (one
 * of the document's) and whether the view follows it. */
export interface NarrationPlace {
  playing: boolean;
  liveBlock: string | null;
  following: boolean;
}

/** Tracks the top visible block and saves the reading position now and then. */
export function useReadingTracker(
  container: RefObject<HTMLDivElement | null>,
  handout: HandoutView,
  startBlock: string | null,
  view: BlockWindow,
  narration: RefObject<NarrationPlace | null>,
) {
  const [top, setTop] = useState<string | null>(null);
  const topRef = useRef<string | null>(null);
  const saved = useRef<string | null>(null);
  // Where the learner is: while the narration plays and the view follows it, or nobody can see
  // the page, the block being read aloud; otherwise the block at the top of the view.
  const position = useCallback(() => {
    const n = narration.current;
    if (n?.playing && n.liveBlock && (n.following || document.visibilityState === "hidden")) return n.liveBlock;
    return topRef.current;
  }, [narration]);
  const save = useCallback(
    (block: string | null) => {
      if (!block || block === saved.current) return;
      saved.current = block;
      notePlaceRead(handout.id, block);
      void callRoute("/api/vexa/handout-reading", { handoutId: handout.id, lastBlockId: block }).then((r) => r.ok && readingStored());
    },
    [handout.id],
  );
  // The start block at the top of the view before the first paint. Fonts and pictures that arrive
  // later change the heights above it: the document keeps the block at the top of the view where
  // it is until the user scrolls.
  useLayoutEffect(() => {
    const start = startOf(handout, startBlock);
    if (start && start !== handout.doc.blocks[0]?.id) view.scrollToBlock(start, "start");
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const observer = useRef<IntersectionObserver | null>(null);
  const visible = useRef(new Set<string>());
  const order = useMemo(() => new Map(handout.doc.blocks.map((b, i) => [b.id, i])), [handout.doc.blocks]);
  useEffect(() => {
    const root = container.current;
    if (!root) return;
    const visibleNow = visible.current;
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const id = (e.target as HTMLElement).dataset.block ?? "";
          const enough = e.isIntersecting && (e.intersectionRatio >= 0.6 || e.intersectionRect.height >= window.innerHeight / 2);
          if (enough) visibleNow.add(id);
          else visibleNow.delete(id);
        }
        const first = [...visibleNow].sort((a, b) => (order.get(a) ?? 0) - (order.get(b) ?? 0))[0];
        if (first && first !== topRef.current) {
          topRef.current = first;
          setTop(first);
        }
      },
      { threshold: [0, 0.1, 0.25, 0.5, 0.6, 0.75, 1] },
    );
    observer.current = io;
    const flush = () => save(position());
    const timer = window.setInterval(flush, SAVE_EVERY_MS);
    const onHide = () => document.visibilityState === "hidden" && flush();
    document.addEventListener("visibilitychange", onHide);
    window.addEventListener("pagehide", flush);
    return () => {
      io.disconnect();
      observer.current = null;
      observed.current.clear();
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", onHide);
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, [handout, save, position, container, order]);
  // Every rendered block but page rules is observed (a long document renders only the blocks
  // near the view); blocks that left the page are let go.
  const observed = useRef(new Set<Element>());
  useEffect(() => {
    const io = observer.current;
    if (!io) return;
    for (const el of observed.current) {
      if (el.isConnected) continue;
      io.unobserve(el);
      observed.current.delete(el);
      visible.current.delete((el as HTMLElement).dataset.block ?? "");
    }
    container.current?.querySelectorAll<HTMLElement>("[data-block]").forEach((el) => {
      const block = handout.doc.blocks[order.get(el.dataset.block) ?? -1];
      if (!block || block.type === "page" || observed.current.has(el)) return;
      io.observe(el);
      observed.current.add(el);
    });
  }, [view.version, handout, order, container]);
  return { top, flush: () => save(position()), save, position };
}

const ACTIVE_EVERY_MS = 15_000;
const ACTIVITY_EVENTS = ["pointerdown", "keydown", "wheel", "scroll"] as const;

/**
 * Tells the native side that the user is reading, so the time counts as study time: at once, then
 * on every press, key, wheel or scroll anywhere in the window and on every visibility change, but
 * only while the page is visible and at most once every 15 seconds. Failures are ignored.
 */
export function useReadingActivity() {
  useEffect(() => {
    if (!inShell()) return;
    let last = -Infinity;
    const ping = () => {
      if (document.visibilityState !== "visible") return;
      const now = Date.now();
      if (now - last < ACTIVE_EVERY_MS) return;
      last = now;
      void callRoute("local/handout-active", {}).catch(() => {});
    };
    ping();
    const opts = { capture: true, passive: true };
    ACTIVITY_EVENTS.forEach((e) => window.addEventListener(e, ping, opts));
    document.addEventListener("visibilitychange", ping);
    return () => {
      ACTIVITY_EVENTS.forEach((e) => window.removeEventListener(e, ping, opts));
      document.removeEventListener("visibilitychange", ping);
    };
  }, []);
}
