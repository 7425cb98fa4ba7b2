// "/handouts/:handoutId": one handout as a page of a book, with the user's highlights, notes and
// bookmarks beside it, the phone's notes, the read state and the neighbouring handouts. The
// reading position is saved while the user reads, so the handout reopens there. This file lays
// out the reader's parts; their state and actions live in the hooks beside it.

import { useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useParams } from "react-router";
import { LoadError } from "../../components/LoadError";
import { landFocus, landFocusOnPlace, useFocusKept, useLandingFocus } from "../../components/focus";
import { Link, useNav, useQueryParams } from "../../components/nav";
import { NotFoundPage } from "../../components/NotFoundPage";
import { PageSkeleton } from "../../components/skeleton";
import { useRoute } from "../../frame/route";
import { ProtectedContent } from "../../components/protection";
import { isBlockParam, pageLabel, pageOf, pageStarts } from "./document";
import { HandoutDocument } from "./HandoutDocument";
import { HighlightPopover, type NoteTarget } from "./HighlightPopover";
import { EpisodeBar, EpisodePanel } from "./episode/EpisodePlayer";
import { AUDIO_CONTROLS_ATTR } from "./episode/useReaderEpisode";
import { ReaderDialogs, type LabelTarget } from "./ReaderDialogs";
import { ReaderSide } from "./ReaderSide";
import { keepReaderState, type ReaderState } from "./replyCache";
import type { HandoutView } from "./types";
import { useBlockExtras } from "./useBlockExtras";
import { useBlockWindow } from "./useBlockWindow";
import { useHighlightPainting } from "./useHighlightPainting";
import { useBookmarks, useHandoutReport, useHighlights, useReadState, type Bookmarks, type HandoutReport } from "./useReaderMarks";
import { useReaderListening, type ReaderListening } from "./useReaderListening";
import { startOf, useReadingActivity, useReadingTracker, type NarrationPlace } from "./useReadingTracker";
import { useSelectionPopover } from "./useSelectionPopover";
import s from "./handouts.module.css";

export type { HandoutView } from "./types";

