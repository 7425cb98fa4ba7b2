// The reader's side column: the episode panel when the handout has one, then the page bookmarks
// with their labels, the highlights found in the text and those from an earlier version. With a
// loaded episode the panel takes the column's room: one list at a time, chosen by two chips.

import { useEffect, useState, type ReactNode } from "react";
import { HIGHLIGHT_COLOURS, OBJECT_REPLACEMENT, pageLabel, type PlacedHighlight } from "./document";
import type { HandoutView } from "./types";
import type { Bookmarks, Highlights } from "./useReaderMarks";
import s from "./handouts.module.css";

/** Highlights listed beside the first screen; the others a frame later. */
const FIRST_LISTED = 40;

export const quoteText = (t: string) => t.replaceAll(OBJECT_REPLACEMENT, "[formula]");

interface SideProps {
  handout: HandoutView;
  starts: string[];
  highlights: Highlights;
  bookmarks: Bookmarks;
  busy: boolean;
  /** The episode panel, when it takes the column's room. */
  panel: ReactNode;
  /** One list at a time (the panel is loaded and playable). */
  chips: boolean;
  fullPanel: boolean;
  scrollTo: (blockId: string, where: ScrollLogicalPosition) => void;
  onLabel: (id: string, text: string) => void;
}

export function ReaderSide({ handout, starts, highlights, bookmarks, busy, panel, chips, fullPanel, scrollTo, onLabel }: SideProps) {
  const doc = handout.doc;
  const { placed, editHighlight } = highlights;
  const { groups, removeGroup } = bookmarks;
  const [sideList, setSideList] = useState<"bookmarks" | "highlights">("highlights");
  const listed = useListedHighlights();
  const found = placed.filter((p) => p.sel);
  const detached = placed.filter((p) => !p.sel);
  const showBookmarks = (groups.length > 0 || chips) && (!chips || sideList === "bookmarks");
  const showHighlights = !chips || sideList === "highlights";

  return (
    <aside className={s.side} aria-label={fullPanel ? "Listen, bookmarks and highlights" : "Your bookmarks and highlights"}>
      {panel}
      {chips && (
        <div className={s.chips}>
          <button type="button" className="chip" aria-pressed={sideList === "bookmarks"} onClick={() => setSideList("bookmarks")}>Bookmarks · {groups.length}</button>
          <button type="button" className="chip" aria-pressed={sideList === "highlights"} onClick={() => setSideList("highlights")}>Highlights · {placed.length}</button>
        </div>
      )}
      {showBookmarks && (chips && groups.length === 0 ? (
        <p className={s.muted}>No bookmarks in this handout yet.</p>
      ) : (
        <section>
          <div className="kicker">BOOKMARKS · {groups.length}</div>
          <ul className={s.sideList}>
            {groups.map((g) => {
              const current = pageLabel(doc, starts, g.pageStart);
              return (
                <li key={g.pageStart}>
                  <button type="button" className={s.sideItem} onClick={() => scrollTo(g.pageStart, "start")}>
                    {g.mark.label ?? current ?? g.mark.heading ?? "Bookmarked page"}
                    {g.mark.label && <span className={s.sub}>{current ?? g.mark.heading}</span>}
                  </button>
                  <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => onLabel(g.mark.id, g.mark.label ?? "")}>
                    {g.mark.label ? "Edit label" : "Add label"}
                  </button>
                  <button type="button" className="btn btn-ghost btn-sm" onClick={() => void removeGroup(g.all.map((b) => b.id))}>Remove bookmark</button>
                </li>
              );
            })}
          </ul>
        </section>
      ))}
      {showHighlights && <section>
        <div className="kicker">YOUR HIGHLIGHTS · {found.length}</div>
        {found.length === 0 ? (
          <p className={s.muted}>Select text to highlight it or add a note. Highlights sync with the VEXA app on your phone.</p>
        ) : (
          <ul className={s.sideList}>
            {listed(found).map((p) => (
              <li key={p.mark.id}>
                <button type="button" className={s.sideItem} data-mark={p.mark.id} onClick={() => scrollTo(p.sel!.blockId, "center")}>
                  <span className={s.quoteTint} style={{ background: `rgb(${HIGHLIGHT_COLOURS[p.mark.color]?.rgb ?? HIGHLIGHT_COLOURS[0].rgb} / var(--highlight-alpha))` }}>{quoteText(p.mark.anchor.quote)}</span>
                  {p.mark.note && <span className={s.sub}>{p.mark.note}</span>}
                  {p.updated && <span className={s.badge}>Updated text</span>}
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>}
      {showHighlights && detached.length > 0 && (
        <section>
          <div className="kicker">FROM AN EARLIER VERSION · {detached.length}</div>
          <p className={s.muted}>The text these were on was changed or removed.</p>
          <ul className={s.sideList}>
            {listed(detached).map((p) => (
              <li key={p.mark.id}>
                <span>{quoteText(p.mark.anchor.quote)}</span>
                {p.mark.note && <span className={s.sub}>{p.mark.note}</span>}
                <button type="button" className="btn btn-ghost btn-sm" onClick={() => void editHighlight(p.mark.id, { op: "delete" }, () => null)}>Delete</button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </aside>
  );
}

/** A long list of highlights: the first screen carries its head, the rest follows once painted. */
function useListedHighlights() {
  const [fullLists, setFullLists] = useState(false);
  useEffect(() => {
    let timer = 0;
    const frame = requestAnimationFrame(() => (timer = window.setTimeout(() => setFullLists(true))));
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, []);
  return (list: PlacedHighlight[]) => (fullLists ? list : list.slice(0, FIRST_LISTED));
}
