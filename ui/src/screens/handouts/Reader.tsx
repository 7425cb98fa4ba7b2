// "/handouts/:handoutId": one handout as a page of a book, with the user's highlights, notes and
// bookmarks beside it, the phone's notes, the read state and the neighbouring handouts. The
// reading position is saved while the user reads, so the handout reopens there.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { useLocation, useNavigate, useParams } from "react-router";
import { Dialog, HANDOUT_REPORT_REASONS, ReportDialog } from "../../components/dialogs";
import { LoadError } from "../../components/LoadError";
import { Link, NotFoundError, useNav, useQueryParams } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useToast } from "../../components/toast";
import { inShell } from "../../frame/bridge";
import { callRoute, errorText, useRoute } from "../../frame/route";
import { ProtectedContent } from "../../components/protection";
import {
  groupBookmarks, HIGHLIGHT_COLOURS, isBlockParam, makeAnchor, OBJECT_REPLACEMENT, pageLabel, pageOf, pageStarts,
  placeHighlights, type Anchor, type Block, type Bookmark, type HandoutDoc, type Highlight, type PlacedHighlight, type Sel,
} from "./document";
import { HandoutDocument } from "./HandoutDocument";
import { EpisodeBar, EpisodePanel } from "./episode/EpisodePlayer";
import { useAudioIndex } from "./episode/useEpisode";
import { AUDIO_CONTROLS_ATTR, NARROW_QUERY, useMediaQuery, useReaderEpisode } from "./episode/useReaderEpisode";
import { fieldRangeIn, selectionRange, textPosition } from "./selection";
import { useBlockWindow, type BlockWindow } from "./useBlockWindow";
import s from "./handouts.module.css";

export interface HandoutView {
  id: string;
  title: string;
  kicker: string;
  subject: { id: string; name: string };
  contentVersion: number;
  online?: boolean;
  doc: HandoutDoc;
  images: Record<string, string>;
  reading: { completed: boolean; lastBlockId: string | null } | null;
  marks: Highlight[];
  bookmarks: Bookmark[];
  phoneNotes: string[];
  textBoxes: { id: string; blockId: string; text: string }[];
  prev: { id: string; title: string } | null;
  next: { id: string; title: string } | null;
}

const SAVE_EVERY_MS = 10_000;
/** Highlights listed beside the first screen; the others a frame later. */
const FIRST_LISTED = 40;

export function HandoutRoute() {
  const { handoutId = "" } = useParams();
  const params = useQueryParams();
  const block = params.get("block");
  const startBlock = isBlockParam(block) ? block : null;
  const nav = useNav();
  const read = useRoute<{ handout: HandoutView }>("local/handout", { id: handoutId });
  const handout = read.data?.handout;
  useEffect(() => {
    if (handout && handout.id !== handoutId) nav.replace(`/handouts/${handout.id}` + (startBlock ? `?block=${startBlock}` : ""));
  }, [handout, handoutId]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!handout) {
    if (read.isPending) return <PageSkeleton page="handout" />;
    if (read.error?.status === 404) throw new NotFoundError();
    const message = read.error?.code === "offline" ? "Connect to the internet to open this handout the first time. After that it opens offline." : undefined;
    return <LoadError onRetry={() => void read.refetch()} message={message} />;
  }
  return (
    <ProtectedContent fallback={<PageSkeleton page="handout" />}>
      <div className={`page ${s.readerPage}`} data-skel-page="handout">
        <HandoutReader key={handout.id} handout={handout} startBlock={startBlock} />
      </div>
    </ProtectedContent>
  );
}

/** Where the reader opens: the block asked for, else the saved position of an unfinished handout. */
const startOf = (handout: HandoutView, startBlock: string | null) =>
  startBlock ?? (handout.reading && !handout.reading.completed ? handout.reading.lastBlockId : null);

