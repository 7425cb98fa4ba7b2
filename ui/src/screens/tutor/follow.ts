// Keeping the end of the tutor's thread in view: while the reader is near the bottom, whatever
// arrives (a streamed reply, the thread read again, pictures and formulas laid out late) keeps the
// end in sight; scrolling up stops that until the reader comes back down (End goes to the end
// wherever the turns rendered near it put it), jumps to the latest or sends a message.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { tabDirection } from "../../components/focus";
import { typingTarget } from "../../components/question/runner";

/** How near the bottom (pixels) the reader still counts as at the end. */
export const FOLLOW_SLACK_PX = 80;
/** How long after a wheel turn, a scrolling key or a touch a scroll is still the reader's (ms). */
const READER_SCROLL_MS = 1000;
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

export interface ScrollPlace {
  top: number;
  height: number;
  client: number;
}

/**
 * Whether the thread follows its end after a scroll. Back within the slack of the end it follows
 * again. While following, only the reader stops it, by moving up more than the slack from where
 * the follow last put the end (`followedTop`): a box whose content shrank or grew around a scroll
 * of its own (the browser moves the top when the content shrinks) still follows.
 */
export function followsAfterScroll(following: boolean, followedTop: number, now: ScrollPlace, byReader: boolean): boolean {
  if (now.height - now.top - now.client <= FOLLOW_SLACK_PX) return true;
  if (!following || !byReader) return following;
  return followedTop - now.top <= FOLLOW_SLACK_PX;
}

function place(el: HTMLElement): ScrollPlace {
  return { top: el.scrollTop, height: el.scrollHeight, client: el.clientHeight };
}

/** Whether a scroll now is the reader's: shortly after a wheel, a touch, a pointer on the box (its
 *  scroll bar), Tab or a scrolling key outside a text field; `forget` once the app scrolls instead. */
function useReaderScrolls(body: React.RefObject<HTMLDivElement | null>) {
  const at = useRef(-Infinity);
  const held = useRef(false);
  useEffect(() => {
    const el = body.current;
    if (!el) return;
    const mark = () => {
      at.current = performance.now();
    };
    const down = () => {
      held.current = true;
      mark();
    };
    const up = () => {
      if (held.current) mark();
      held.current = false;
    };
    // Tab too: the browser brings the control it moves to into view.
    const key = (e: KeyboardEvent) => {
      if (tabDirection(e) || (SCROLL_KEYS.has(e.key) && !typingTarget(e.target as Element | null))) mark();
    };
    el.addEventListener("wheel", mark, { passive: true });
    el.addEventListener("touchmove", mark, { passive: true });
    el.addEventListener("pointerdown", down);
    document.addEventListener("pointerup", up);
    document.addEventListener("pointercancel", up);
    document.addEventListener("keydown", key, true);
    return () => {
      el.removeEventListener("wheel", mark);
      el.removeEventListener("touchmove", mark);
      el.removeEventListener("pointerdown", down);
      document.removeEventListener("pointerup", up);
      document.removeEventListener("pointercancel", up);
      document.removeEventListener("keydown", key, true);
    };
  }, [body]);
  const recent = useCallback(() => held.current || performance.now() - at.current < READER_SCROLL_MS, []);
  const forget = useCallback(() => {
    at.current = -Infinity;
  }, []);
  return { recent, forget };
}

/**
 * The thread's scrolling box (`body`) and its content (`track`, whose growth is watched):
 * `following`, the scroll handler, `jump` ("Jump to latest": smoothly to the end, following
 * again) and `resume` (a message sent: straight to the end, following again).
 */
export function useFollowEnd() {
  const [following, setFollowingState] = useState(true);
  const body = useRef<HTMLDivElement>(null);
  const track = useRef<HTMLDivElement>(null);
  const followingNow = useRef(true);
  const followedTop = useRef(0);
  // End was pressed in the thread and nothing else since: the end, wherever it turns out to be
  // once the turns near it are rendered (their heights were only expected).
  const endWanted = useRef(false);
  const reader = useReaderScrolls(body);

  const setFollowing = useCallback((on: boolean) => {
    followingNow.current = on;
    setFollowingState(on);
  }, []);
  const toEnd = useCallback(() => {
    const el = body.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    followedTop.current = el.scrollTop;
  }, []);

  useLayoutEffect(() => {
    const el = body.current;
    if (!el) return;
    toEnd();
    if (typeof ResizeObserver === "undefined") return;
    // The box (the composer grew, the window changed) or its content changed size.
    const watch = new ResizeObserver(() => {
      if (followingNow.current || endWanted.current) toEnd();
    });
    watch.observe(el);
    if (track.current) watch.observe(track.current);
    return () => watch.disconnect();
  }, [toEnd]);

  const onScroll = useCallback(() => {
    const el = body.current;
    if (!el) return;
    const now = place(el);
    const next = followsAfterScroll(followingNow.current, followedTop.current, now, reader.recent());
    // Back near the end: the reader's moves count from the end again.
    if (next && !followingNow.current) followedTop.current = now.height - now.client;
    if (next) endWanted.current = false;
    if (next !== followingNow.current) setFollowing(next);
  }, [setFollowing, reader]);

  useEffect(() => {
    const el = body.current;
    if (!el) return;
    const key = (e: KeyboardEvent) => {
      const t = e.target as Element | null;
      if (typingTarget(t) || !(t === document.body || (t && el.contains(t)))) return;
      if (e.key === "End") endWanted.current = true;
      else if (SCROLL_KEYS.has(e.key)) endWanted.current = false;
    };
    const other = () => void (endWanted.current = false);
    document.addEventListener("keydown", key, true);
    el.addEventListener("wheel", other, { passive: true });
    el.addEventListener("pointerdown", other);
    return () => {
      document.removeEventListener("keydown", key, true);
      el.removeEventListener("wheel", other);
      el.removeEventListener("pointerdown", other);
    };
  }, []);

  const jump = useCallback(() => {
    const el = body.current;
    setFollowing(true);
    if (!el) return;
    // The smooth way down is the app's scroll, not the reader's.
    reader.forget();
    followedTop.current = el.scrollHeight - el.clientHeight;
    const reduce = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    el.scrollTo({ top: el.scrollHeight, behavior: reduce ? "auto" : "smooth" });
  }, [setFollowing, reader]);

  const resume = useCallback(() => {
    setFollowing(true);
    toEnd();
  }, [setFollowing, toEnd]);

  /** Whether it follows the end now (also between renders). */
  const isFollowing = useCallback(() => followingNow.current, []);

  return { body, track, following, isFollowing, onScroll, jump, resume };
}

export type FollowEnd = ReturnType<typeof useFollowEnd>;