export function HandoutRoute() {
  const { handoutId = "" } = useParams();
  const params = useQueryParams();
  const block = params.get("block");
  const startBlock = isBlockParam(block) ? block : null;
  const nav = useNav();
  const location = useLocation();
  const read = useRoute<{ handout: HandoutView }>("local/handout", { id: handoutId }, { readAhead: true });
  const handout = read.data?.handout;
  // A subtopic's address gives way to its handout's. Checked on every address shown, not only
  // when the id changes: when the learner opens another subtopic of the same handout before the
  // last redirect was shown, the id shown has not changed, yet the address names the subtopic.
  useEffect(() => {
    if (handout && handout.id !== handoutId) nav.replace(`/handouts/${handout.id}` + (startBlock ? `?block=${startBlock}` : ""));
  }, [handout, handoutId, location]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!handout) {
    if (read.isPending) return <PageSkeleton page="handout" />;
    // Shown in place, not thrown to the route's error page: a render that throws is rendered
    // again at once, and by then the read may be under way again or the learner elsewhere, so
    // the page would raise a recovered render error.
    if (read.error?.status === 404) return <NotFoundPage notFound />;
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

export function HandoutReader({ handout, startBlock }: { handout: HandoutView; startBlock: string | null }) {
  const doc = handout.doc;
  const container = useRef<HTMLDivElement>(null);
  const [busy, setBusy] = useState(false);
  const [noteFor, setNoteFor] = useState<NoteTarget | null>(null);
  const [labelFor, setLabelFor] = useState<LabelTarget | null>(null);
  const starts = useMemo(() => pageStarts(doc), [doc]);
  const highlights = useHighlights(handout, setBusy);
  const view = useBlockWindow(doc.blocks, startOf(handout, startBlock));
  const narration = useRef<NarrationPlace | null>(null);
  const { top, flush, save: savePosition, position } = useReadingTracker(container, handout, startBlock, view, narration);
  const currentPage = useMemo(() => (top && pageOf(doc, starts, top)) ?? starts[0] ?? null, [doc, starts, top]);
  const bookmarks = useBookmarks(handout, starts, currentPage, busy, setBusy);
  const report = useHandoutReport(handout, starts, busy, setBusy);
  const readState = useReadState(handout, top);
  // Where the learner was when the toolbar opened: the selected text's block, or the highlight's.
  const origin = useRef<string | null>(null);
  // After the popover or the note dialog took the focus away with them: the highlight made or
  // changed, in the list beside the text, else the place in the text where the learner was.
  const focusAfter = (markId: string | null) =>
    landFocus(markId ? document.querySelector<HTMLElement>(`[data-mark="${CSS.escape(markId)}"]`) : null) ||
    landFocusOnPlace(origin.current ? view.element(origin.current) : null) ||
    landFocus(container.current, { preventScroll: true });
  const { popover, setPopover, onSelect, box } = useSelectionPopover(container, doc, highlights.placed, () => focusAfter(null));
  useEffect(() => {
    if (!popover) return;
    origin.current = popover.kind === "new" ? popover.sel.blockId
      : highlights.placed.find((p) => p.mark.id === popover.id)?.sel?.blockId ?? highlights.marks.find((m) => m.id === popover.id)?.blockId ?? null;
  }, [popover]); // eslint-disable-line react-hooks/exhaustive-deps
  const [landing, setLanding] = useState<{ markId: string | null } | null>(null);
  useEffect(() => {
    if (landing) focusAfter(landing.markId);
  }, [landing]); // eslint-disable-line react-hooks/exhaustive-deps
  // Closing, the reader leaves what changed in its cached reply, which may be opened again from there.
  const leaving = useRef<() => ReaderState>(null);
  leaving.current = () => ({ lastBlockId: position(), completed: readState.read });
  useEffect(() => () => keepReaderState(handout.id, leaving.current!()), [handout.id]);
  useHighlightPainting(view, highlights.placed);
  useReadingActivity();
  const listening = useReaderListening({
    handout, container, view, read: readState.read, setRead: readState.setRead, savePosition, flush,
    overlayOpen: !!popover || !!noteFor || !!report.report || !!labelFor,
  });
  const { reader, episode, narrow, hasAudio } = listening;
  narration.current = { playing: !!episode.status?.playing, liveBlock: reader.liveBlock, following: reader.following };
  const { aside, after } = useBlockExtras(handout, hasAudio, listening.playFromBlock);
  const scrollTo = (blockId: string, where: ScrollLogicalPosition) => view.scrollToBlock(blockId, where);
  // With a loaded episode the panel takes the side column's room: one list at a time.
  const fullPanel = hasAudio && !narrow;
  const chips = fullPanel && episode.load.kind !== "error" && !!episode.status;

  return (
    <>
      <Link href={`/handouts/book/${handout.subject.id}`} className="crumb" onClick={flush}>{handout.subject.name}</Link>
      <ReaderHeader handout={handout} starts={starts} currentPage={currentPage} busy={busy} bookmarks={bookmarks} report={report} readState={readState} />
      <div className={s.readerCols}>
        {/* The shell already holds the screen's one main landmark; the handout is an article in it. */}
        <article className={s.readerMain} ref={container} tabIndex={-1} data-page={currentPage ?? undefined} onMouseUp={onSelect} onKeyUp={(e) => e.shiftKey && onSelect()}>
          <HandoutDocument blocks={doc.blocks} images={handout.images} aside={aside} after={after} controlsBeside={hasAudio} view={view} live={reader.liveBlock} />
          {hasAudio && narrow && (
            <div className={s.episodeBar} {...{ [AUDIO_CONTROLS_ATTR]: "" }}>
              <EpisodeBar episode={episode} indexDurationMs={listening.indexDurationMs} following={reader.following} onBackToAudio={reader.backToAudio} />
            </div>
          )}
          <BookNav handout={handout} read={readState.read} readBusy={readState.readBusy} markRead={() => void readState.setReadState(true, false)} listening={listening} flush={flush} />
        </article>
        <ReaderSide
          handout={handout} starts={starts} highlights={highlights} bookmarks={bookmarks} busy={busy} chips={chips} fullPanel={fullPanel} scrollTo={scrollTo}
          onLabel={(id, text) => setLabelFor({ id, text })}
          panel={hasAudio && !narrow && (
            <div {...{ [AUDIO_CONTROLS_ATTR]: "" }}>
              <EpisodePanel episode={episode} indexDurationMs={listening.indexDurationMs} chapters={reader.chapters}
                following={reader.following} onFollowChange={reader.setFollowing} upNext={listening.upNext} />
            </div>
          )}
        />
      </div>
      {popover && (
        <HighlightPopover popover={popover} box={box} close={() => setPopover(null)} highlights={highlights} busy={busy} hasAudio={hasAudio}
          onNote={setNoteFor} onReport={report.reportText} playFromBlock={reader.playFromBlock} onDone={(markId) => setLanding({ markId })} />
      )}
      <ReaderDialogs busy={busy} noteFor={noteFor} setNoteFor={setNoteFor} labelFor={labelFor} setLabelFor={setLabelFor}
        highlights={highlights} bookmarks={bookmarks} report={report} focusAfter={focusAfter} />
    </>
  );
}

interface HeaderProps {
  handout: HandoutView;
  starts: string[];
  currentPage: string | null;
  busy: boolean;
  bookmarks: Bookmarks;
  report: HandoutReport;
  readState: ReturnType<typeof useReadState>;
}

/** The title and the page's actions: bookmark it, report a problem on it, mark the handout read. */
function ReaderHeader({ handout, starts, currentPage, busy, bookmarks, report, readState }: HeaderProps) {
  const { pageGroup, toggleBookmark } = bookmarks;
  const { read, readBusy, setReadState } = readState;
  // Both are disabled while their change runs, which takes the focus off them: it comes back.
  const bookmarkFocus = useFocusKept<HTMLButtonElement>(busy);
  const readFocus = useFocusKept<HTMLButtonElement>(readBusy);
  return (
    <header className={s.readerHead}>
      <div>
        <div className="kicker">HANDOUT · {handout.kicker.toUpperCase()}</div>
        <h1 className="serif page-title">{handout.title}</h1>
      </div>
      <div className={s.actions}>
        <button ref={bookmarkFocus.ref} type="button" className="btn btn-ghost" aria-pressed={!!pageGroup} disabled={busy || !currentPage}
          onClick={() => {
            bookmarkFocus.pressed();
            void toggleBookmark();
          }}
          title={pageGroup ? "Remove the bookmark on this page" : "Bookmark the page you're reading"}>
          {pageGroup ? "Bookmarked" : "Bookmark"}
        </button>
        <button type="button" className="btn btn-ghost" disabled={busy || !currentPage} title="Report a problem on the page you're reading"
          onClick={() => currentPage && report.setReport({ target: "page", blockId: currentPage, label: pageLabel(handout.doc, starts, currentPage) })}>
          Report
        </button>
        <button ref={readFocus.ref} type="button" className="btn" aria-pressed={read} disabled={readBusy}
          onClick={() => {
            readFocus.pressed();
            void setReadState(!read, true);
          }}
          title={read ? "Mark as unread" : "Mark as read"}>
          {read ? "Read" : "Mark as read"}
        </button>
      </div>
    </header>
  );
}

interface BookNavProps {
  handout: HandoutView;
  read: boolean;
  readBusy: boolean;
  markRead: () => void;
  listening: ReaderListening;
  flush: () => void;
}

/** The previous and next handouts of the book; before the handout is read, a way to mark it. */
function BookNav({ handout, read, readBusy, markRead, listening, flush }: BookNavProps) {
  const { continueTo } = listening;
  // "Mark as read" gives way to the next handout (or the way back to the contents), and comes
  // back when the change fails: the focus follows to what took its place.
  const next = useRef<HTMLDivElement>(null);
  const pressed = useRef(false);
  useLandingFocus(() => {
    if (!pressed.current) return null;
    if (!readBusy) pressed.current = false;
    return next.current?.querySelector<HTMLElement>("a[href], button:not([disabled])");
  }, [read, readBusy]);
  return (
    <nav className={s.bookNav} aria-label="Book">
      <div>{handout.prev && <Link href={`/handouts/${handout.prev.id}`} onClick={continueTo(`/handouts/${handout.prev.id}`)}><div className="kicker">PREVIOUS</div>{handout.prev.title}</Link>}</div>
      <div className={s.bookNavNext} ref={next}>
        {read ? (
          handout.next ? <Link href={`/handouts/${handout.next.id}`} onClick={continueTo(`/handouts/${handout.next.id}`)}><div className="kicker">NEXT</div>{handout.next.title}</Link>
            : <Link href={`/handouts/book/${handout.subject.id}`} onClick={flush}><div className="kicker">END OF THE BOOK</div>Back to contents</Link>
        ) : (
          <>
            <button type="button" className="btn" disabled={readBusy} onClick={() => {
              pressed.current = true;
              markRead();
            }}><div className="kicker">FINISHED THIS HANDOUT?</div>Mark as read</button>
            {handout.next && <Link href={`/handouts/${handout.next.id}`} onClick={continueTo(`/handouts/${handout.next.id}`)}>Skip to next</Link>}
          </>
        )}
      </div>
    </nav>
  );
}
