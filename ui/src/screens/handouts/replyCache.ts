// The cached screen reads that show where the learner is in a handout: the reader's own
// ("local/handout") and the continue links of the index and the book. Reads stay fresh in the
// cache for a while, and what the reader changes goes to the native side through its routes, not
// through them: these keep the cache in step, so a screen opened right after reading leads back
// to the place last read.

import type { QueryKey } from "@tanstack/react-query";
import { queryClient } from "../../frame/query";
import type { Bookmark, Highlight } from "./document";
import type { HandoutView } from "./types";

const HANDOUT: QueryKey = ["local", "local/handout"];
const INDEX: QueryKey = ["local", "local/handouts"];
const BOOK: QueryKey = ["local", "local/handouts/book"];

type Stop = { id?: unknown; lastBlockId?: unknown } | null | undefined;
interface IndexShape {
  resume?: Stop;
  subjects?: { next?: Stop }[];
}
interface BookShape {
  book?: { resume?: Stop };
}

/** Replaces each cached reply under `key` that `change` changes (answering a new reply); the
 *  others are left as they are. */
function patch<T>(key: QueryKey, change: (data: T) => T | null) {
  for (const [k, data] of queryClient.getQueriesData<T>({ queryKey: key })) {
    const next = data === undefined ? null : change(data);
    if (!next) continue;
    // (A reply that was to be read again, after a sync run, still is.)
    const stale = queryClient.getQueryState(k)?.isInvalidated;
    queryClient.setQueryData(k, next);
    if (stale) void queryClient.invalidateQueries({ queryKey: k, exact: true, refetchType: "none" });
  }
}

const leadsTo = (stop: Stop, id: string): stop is { id: string; lastBlockId?: unknown } => !!stop && stop.id === id;

/** A new place read in a handout: the cached index's and book's continue links to it lead there at
 *  once, and both screens read afresh when next shown (which handout comes next may change). */
export function notePlaceRead(handoutId: string, block: string): void {
  patch<IndexShape>(INDEX, (d) => {
    const subjects = d.subjects?.map((s) => (leadsTo(s.next, handoutId) ? { ...s, next: { ...s.next, lastBlockId: block } } : s));
    if (!leadsTo(d.resume, handoutId) && !subjects?.some((s, i) => s !== d.subjects![i])) return null;
    return { ...d, resume: leadsTo(d.resume, handoutId) ? { ...d.resume, lastBlockId: block } : d.resume, subjects };
  });
  patch<BookShape>(BOOK, (d) => (d.book && leadsTo(d.book.resume, handoutId) ? { ...d, book: { ...d.book, resume: { ...d.book.resume, lastBlockId: block } } } : null));
  void queryClient.invalidateQueries({ queryKey: INDEX, refetchType: "none" });
  void queryClient.invalidateQueries({ queryKey: BOOK, refetchType: "none" });
}

/** The native side has stored a place or a read state: an index or book on screen reads again. */
export function readingStored(): void {
  void queryClient.invalidateQueries({ queryKey: INDEX });
  void queryClient.invalidateQueries({ queryKey: BOOK });
}

/** What the reader leaves behind as it closes. */
export interface ReaderState {
  /** The place last read (none: the one read before stays). */
  lastBlockId: string | null;
  completed: boolean;
  marks: Highlight[];
  bookmarks: Bookmark[];
}

/** The reader closes: its cached reply takes what the learner changed in it (the place last read,
 *  the read state, highlights and bookmarks), so the handout opened again from the cache shows
 *  them and, unless it is read, opens at that place. */
export function keepReaderState(handoutId: string, state: ReaderState): void {
  patch<{ handout?: HandoutView }>(HANDOUT, (d) => {
    const h = d.handout;
    if (!h || h.id !== handoutId) return null;
    const lastBlockId = state.lastBlockId ?? h.reading?.lastBlockId ?? null;
    return { ...d, handout: { ...h, reading: { ...h.reading, completed: state.completed, lastBlockId }, marks: state.marks, bookmarks: state.bookmarks } };
  });
}
