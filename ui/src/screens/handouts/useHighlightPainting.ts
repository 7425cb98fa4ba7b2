// The highlights of a handout painted over its text without touching the document's markup.

import { useEffect } from "react";
import type { PlacedHighlight } from "./document";
import { fieldRangeIn } from "./selection";
import type { BlockWindow } from "./useBlockWindow";

/** Paints placed highlights with the CSS custom highlight sets ho-c0..3 and ho-note (those in
 * rendered blocks; the sets are rebuilt as blocks are rendered). */
export function useHighlightPainting(view: BlockWindow, placed: PlacedHighlight[]) {
  const { version, element, rendered } = view;
  useEffect(() => {
    const registry = (CSS as unknown as { highlights?: Map<string, unknown> }).highlights;
    const HighlightCtor = (window as unknown as { Highlight?: new (...r: Range[]) => unknown }).Highlight;
    if (!registry || !HighlightCtor) return;
    const sets: Range[][] = [[], [], [], [], []];
    for (const p of placed) {
      if (!p.sel || !rendered(p.sel.blockId)) continue;
      const block = element(p.sel.blockId);
      const range = block && fieldRangeIn(block, p.sel);
      if (!range) continue;
      sets[Math.min(3, Math.max(0, p.mark.color))].push(range);
      if (p.mark.note) sets[4].push(range);
    }
    const names = ["ho-c0", "ho-c1", "ho-c2", "ho-c3", "ho-note"];
    names.forEach((n, i) => registry.set(n, new HighlightCtor(...sets[i])));
    return () => names.forEach((n) => registry.delete(n));
  }, [placed, version, element, rendered]);
}
