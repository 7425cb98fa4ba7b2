// The highlight popover: selecting text opens it for a new highlight; clicking inside a
// highlight opens it for that highlight. Scrolling or Escape closes it. A keyboard reaches it
// with Tab (or Shift+Tab) while it is open, and moves between its buttons with the arrow keys.

import { useEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import { tabDirection } from "../../components/focus";
import type { HandoutDoc, PlacedHighlight, Sel } from "./document";
import { selectionRange, textPosition } from "./selection";

export type Popover = { kind: "new"; sel: Sel; x: number; y: number } | { kind: "mark"; id: string; x: number; y: number };

/** The popover's buttons a key may move to. */
export const popoverButtons = (box: HTMLElement | null) => [...(box?.querySelectorAll<HTMLButtonElement>("button:not([disabled])") ?? [])];

/** `returnFocus` puts the focus back where the learner was, once the popover that had it closes. */
export function useSelectionPopover(container: RefObject<HTMLElement | null>, doc: HandoutDoc, placed: PlacedHighlight[], returnFocus: () => void) {
  const [popover, setPopover] = useState<Popover | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const back = useRef(returnFocus);
  back.current = returnFocus;

  const onSelect = () => {
    window.setTimeout(() => {
      const selection = window.getSelection();
      if (!selection || selection.rangeCount === 0 || !container.current) return setPopover(null);
      const range = selection.getRangeAt(0);
      if (!container.current.contains(range.commonAncestorContainer)) return;
      if (range.collapsed) {
        const pos = textPosition(range.startContainer, range.startOffset, false);
        const hit = pos && placed.find((p) => p.sel && p.sel.blockId === pos.blockId && p.sel.path === pos.path && p.sel.start <= pos.offset && pos.offset < p.sel.end);
        if (!hit) return setPopover(null);
        const rect = (range.startContainer.parentElement ?? container.current).getBoundingClientRect();
        return setPopover({ kind: "mark", id: hit.mark.id, x: rect.left + rect.width / 2, y: rect.top });
      }
      const sel = selectionRange(doc, range);
      if (!sel) return setPopover(null);
      const rect = range.getBoundingClientRect();
      setPopover({ kind: "new", sel, x: rect.left + rect.width / 2, y: rect.top });
    }, 0);
  };
  const open = !!popover;
  useEffect(() => {
    const close = () => setPopover(null);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        // Closed from inside, the focus goes back to the text it was about.
        const inside = !!box.current?.contains(document.activeElement);
        flushSync(close);
        if (inside) back.current();
        return;
      }
      // Tab goes into the open popover before anywhere else: moving on through the page would
      // scroll it and so close the popover.
      const way = tabDirection(e);
      if (!way || !box.current || box.current.contains(document.activeElement)) return;
      const buttons = popoverButtons(box.current);
      if (buttons.length === 0) return;
      e.preventDefault();
      (way === "back" ? buttons[buttons.length - 1] : buttons[0]).focus({ preventScroll: true });
    };
    window.addEventListener("scroll", close, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [container, open]);

  return { popover, setPopover, onSelect, box };
}
