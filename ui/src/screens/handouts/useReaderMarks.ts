// What the learner keeps on a handout, each changed through its route and then on screen: the
// read state, highlights with their notes, page bookmarks with their labels, and reports of a
// problem on a page or in a passage. Highlights, bookmarks and reports share one busy flag: one
// change at a time.

import { useMemo, useState, useSyncExternalStore } from "react";
import { useToast } from "../../components/toast";
import { callRoute, errorText } from "../../frame/route";
import {
  groupBookmarks, makeAnchor, pageLabel, pageOf, placeHighlights, type Anchor, type Block, type Bookmark, type Highlight, type Sel,
} from "./document";
import { changeStored, listsVersion, listWithChanges, readingStored, watchLists, type ListKind } from "./replyCache";
import type { HandoutView } from "./types";

export type ReportTarget = { target: "page"; blockId: string; label: string | null } | { target: "text"; sel: Sel; quote: string; anchor: Anchor };

const blockOf = (handout: HandoutView, id: string): Block | undefined => handout.doc.blocks.find((b) => b.id === id);

/** Read or not: changed at once, put back when the change fails. */
export function useReadState(handout: HandoutView, top: string | null) {
  const toast = useToast();
  const [read, setRead] = useState(!!handout.reading?.completed);
  const [readBusy, setReadBusy] = useState(false);
  const setReadState = async (next: boolean, withToast: boolean) => {
    if (readBusy) return;
    setReadBusy(true);
    setRead(next);
    const body: Record<string, unknown> = { handoutId: handout.id, read: next };
    if (next && top) body.lastBlockId = top;
    const result = await callRoute("/api/vexa/handout-mark", body);
    setReadBusy(false);
    if (!result.ok) {
      setRead(!next);
      return toast(errorText(result.error), "bad");
    }
    readingStored();
    if (withToast) toast(next ? "Marked as read" : "Marked as unread");
  };
  return { read, setRead, readBusy, setReadState };
}

/** One of the learner's lists on the handout: the reply's (a reply read again takes the place of
 *  the one before), with the changes stored since it was read. */
function useStoredList<K extends ListKind>(handout: HandoutView, kind: K): HandoutView[K] {
  const list = handout[kind];
  const version = useSyncExternalStore(watchLists, listsVersion);
  return useMemo(() => listWithChanges(handout.id, kind, list), [handout.id, kind, list, version]); // eslint-disable-line react-hooks/exhaustive-deps
}

export function useHighlights(handout: HandoutView, setBusy: (busy: boolean) => void) {
  const toast = useToast();
  const doc = handout.doc;
  const marks = useStoredList(handout, "marks");
  const placed = useMemo(() => placeHighlights(doc, marks), [doc, marks]);

  const markFailure = (error: string) => toast(error === "too_many" ? "This handout already has a lot of highlights." : errorText(error), "bad");

  /** The new highlight's id, or null when it was not added. */
  const addHighlight = async (sel: Sel, color: number, note: string | null): Promise<string | null> => {
    const block = blockOf(handout, sel.blockId);
    const anchor = block ? makeAnchor(block, sel.path, sel.start, sel.end) : null;
    if (!anchor) return null;
    setBusy(true);
    const result = await callRoute<{ id: string }>("/api/vexa/handout-marks", { op: "add", handoutId: handout.id, blockId: sel.blockId, path: sel.path, start: sel.start, end: sel.end, color, note });
    setBusy(false);
    if (!result.ok) return markFailure(result.error), null;
    window.getSelection()?.removeAllRanges();
    const added: Highlight = { id: result.data.id, blockId: sel.blockId, anchor, color, note: note?.trim() || null, createdAt: Date.now() };
    changeStored(handout.id, "marks", (m) => (m.some((h) => h.id === added.id) ? m : [...m, added]));
    return result.data.id;
  };

  const editHighlight = async (id: string, body: Record<string, unknown>, change: (h: Highlight) => Highlight | null) => {
    setBusy(true);
    const result = await callRoute("/api/vexa/handout-marks", { ...body, id });
    setBusy(false);
    if (!result.ok) return markFailure(result.error), false;
    changeStored(handout.id, "marks", (m) => m.flatMap((h) => (h.id === id ? (change(h) ? [change(h)!] : []) : [h])));
    return true;
  };

  return { marks, placed, addHighlight, editHighlight };
}

export type Highlights = ReturnType<typeof useHighlights>;

