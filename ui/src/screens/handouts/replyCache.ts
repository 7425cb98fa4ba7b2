// The cached screen reads that show where the learner is in a handout: the reader's own
// ("local/handout") and the continue links of the index and the book. Reads stay fresh in the
// cache for a while, and what the reader changes goes to the native side through its routes, not
// through them: these keep the cache in step, so a screen opened right after reading leads back
// to the place last read, and the reader's highlights and bookmarks keep what the learner changed
// while replies read again (after a sync run) take the place of the ones before.

import type { Query, QueryKey } from "@tanstack/react-query";
import { queryClient } from "../../frame/query";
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

/** A handout's lists that the learner changes from the reader. */
export type ListKind = "marks" | "bookmarks";
type List<K extends ListKind> = HandoutView[K];
/** A change the native side stored, as it is made to a list: made again to a list that already
 *  shows it, it leaves that list as it is. */
export type ListChange<K extends ListKind> = (list: List<K>) => List<K>;
interface Stored {
  /** Its place in the order the changes were answered. */
  at: number;
  kind: ListKind;
  change: (list: never) => unknown;
}

// A reply read before a change was answered may not show it, and the native side may answer
// them in either order. So each stored change is numbered as its answer comes, each reply's lists
// remember the count as their read was asked for, and a list is shown with the changes answered
// since made again to it: never lost, never twice.
let answered = 0;
const changes = new Map<string, Stored[]>();
const askedAt = new WeakMap<object, number>();
const asking = new WeakMap<Query, number>();
/** By handout: the count its last reply was asked at. A change is let go one reply after the first
 *  that shows it: until the reader is told of a new reply, it still shows the one before. */
const lastAsked = new Map<string, number>();
/** Moves with every change stored and every reply read. A reply equal to the one before is kept
 *  as that one, and the screen is not told of it, yet it may show a change that is no longer to
 *  be made again (the phone took off a bookmark just added). */
let version = 0;
const watchers = new Set<() => void>();
const moved = () => {
  version++;
  watchers.forEach((w) => w());
};

queryClient.getQueryCache().subscribe((event) => {
  if (event.type !== "updated" || event.query.queryKey[1] !== HANDOUT[1]) return;
  const { action, query } = event;
  // (A read started while one was on its way takes its place without a "fetch" of its own: its
  // reply then counts from the earlier start, which only makes changes again that it shows.)
  if (action.type === "fetch") asking.set(query, answered);
  if (action.type !== "success" || action.manual) return;
  const h = (action.data as { handout?: HandoutView } | undefined)?.handout;
  const at = asking.get(query);
  if (!h || at === undefined) return;
  remember(h, at);
  const before = lastAsked.get(h.id);
  if (before !== undefined) changes.set(h.id, (changes.get(h.id) ?? []).filter((c) => c.at > before));
  lastAsked.set(h.id, Math.max(before ?? at, at));
  moved();
});

function remember(h: HandoutView, at: number) {
  for (const list of [h.marks, h.bookmarks]) if (Array.isArray(list)) askedAt.set(list, at);
}

/** The native side stored a change to a handout's list: shown at once, and kept to be made again
 *  to lists of replies read before it. */
export function changeStored<K extends ListKind>(handoutId: string, kind: K, change: ListChange<K>): void {
  changes.set(handoutId, [...(changes.get(handoutId) ?? []), { at: ++answered, kind, change }]);
  moved();
}

/** A reply's list with the stored changes it may not show made to it (the list itself when none;
 *  a list not known here, read before any change, takes them all). */
export function listWithChanges<K extends ListKind>(handoutId: string, kind: K, list: List<K>): List<K> {
  const from = askedAt.get(list) ?? -Infinity;
  return (changes.get(handoutId) ?? []).reduce((l, c) => (c.kind === kind && c.at > from ? (c.change as ListChange<K>)(l) : l), list);
}

/** For `useSyncExternalStore`: what the lists are made from has moved. */
export const watchLists = (watcher: () => void) => {
  watchers.add(watcher);
  return () => void watchers.delete(watcher);
};
export const listsVersion = () => version;

/** What the reader leaves behind as it closes. */
export interface ReaderState {
  /** The place last read (none: the one read before stays). */
  lastBlockId: string | null;
  completed: boolean;
}

/** The reader closes: its cached reply takes what the learner changed in it (the place last read,
 *  the read state, highlights and bookmarks), so the handout opened again from the cache shows
 *  them and, unless it is read, opens at that place. */
export function keepReaderState(handoutId: string, state: ReaderState): void {
  patch<{ handout?: HandoutView }>(HANDOUT, (d) => {
    const h = d.handout;
    if (!h || h.id !== handoutId) return null;
    const lastBlockId = state.lastBlockId ?? h.reading?.lastBlockId ?? null;
    const marks = listWithChanges(h.id, "marks", h.marks);
    const bookmarks = listWithChanges(h.id, "bookmarks", h.bookmarks);
    return { ...d, handout: { ...h, reading: { ...h.reading, completed: state.completed, lastBlockId }, marks, bookmarks } };
  });
  // Every change answered so far is in the lists kept; one still on its way is made to them later.
  for (const [, d] of queryClient.getQueriesData<{ handout?: HandoutView }>({ queryKey: HANDOUT })) {
    if (d?.handout?.id === handoutId) remember(d.handout, answered);
  }
}