/** Tracks the top visible block and saves the reading position now and then. */
function useReadingTracker(container: RefObject<HTMLDivElement | null>, handout: HandoutView, startBlock: string | null, view: BlockWindow) {
  const [top, setTop] = useState<string | null>(null);
  const topRef = useRef<string | null>(null);
  const saved = useRef<string | null>(null);
  const save = useCallback(
    (block: string | null) => {
      if (!block || block === saved.current) return;
      saved.current = block;
      void callRoute("/api/vexa/handout-reading", { handoutId: handout.id, lastBlockId: block });
    },
    [handout.id],
  );
  // The start block at the top of the view before the first paint. Fonts and pictures that arrive
  // later change the heights above it: the document keeps the block at the top of the view where
  // it is until the user scrolls.
  useLayoutEffect(() => {
    const start = startOf(handout, startBlock);
    if (start && start !== handout.doc.blocks[0]?.id) view.scrollToBlock(start, "start");
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const observer = useRef<IntersectionObserver | null>(null);
  const visible = useRef(new Set<string>());
  const order = useMemo(() => new Map(handout.doc.blocks.map((b, i) => [b.id, i])), [handout.doc.blocks]);
  useEffect(() => {
    const root = container.current;
    if (!root) return;
    const visibleNow = visible.current;
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const id = (e.target as HTMLElement).dataset.block ?? "";
          const enough = e.isIntersecting && (e.intersectionRatio >= 0.6 || e.intersectionRect.height >= window.innerHeight / 2);
          if (enough) visibleNow.add(id);
          else visibleNow.delete(id);
        }
        const first = [...visibleNow].sort((a, b) => (order.get(a) ?? 0) - (order.get(b) ?? 0))[0];
        if (first && first !== topRef.current) {
          topRef.current = first;
          setTop(first);
        }
      },
      { threshold: [0, 0.1, 0.25, 0.5, 0.6, 0.75, 1] },
    );
    observer.current = io;
    const flush = () => save(topRef.current);
    const timer = window.setInterval(flush, SAVE_EVERY_MS);
    const onHide = () => document.visibilityState === "hidden" && flush();
    document.addEventListener("visibilitychange", onHide);
    window.addEventListener("pagehide", flush);
    return () => {
      io.disconnect();
      observer.current = null;
      observed.current.clear();
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", onHide);
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, [handout, save, container, order]);
  // Every rendered block but page rules is observed (a long document renders only the blocks
  // near the view); blocks that left the page are let go.
  const observed = useRef(new Set<Element>());
  useEffect(() => {
    const io = observer.current;
    if (!io) return;
    for (const el of observed.current) {
      if (el.isConnected) continue;
      io.unobserve(el);
      observed.current.delete(el);
      visible.current.delete((el as HTMLElement).dataset.block ?? "");
    }
    container.current?.querySelectorAll<HTMLElement>("[data-block]").forEach((el) => {
      const block = handout.doc.blocks[order.get(el.dataset.block) ?? -1];
      if (!block || block.type === "page" || observed.current.has(el)) return;
      io.observe(el);
      observed.current.add(el);
    });
  }, [view.version, handout, order, container]);
  return { top, flush: () => save(topRef.current), save };
}

const ACTIVE_EVERY_MS = 15_000;
const ACTIVITY_EVENTS = ["pointerdown", "keydown", "wheel", "scroll"] as const;

/**
 * Tells the native side that the user is reading, so the time counts as study time: at once, then
 * on every press, key, wheel or scroll anywhere in the window and on every visibility change, but
 * only while the page is visible and at most once every 15 seconds. Failures are ignored.
 */
export function useReadingActivity() {
  useEffect(() => {
    if (!inShell()) return;
    let last = -Infinity;
    const ping = () => {
      if (document.visibilityState !== "visible") return;
      const now = Date.now();
      if (now - last < ACTIVE_EVERY_MS) return;
      last = now;
      void callRoute("local/handout-active", {}).catch(() => {});
    };
    ping();
    const opts = { capture: true, passive: true };
    ACTIVITY_EVENTS.forEach((e) => window.addEventListener(e, ping, opts));
    document.addEventListener("visibilitychange", ping);
    return () => {
      ACTIVITY_EVENTS.forEach((e) => window.removeEventListener(e, ping, opts));
      document.removeEventListener("visibilitychange", ping);
    };
  }, []);
}

/** Paints placed highlights with the CSS custom highlight sets ho-c0..3 and ho-note (those in
 * rendered blocks; the sets are rebuilt as blocks are rendered). */
function useHighlightPainting(view: BlockWindow, placed: PlacedHighlight[]) {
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

type Popover = { kind: "new"; sel: Sel; x: number; y: number } | { kind: "mark"; id: string; x: number; y: number };

type ReportTarget = { target: "page"; blockId: string; label: string | null } | { target: "text"; sel: Sel; quote: string; anchor: Anchor };

const quoteText = (t: string) => t.replaceAll(OBJECT_REPLACEMENT, "[formula]");

export function HandoutReader({ handout, startBlock }: { handout: HandoutView; startBlock: string | null }) {
  const toast = useToast();
  const doc = handout.doc;
  const container = useRef<HTMLDivElement>(null);
  const [read, setRead] = useState(!!handout.reading?.completed);
  const [readBusy, setReadBusy] = useState(false);
  const [marks, setMarks] = useState<Highlight[]>(handout.marks);
  const [bookmarks, setBookmarks] = useState<Bookmark[]>(handout.bookmarks);
  const [busy, setBusy] = useState(false);
  const [popover, setPopover] = useState<Popover | null>(null);
  const [noteFor, setNoteFor] = useState<{ sel?: Sel; id?: string; color: number; text: string } | null>(null);
  const [report, setReport] = useState<ReportTarget | null>(null);
  const [labelFor, setLabelFor] = useState<{ id: string; text: string } | null>(null);
  const [sideList, setSideList] = useState<"bookmarks" | "highlights">("highlights");
  const starts = useMemo(() => pageStarts(doc), [doc]);
  const placed = useMemo(() => placeHighlights(doc, marks), [doc, marks]);
  const groups = useMemo(() => groupBookmarks(doc, starts, bookmarks, handout.contentVersion), [doc, starts, bookmarks, handout.contentVersion]);
  const view = useBlockWindow(doc.blocks, startOf(handout, startBlock));
  const { top, flush, save: savePosition } = useReadingTracker(container, handout, startBlock, view);
  const currentPage = useMemo(() => (top && pageOf(doc, starts, top)) ?? starts[0] ?? null, [doc, starts, top]);
  const pageGroup = groups.find((g) => g.pageStart === currentPage);
  useHighlightPainting(view, placed);
  useReadingActivity();
  const blockOf = (id: string): Block | undefined => doc.blocks.find((b) => b.id === id);

  // The narrated episode: a reader opened with {listen: true} (continuing from the previous
  // handout) starts it by itself.
  const location = useLocation();
  const navigate = useNavigate();
  const audioIndex = useAudioIndex();
  const narrow = useMediaQuery(NARROW_QUERY);
  const readRef = useRef(read);
  readRef.current = read;
  const reader = useReaderEpisode({
    handoutId: handout.id,
    title: handout.title,
    blocks: doc.blocks,
    container,
    autoplay: (location.state as { listen?: unknown } | null)?.listen === true,
    narrow,
    overlayOpen: !!popover || !!noteFor || !!report || !!labelFor,
    savePosition,
    scrollToBlock: view.scrollToBlock,
    openReveal: view.openReveal,
    onNaturalEnd: () => {
      // The native side stores the read state itself.
      if (readRef.current) return;
      setRead(true);
      toast("Finished listening. Marked as read");
    },
  });
  const episode = reader.episode;
  const hasAudio = !!audioIndex[handout.id] || episode.load.kind !== "idle";
  const playFromBlock = useRef(reader.playFromBlock);
  playFromBlock.current = reader.playFromBlock;
  const finished = !!episode.status?.ended && !!episode.status.naturalEnd;
  const next = handout.next;
  const upNext = finished && next && audioIndex[next.id] ? { title: next.title, open: () => void navigate(`/handouts/${next.id}`, { state: { listen: true } }) } : null;
  // While the episode plays, a plain click on the previous or next handout continues listening there.
  const continueTo = (href: string) => (e: ReactMouseEvent) => {
    flush();
    if (!episode.status?.playing || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    void navigate(href, { state: { listen: true } });
  };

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
      toast(errorText(result.error), "bad");
    } else if (withToast) toast(next ? "Marked as read" : "Marked as unread");
  };

  const markFailure = (error: string) => toast(error === "too_many" ? "This handout already has a lot of highlights." : errorText(error), "bad");

  const addHighlight = async (sel: Sel, color: number, note: string | null) => {
    const block = blockOf(sel.blockId);
    const anchor = block ? makeAnchor(block, sel.path, sel.start, sel.end) : null;
    if (!anchor) return false;
    setBusy(true);
    const result = await callRoute<{ id: string }>("/api/vexa/handout-marks", { op: "add", handoutId: handout.id, blockId: sel.blockId, path: sel.path, start: sel.start, end: sel.end, color, note });
    setBusy(false);
    if (!result.ok) return markFailure(result.error), false;
    window.getSelection()?.removeAllRanges();
    setMarks((m) => [...m, { id: result.data.id, blockId: sel.blockId, anchor, color, note: note?.trim() || null, createdAt: Date.now() }]);
    return true;
  };

  const editHighlight = async (id: string, body: Record<string, unknown>, change: (h: Highlight) => Highlight | null) => {
    setBusy(true);
    const result = await callRoute("/api/vexa/handout-marks", { ...body, id });
    setBusy(false);
    if (!result.ok) return markFailure(result.error), false;
    setMarks((m) => m.flatMap((h) => (h.id === id ? (change(h) ? [change(h)!] : []) : [h])));
    return true;
  };

  const toggleBookmark = async () => {
    if (!currentPage || busy) return;
    setBusy(true);
    if (pageGroup) {
      const ids = pageGroup.all.map((b) => b.id);
      const result = await callRoute("/api/vexa/handout-bookmark", { op: "remove", handoutId: handout.id, ids });
      setBusy(false);
      if (!result.ok) return toast(errorText(result.error), "bad");
      setBookmarks((all) => all.filter((b) => !ids.includes(b.id)));
      return toast("Removed bookmark");
    }
    const heading = pageLabel(doc, starts, currentPage);
    const result = await callRoute<{ id: string }>("/api/vexa/handout-bookmark", { op: "add", handoutId: handout.id, blockId: currentPage, heading });
    setBusy(false);
    if (!result.ok) return toast(result.error === "too_many" ? "This handout already has a lot of bookmarks." : errorText(result.error), "bad");
    const i = doc.blocks.findIndex((b) => b.id === currentPage);
    setBookmarks((all) => [{ id: result.data.id, blockId: currentPage, i, label: null, heading, contentVersion: handout.contentVersion, createdAt: Date.now() }, ...all]);
    toast("Page bookmarked");
  };

  const saveLabel = async (id: string, text: string) => {
    const label = text.trim() || null;
    setBusy(true);
    const result = await callRoute("/api/vexa/handout-bookmark", { op: "label", id, label });
    setBusy(false);
    if (!result.ok) return toast(result.error === "too_many" ? "This handout already has a lot of bookmarks." : errorText(result.error), "bad");
    setBookmarks((all) => all.map((b) => (b.id === id ? { ...b, label } : b)));
    setLabelFor(null);
  };

  const sendReport = async (reason: string, comment: string) => {
    if (!report || busy) return;
    const blockId = report.target === "page" ? report.blockId : report.sel.blockId;
    const block = blockOf(blockId);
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
    const block = blockOf(sel.blockId);
    const anchor = block ? makeAnchor(block, sel.path, sel.start, sel.end) : null;
    if (anchor) setReport({ target: "text", sel, quote: anchor.quote, anchor });
  };

  const removeGroup = async (ids: string[]) => {
    const result = await callRoute("/api/vexa/handout-bookmark", { op: "remove", handoutId: handout.id, ids });
    if (!result.ok) return toast(errorText(result.error), "bad");
    setBookmarks((all) => all.filter((b) => !ids.includes(b.id)));
  };

  const scrollTo = (blockId: string, where: ScrollLogicalPosition) => view.scrollToBlock(blockId, where);

  // Selecting text opens the popover; clicking inside a highlight opens it for that highlight.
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

  const phoneNotes = useMemo(() => new Set(handout.phoneNotes), [handout.phoneNotes]);
  const boxesByBlock = useMemo(() => {
    const m = new Map<string, string[]>();
    for (const t of handout.textBoxes) m.set(t.blockId, [...(m.get(t.blockId) ?? []), t.text]);
    return m;
  }, [handout.textBoxes]);
  const aside = useCallback(
    (id: string) => (
      <>
        {hasAudio && (
          <button type="button" className={s.playFromHere} title="Play from here" aria-label="Play from here" {...{ [AUDIO_CONTROLS_ATTR]: "" }}
            onClick={() => playFromBlock.current(id)}>▶</button>
        )}
        {phoneNotes.has(id) && (
          <div className={s.phoneNote} title="You wrote on this part in the VEXA app. Your text boxes show below it; ink and note pages show on your phone.">Notes on your phone</div>
        )}
      </>
    ),
    [phoneNotes, hasAudio],
  );
  const after = useCallback(
    (id: string) => {
      const boxes = boxesByBlock.get(id);
      return boxes ? (
        <ul className={s.textBoxes} aria-label="Text boxes from your phone">
          {boxes.map((t, i) => <li key={i}><div className="kicker">Text box from your phone</div>{t}</li>)}
        </ul>
      ) : null;
    },
    [boxesByBlock],
  );

  // A long list of highlights: the first screen carries its head, the rest follows once painted.
  const [fullLists, setFullLists] = useState(false);
  useEffect(() => {
    let timer = 0;
    const frame = requestAnimationFrame(() => (timer = window.setTimeout(() => setFullLists(true))));
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, []);
  const listed = (list: PlacedHighlight[]) => (fullLists ? list : list.slice(0, FIRST_LISTED));

  const popoverMark = popover?.kind === "mark" ? marks.find((m) => m.id === popover.id) : undefined;
  const found = placed.filter((p) => p.sel);
  const detached = placed.filter((p) => !p.sel);
  // With a loaded episode the panel takes the side column's room: one list at a time.
  const fullPanel = hasAudio && !narrow;
  const chips = fullPanel && episode.load.kind !== "error" && !!episode.status;
  const showBookmarks = (groups.length > 0 || chips) && (!chips || sideList === "bookmarks");
  const showHighlights = !chips || sideList === "highlights";

  return (
    <>
      <Link href={`/handouts/book/${handout.subject.id}`} className="crumb" onClick={flush}>{handout.subject.name}</Link>
      <header className={s.readerHead}>
        <div>
          <div className="kicker">HANDOUT · {handout.kicker.toUpperCase()}</div>
          <h1 className="serif page-title">{handout.title}</h1>
        </div>
        <div className={s.actions}>
          <button type="button" className="btn btn-ghost" aria-pressed={!!pageGroup} disabled={busy || !currentPage} onClick={() => void toggleBookmark()}
            title={pageGroup ? "Remove the bookmark on this page" : "Bookmark the page you're reading"}>
            {pageGroup ? "Bookmarked" : "Bookmark"}
          </button>
          <button type="button" className="btn btn-ghost" disabled={busy || !currentPage} title="Report a problem on the page you're reading"
            onClick={() => currentPage && setReport({ target: "page", blockId: currentPage, label: pageLabel(doc, starts, currentPage) })}>
            Report
          </button>
          <button type="button" className="btn" aria-pressed={read} disabled={readBusy} onClick={() => void setReadState(!read, true)}
            title={read ? "Mark as unread" : "Mark as read"}>
            {read ? "Read" : "Mark as read"}
          </button>
        </div>
      </header>
      <div className={s.readerCols}>
        <main className={s.readerMain} ref={container} data-page={currentPage ?? undefined} onMouseUp={onSelect} onKeyUp={(e) => e.shiftKey && onSelect()}>
          <HandoutDocument blocks={doc.blocks} images={handout.images} aside={aside} after={after} view={view} live={reader.liveBlock} />
          {hasAudio && narrow && (
            <div className={s.episodeBar} {...{ [AUDIO_CONTROLS_ATTR]: "" }}>
              <EpisodeBar episode={episode} indexDurationMs={audioIndex[handout.id]?.durationMs} following={reader.following} onBackToAudio={reader.backToAudio} />
            </div>
          )}
          <nav className={s.bookNav} aria-label="Book">
            <div>{handout.prev && <Link href={`/handouts/${handout.prev.id}`} onClick={continueTo(`/handouts/${handout.prev.id}`)}><div className="kicker">PREVIOUS</div>{handout.prev.title}</Link>}</div>
            <div>
              {read ? (
                handout.next ? <Link href={`/handouts/${handout.next.id}`} onClick={continueTo(`/handouts/${handout.next.id}`)}><div className="kicker">NEXT</div>{handout.next.title}</Link>
                  : <Link href={`/handouts/book/${handout.subject.id}`} onClick={flush}><div className="kicker">END OF THE BOOK</div>Back to contents</Link>
              ) : (
                <>
                  <button type="button" className="btn" disabled={readBusy} onClick={() => void setReadState(true, false)}><div className="kicker">FINISHED THIS HANDOUT?</div>Mark as read</button>
                  {handout.next && <Link href={`/handouts/${handout.next.id}`} onClick={continueTo(`/handouts/${handout.next.id}`)}>Skip to next</Link>}
                </>
              )}
            </div>
          </nav>
        </main>
        <aside className={s.side} aria-label={fullPanel ? "Listen, bookmarks and highlights" : "Your bookmarks and highlights"}>
          {hasAudio && !narrow && (
            <div {...{ [AUDIO_CONTROLS_ATTR]: "" }}>
              <EpisodePanel episode={episode} indexDurationMs={audioIndex[handout.id]?.durationMs} chapters={reader.chapters}
                following={reader.following} onFollowChange={reader.setFollowing} upNext={upNext} />
            </div>
          )}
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
                      <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => setLabelFor({ id: g.mark.id, text: g.mark.label ?? "" })}>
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
                    <button type="button" className={s.sideItem} onClick={() => scrollTo(p.sel!.blockId, "center")}>
                      <span className={s.quoteTint} style={{ background: `rgb(${HIGHLIGHT_COLOURS[p.mark.color]?.rgb ?? HIGHLIGHT_COLOURS[0].rgb} / 0.55)` }}>{quoteText(p.mark.anchor.quote)}</span>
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
      </div>
      {popover && (
        <div role="toolbar" aria-label={popover.kind === "new" ? "Highlight" : "Edit highlight"} className={s.popover} {...{ [AUDIO_CONTROLS_ATTR]: "" }}
          style={{ left: Math.min(Math.max(popover.x, 150), window.innerWidth - 150), top: Math.max(popover.y - 8, 8) }}
          onMouseUp={(e) => e.stopPropagation()}>
          {HIGHLIGHT_COLOURS.map((c, i) => (
            <button key={c.name} type="button" className={s.swatch} aria-label={c.name} title={c.name} disabled={busy}
              aria-pressed={popover.kind === "mark" ? popoverMark?.color === i : undefined} style={{ background: `rgb(${c.rgb})` }}
              onClick={() => {
                const p = popover;
                setPopover(null);
                if (p.kind === "new") void addHighlight(p.sel, i, null);
                else void editHighlight(p.id, { op: "color", color: i }, (h) => ({ ...h, color: i }));
              }} />
          ))}
          <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => {
            const p = popover;
            setPopover(null);
            if (p.kind === "new") setNoteFor({ sel: p.sel, color: 0, text: "" });
            else if (popoverMark) setNoteFor({ id: popoverMark.id, color: popoverMark.color, text: popoverMark.note ?? "" });
          }}>{popoverMark?.note ? "Edit note" : "Note"}</button>
          {hasAudio && (popover.kind === "new" || popoverMark) && (
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => {
              const blockId = popover.kind === "new" ? popover.sel.blockId
                : placed.find((x) => x.mark.id === popoverMark!.id)?.sel?.blockId ?? popoverMark!.blockId;
              setPopover(null);
              window.getSelection()?.removeAllRanges();
              reader.playFromBlock(blockId);
            }}>Play from here</button>
          )}
          {popover.kind === "new" && (
            <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => {
              const sel = popover.sel;
              setPopover(null);
              reportText(sel);
            }}>Report</button>
          )}
          {popover.kind === "mark" && (
            <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => {
              const id = popover.id;
              setPopover(null);
              void editHighlight(id, { op: "delete" }, () => null);
            }}>Remove</button>
          )}
        </div>
      )}
      {noteFor && (
        <Dialog title={noteFor.id ? "Note" : "Highlight with a note"} busy={busy} onClose={() => setNoteFor(null)}
          actions={<>
            <button type="button" className="btn btn-ghost" disabled={busy} onClick={() => setNoteFor(null)}>Cancel</button>
            <button type="button" className="btn" disabled={busy} onClick={async () => {
              const note = noteFor.text.trim() || null;
              const ok = noteFor.id
                ? await editHighlight(noteFor.id, { op: "note", note }, (h) => ({ ...h, note }))
                : await addHighlight(noteFor.sel!, noteFor.color, note);
              if (ok) setNoteFor(null);
            }}>Save</button>
          </>}>
          <textarea className="input" maxLength={2000} placeholder="Your note" value={noteFor.text} autoFocus
            onChange={(e) => setNoteFor({ ...noteFor, text: e.target.value })} rows={5} style={{ width: "100%" }} />
        </Dialog>
      )}
      {labelFor && (
        <Dialog title="Bookmark label" busy={busy} onClose={() => setLabelFor(null)}
          actions={<>
            <button type="button" className="btn btn-ghost" disabled={busy} onClick={() => setLabelFor(null)}>Cancel</button>
            <button type="button" className="btn" disabled={busy} onClick={() => void saveLabel(labelFor.id, labelFor.text)}>Save</button>
          </>}>
          <input className="input" maxLength={80} placeholder="Label (optional)" aria-label="Label" value={labelFor.text}
            onChange={(e) => setLabelFor({ ...labelFor, text: e.target.value })} style={{ width: "100%" }} />
        </Dialog>
      )}
      {report && (
        <ReportDialog busy={busy} reasons={HANDOUT_REPORT_REASONS} title={report.target === "page" ? "Report a problem on this page" : "Report this text"}
          quote={report.target === "text" ? report.quote : undefined} onClose={() => setReport(null)}
          onSubmit={(reason, details) => void sendReport(reason, details)} />
      )}
    </>
  );
}