/** Page bookmarks, grouped by page; `currentPage` is the page being read. */
export function useBookmarks(handout: HandoutView, starts: string[], currentPage: string | null, busy: boolean, setBusy: (busy: boolean) => void) {
  const toast = useToast();
  const doc = handout.doc;
  const bookmarks = useStoredList(handout, "bookmarks");
  const groups = useMemo(() => groupBookmarks(doc, starts, bookmarks, handout.contentVersion), [doc, starts, bookmarks, handout.contentVersion]);
  const pageGroup = groups.find((g) => g.pageStart === currentPage);

  const toggleBookmark = async () => {
    if (!currentPage || busy) return;
    setBusy(true);
    if (pageGroup) {
      const ids = pageGroup.all.map((b) => b.id);
      const result = await callRoute("/api/vexa/handout-bookmark", { op: "remove", handoutId: handout.id, ids });
      setBusy(false);
      if (!result.ok) return toast(errorText(result.error), "bad");
      changeStored(handout.id, "bookmarks", (all) => all.filter((b) => !ids.includes(b.id)));
      return toast("Removed bookmark");
    }
    const heading = pageLabel(doc, starts, currentPage);
    const result = await callRoute<{ id: string }>("/api/vexa/handout-bookmark", { op: "add", handoutId: handout.id, blockId: currentPage, heading });
    setBusy(false);
    if (!result.ok) return toast(result.error === "too_many" ? "This handout already has a lot of bookmarks." : errorText(result.error), "bad");
    const i = doc.blocks.findIndex((b) => b.id === currentPage);
    const added: Bookmark = { id: result.data.id, blockId: currentPage, i, label: null, heading, contentVersion: handout.contentVersion, createdAt: Date.now() };
    changeStored(handout.id, "bookmarks", (all) => (all.some((b) => b.id === added.id) ? all : [added, ...all]));
    toast("Page bookmarked");
  };

  /** Whether the label was saved. */
  const saveLabel = async (id: string, text: string) => {
    const label = text.trim() || null;
    setBusy(true);
    const result = await callRoute("/api/vexa/handout-bookmark", { op: "label", id, label });
    setBusy(false);
    if (!result.ok) return toast(result.error === "too_many" ? "This handout already has a lot of bookmarks." : errorText(result.error), "bad"), false;
    changeStored(handout.id, "bookmarks", (all) => all.map((b) => (b.id === id ? { ...b, label } : b)));
    return true;
  };

  const removeGroup = async (ids: string[]) => {
    const result = await callRoute("/api/vexa/handout-bookmark", { op: "remove", handoutId: handout.id, ids });
    if (!result.ok) return toast(errorText(result.error), "bad");
    changeStored(handout.id, "bookmarks", (all) => all.filter((b) => !ids.includes(b.id)));
  };

  return { groups, pageGroup, toggleBookmark, saveLabel, removeGroup };
}

export type Bookmarks = ReturnType<typeof useBookmarks>;

/** A report of a problem on a page or in a selected passage, sent with where it points. */
export function useHandoutReport(handout: HandoutView, starts: string[], busy: boolean, setBusy: (busy: boolean) => void) {
  const toast = useToast();
  const doc = handout.doc;
  const [report, setReport] = useState<ReportTarget | null>(null);

  const sendReport = async (reason: string, comment: string) => {
    if (!report || busy) return;
    const blockId = report.target === "page" ? report.blockId : report.sel.blockId;
    const block = blockOf(handout, blockId);
    // The document changed under the dialog: the report would point at text that is gone.
    if (!block) return;
    const label = report.target === "page" ? report.label : pageLabel(doc, starts, pageOf(doc, starts, blockId) ?? blockId);
    const body: Record<string, unknown> = {
      handoutId: handout.id, blockId, blockHash: block.h, docHash: doc.hash, contentVersion: handout.contentVersion,
      online: handout.online === true, target: report.target, reason, comment,
    };
    if (label) body.pageLabel = label;
    if (report.target === "text") Object.assign(body, { quote: report.quote, anchor: report.anchor });
    setBusy(true);
    const result = await callRoute<{ already?: boolean; queued?: boolean }>("/api/vexa/report-handout", body);
    setBusy(false);
    if (!result.ok) return toast(result.status === 429 ? "You've sent a lot of reports today. Try again tomorrow." : errorText(result.error), "bad");
    setReport(null);
    window.getSelection()?.removeAllRanges();
    if (result.data.already === true) toast(`Already reported. Thanks — you've already reported ${report.target === "page" ? "this page" : "this text"}.`);
    else if (result.data.queued === true) toast("Report saved. It's sent when you're back online.");
    else toast("Report sent. Thank you.");
  };

  const reportText = (sel: Sel) => {
    const block = blockOf(handout, sel.blockId);
    const anchor = block ? makeAnchor(block, sel.path, sel.start, sel.end) : null;
    if (anchor) setReport({ target: "text", sel, quote: anchor.quote, anchor });
  };

  return { report, setReport, sendReport, reportText };
}

export type HandoutReport = ReturnType<typeof useHandoutReport>;
