// Records the outline of every page element marked with data-skel-page, so the next load of
// that page shows a skeleton of the page itself. Debounced, rate-limited and bounded so that
// typing or streaming text never walks the page repeatedly.

import { useEffect } from "react";
import { readStore, writeStore } from "../frame/storage";

export const SKEL_KEY = "vexa.skel.v2";
const MAX_BOXES = 600;
/** The elements a capture looks at, at most: each costs the page a computed style and a box, and
 *  a page of tiny elements that draw few boxes (a handout block of 12,000 one-letter styled spans,
 *  a formula's markup) took 50 MB and 0.3 s to walk. */
const MAX_ELEMENTS = 3000;
const DEBOUNCE_MS = 500;
const MIN_GAP_MS = 2000;

/** [kind, x, y, width, height, radius]; kind 0 bordered, 1 filled, 2 control, 3 text line. */
export type Box = [0 | 1 | 2 | 3, number, number, number, number, number];

export interface Snapshot {
  w: number;
  h: number;
  cls: string;
  boxes: Box[];
}

export function loadSnapshots(): Record<string, Snapshot> {
  const text = readStore("local", SKEL_KEY);
  if (!text) return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

const CONTROL =
  "button, input, select, textarea, img, svg, canvas, video, iframe, [role='progressbar'], .btn, .btn-ghost, .chip, .row-act, .pill, .tag, .seg, .icon-btn, .meter-track";

function transparent(color: string): boolean {
  if (!color || color === "transparent") return true;
  const m = /^rgba?\(([^)]*)\)$/.exec(color.replace(/\s+/g, ""));
  if (!m) return false;
  const parts = m[1].split(/[,/]/);
  return parts.length === 4 && Number(parts[3]) === 0;
}

interface Rect {
  l: number;
  t: number;
  r: number;
  b: number;
}

const unbounded: Rect = { l: -Infinity, t: -Infinity, r: Infinity, b: Infinity };

function clip(a: Rect, c: Rect): Rect | null {
  const r = { l: Math.max(a.l, c.l), t: Math.max(a.t, c.t), r: Math.min(a.r, c.r), b: Math.min(a.b, c.b) };
  return r.r > r.l && r.b > r.t ? r : null;
}

const toRect = (d: DOMRect): Rect => ({ l: d.left, t: d.top, r: d.right, b: d.bottom });

