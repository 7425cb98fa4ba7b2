// The toolbar over a selection or a highlight: the colours, a note, "Play from here" when the
// handout has an episode, a report of the selected text, and removing a highlight.

import type { KeyboardEvent, RefObject } from "react";
import { rovingStep, type RovingStep } from "../../components/focus";
import { HIGHLIGHT_COLOURS, type Sel } from "./document";
import { AUDIO_CONTROLS_ATTR } from "./episode/useReaderEpisode";
import type { Highlights } from "./useReaderMarks";
import { popoverButtons, type Popover } from "./useSelectionPopover";
import s from "./handouts.module.css";

export type NoteTarget = { sel?: Sel; id?: string; color: number; text: string };

interface PopoverProps {
  popover: Popover;
  box: RefObject<HTMLDivElement | null>;
  close: () => void;
  highlights: Highlights;
  busy: boolean;
  hasAudio: boolean;
  onNote: (note: NoteTarget) => void;
  onReport: (sel: Sel) => void;
  playFromBlock: (blockId: string) => void;
  /** After an action that closed the popover: the highlight it made or changed (null for none),
   *  where the focus goes when the popover had it. */
  onDone: (markId: string | null) => void;
}

// The arrow keys move between the toolbar's buttons (round the ends), Home and End to the first
// and the last.
const TOOLBAR_KEYS: Record<string, RovingStep> = { ArrowRight: "next", ArrowDown: "next", ArrowLeft: "prev", ArrowUp: "prev", Home: "first", End: "last" };

function toolbarKeys(e: KeyboardEvent<HTMLDivElement>) {
  const to = TOOLBAR_KEYS[e.key];
  if (!to) return;
  e.preventDefault();
  rovingStep(popoverButtons(e.currentTarget), to, { preventScroll: true });
}

export function HighlightPopover({ popover, box, close, highlights, busy, hasAudio, onNote, onReport, playFromBlock, onDone }: PopoverProps) {
  const { marks, placed, addHighlight, editHighlight } = highlights;
  const popoverMark = popover.kind === "mark" ? marks.find((m) => m.id === popover.id) : undefined;
  return (
    <div ref={box} role="toolbar" aria-label={popover.kind === "new" ? "Highlight" : "Edit highlight"} className={s.popover} {...{ [AUDIO_CONTROLS_ATTR]: "" }}
      style={{ left: Math.min(Math.max(popover.x, 150), window.innerWidth - 150), top: Math.max(popover.y - 8, 8) }}
      onMouseUp={(e) => e.stopPropagation()} onKeyDown={toolbarKeys}
      // Tab out of the toolbar, to a control elsewhere, leaves the selection for that control.
      onBlur={(e) => e.relatedTarget && !e.currentTarget.contains(e.relatedTarget as Node) && close()}>
      {HIGHLIGHT_COLOURS.map((c, i) => (
        <button key={c.name} type="button" className={s.swatch} aria-label={c.name} title={c.name} disabled={busy}
          aria-pressed={popover.kind === "mark" ? popoverMark?.color === i : undefined} style={{ background: `rgb(${c.rgb})` }}
          onClick={() => {
            const p = popover;
            close();
            if (p.kind === "new") void addHighlight(p.sel, i, null).then(onDone);
            else void editHighlight(p.id, { op: "color", color: i }, (h) => ({ ...h, color: i })).then((ok) => onDone(ok ? p.id : null));
          }} />
      ))}
      <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => {
        const p = popover;
        close();
        if (p.kind === "new") onNote({ sel: p.sel, color: 0, text: "" });
        else if (popoverMark) onNote({ id: popoverMark.id, color: popoverMark.color, text: popoverMark.note ?? "" });
      }}>{popoverMark?.note ? "Edit note" : "Note"}</button>
      {hasAudio && (popover.kind === "new" || popoverMark) && (
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => {
          const blockId = popover.kind === "new" ? popover.sel.blockId
            : placed.find((x) => x.mark.id === popoverMark!.id)?.sel?.blockId ?? popoverMark!.blockId;
          close();
          window.getSelection()?.removeAllRanges();
          playFromBlock(blockId);
          onDone(null);
        }}>Play from here</button>
      )}
      {popover.kind === "new" && (
        <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => {
          const sel = popover.sel;
          close();
          onReport(sel);
        }}>Report</button>
      )}
      {popover.kind === "mark" && (
        <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => {
          const id = popover.id;
          close();
          void editHighlight(id, { op: "delete" }, () => null).then(() => onDone(null));
        }}>Remove</button>
      )}
    </div>
  );
}
