// The highlight popover: selecting text opens it for a new highlight; clicking inside a
// highlight opens it for that highlight. Scrolling or Escape closes it.

import { useEffect, useState, type RefObject } from "react";
import type { HandoutDoc, PlacedHighlight, Sel } from "./document";
import { selectionRange, textPosition } from "./selection";

export type Popover = { kind: "new"; sel: Sel; x: number; y: number } | { kind: "mark"; id: string; x: number; y: number };

export function useSelectionPopover(container: RefObject<HTMLElement | null>, doc: HandoutDoc, placed: PlacedHighlight[]) {
  const [popover, setPopover] = useState<Popover | null>(null);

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
  useEffect(() => {
    const close = () => setPopover(null);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    window.addEventListener("scroll", close, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  return { popover, setPopover, onSelect };
}