/** Captures the outline of one page element, or null when nothing usable was found. */
export function captureSnapshot(root: HTMLElement): Snapshot | null {
  const origin = root.getBoundingClientRect();
  const limit = origin.top + 2.5 * window.innerHeight;
  const boxes: Box[] = [];
  let aborted = false;
  let looked = 0;

  let inherited = "transparent";
  for (let el: Element | null = root; el; el = el.parentElement) {
    const bg = getComputedStyle(el).backgroundColor;
    if (!transparent(bg)) {
      inherited = bg;
      break;
    }
  }

  const add = (kind: Box[0], r: Rect, radius: number) => {
    const w = r.r - r.l;
    const h = r.b - r.t;
    if (w < 2 || h < 2 || boxes.length >= MAX_BOXES) return;
    const prev = boxes[boxes.length - 1];
    if (kind === 3 && prev && prev[0] === 3) {
      const pc = prev[2] + prev[4] / 2;
      const c = r.t - origin.top + h / 2;
      const gap = r.l - origin.left - (prev[1] + prev[3]);
      if (Math.abs(pc - c) <= 3 && gap >= -2 && gap <= 10) {
        const l = Math.min(prev[1], r.l - origin.left);
        const t = Math.min(prev[2], r.t - origin.top);
        const rr = Math.max(prev[1] + prev[3], r.r - origin.left);
        const bb = Math.max(prev[2] + prev[4], r.b - origin.top);
        boxes[boxes.length - 1] = [3, Math.round(l), Math.round(t), Math.round(rr - l), Math.round(bb - t), 0];
        return;
      }
    }
    const rad = kind === 3 ? 0 : Math.min(radius, h / 2, w / 2);
    boxes.push([kind, Math.round(r.l - origin.left), Math.round(r.t - origin.top), Math.round(w), Math.round(h), Math.round(rad)]);
  };

  const walk = (el: Element, clipRect: Rect, bgIn: string, isRoot: boolean) => {
    if (aborted || boxes.length >= MAX_BOXES || ++looked > MAX_ELEMENTS) return;
    if (el.classList.contains("sr-only")) return;
    const cs = getComputedStyle(el);
    if (cs.display === "none" || cs.visibility === "hidden" || cs.opacity === "0" || cs.position === "fixed") return;
    if (el instanceof SVGElement && el.getAttribute("aria-hidden") === "true" && !isRoot) return;
    const rect = toRect(el.getBoundingClientRect());
    if (rect.t - origin.top > 2.5 * window.innerHeight || rect.t > limit) return;
    const visible = clip(rect, clipRect);
    const radius = parseFloat(cs.borderTopLeftRadius) || 0;
    if (!isRoot) {
      if (el.matches(CONTROL)) {
        if (visible) add(2, visible, radius);
        return;
      }
      // A formula is a line of text: its markup (thousands of elements for a long one) only places
      // its symbols.
      if (el.classList.contains("katex")) {
        if (visible) add(3, visible, 0);
        return;
      }
      if (visible) {
        const bordered = parseFloat(cs.borderTopWidth) > 0 && parseFloat(cs.borderLeftWidth) > 0 && !transparent(cs.borderTopColor);
        if (bordered) add(0, visible, radius);
        else if ((!transparent(cs.backgroundColor) && cs.backgroundColor !== bgIn) || cs.backgroundImage !== "none") add(1, visible, radius);
      }
    }
    let inner = clipRect;
    if (cs.overflowX !== "visible" || cs.overflowY !== "visible") {
      if (el.scrollTop > 4 || el.scrollLeft > 4) {
        aborted = true;
        return;
      }
      inner = clip(rect, clipRect) ?? { l: 0, t: 0, r: 0, b: 0 };
    }
    const bgOut = transparent(cs.backgroundColor) ? bgIn : cs.backgroundColor;
    for (const child of Array.from(el.childNodes)) {
      if (aborted) return;
      if (child.nodeType === Node.TEXT_NODE) {
        if (!child.textContent || !child.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(child);
        for (const line of Array.from(range.getClientRects())) {
          const r = toRect(line);
          if (r.t < inner.t || r.b > inner.b + 2) continue;
          const clipped = { l: Math.max(r.l, inner.l), t: r.t, r: Math.min(r.r, inner.r), b: r.b };
          if (clipped.r > clipped.l) add(3, clipped, 0);
        }
      } else if (child instanceof Element) {
        walk(child, inner, bgOut, false);
      }
    }
  };

  walk(root, unbounded, inherited, true);
  if (aborted || boxes.length === 0) return null;
  return {
    w: Math.round(origin.width),
    h: Math.round(origin.height),
    cls: root.className && typeof root.className === "string" ? root.className : "",
    boxes,
  };
}

function recordAll(): void {
  const marked = Array.from(document.querySelectorAll<HTMLElement>("[data-skel-page]"));
  if (marked.length === 0) return;
  const all = loadSnapshots();
  let changed = false;
  for (const el of marked) {
    const key = el.getAttribute("data-skel-page");
    if (!key) continue;
    const snap = captureSnapshot(el);
    if (snap) {
      all[key] = snap;
      changed = true;
    }
  }
  if (changed) writeStore("local", SKEL_KEY, JSON.stringify(all));
}

/** Mounted once beside the router. */
export function SkeletonRecorder(): null {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let last = 0;
    const schedule = (delay = DEBOUNCE_MS) => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(check, delay);
    };
    const check = () => {
      timer = null;
      if (!document.querySelector("[data-skel-page]")) return;
      const since = Date.now() - last;
      if (since < MIN_GAP_MS) {
        timer = setTimeout(() => schedule(), MIN_GAP_MS - since);
        return;
      }
      if (document.visibilityState !== "visible" || window.scrollY > 4 || window.scrollX > 4) return;
      last = Date.now();
      try {
        recordAll();
      } catch {
        /* recording is best effort */
      }
    };
    const observer = new MutationObserver(() => schedule());
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    const onResize = () => schedule();
    window.addEventListener("resize", onResize);
    schedule();
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", onResize);
      if (timer) clearTimeout(timer);
    };
  }, []);
  return null;
}
