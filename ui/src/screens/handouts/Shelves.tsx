// "/handouts", "/handouts/book/:subjectId" and "/handouts/notes": the subjects of the active exam
// as books with reading progress, one subject's contents, and every highlight, note, text box
// and bookmarked page across the handouts.

import { useLayoutEffect, useRef, useState } from "react";
import { useParams } from "react-router";
import { LoadError } from "../../components/LoadError";
import { Link, NotFoundError, useQueryParams } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { Icon } from "../../components/Icon";
import { useRoute } from "../../frame/route";
import { ProtectedContent } from "../../components/protection";
import { handoutHref, HIGHLIGHT_COLOURS, OBJECT_REPLACEMENT, subjectColour } from "./document";
import { minutesText } from "./episode/logic";
import { useAudioIndex, type AudioIndexEntry } from "./episode/useEpisode";
import s from "./handouts.module.css";

type State = "read" | "inProgress" | "notStarted";
interface Stop {
  id: string;
  title: string;
  upNext: boolean;
  lastBlockId: string | null;
  state?: State;
  place?: string | null;
  subjectName?: string;
  subjectPosition?: number;
}
interface SubjectShelf {
  id: string;
  name: string;
  position: number;
  chapters: number;
  hasQuickReference: boolean;
  total: number;
  read: number;
  started: boolean;
  states: State[];
  next: Stop | null;
}
interface IndexReply {
  exam: { id: string; name: string } | null;
  total: number;
  read: number;
  inProgress: number;
  notesCount: number;
  resume: Stop | null;
  subjects: SubjectShelf[];
}

/** One segment per handout; runs of equal states merge when the bar is too narrow for gaps. */
export function ProgressSegments({ states, colour }: { states: State[]; colour: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.getBoundingClientRect().width);
    const observer = new ResizeObserver(() => setWidth(el.getBoundingClientRect().width));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const n = states.length;
  const segments: { left: number; width: number; state: State }[] = [];
  if (n > 0 && width > 0) {
    const r = width / n;
    const gap = r < 2 ? 0 : Math.min(3, r / 3);
    const seg = (width - gap * (n - 1)) / n;
    for (let k = 0; k < n; k++) {
      let end = k;
      if (gap === 0) while (end + 1 < n && states[end + 1] === states[k]) end++;
      segments.push({ left: k * (seg + gap), width: (end - k) * (seg + gap) + seg, state: states[k] });
      k = end;
    }
  }
  return (
    <div ref={ref} className={s.segments} aria-hidden>
      {segments.map((g, i) => (
        <span key={i} style={{ left: g.left, width: g.width, background: g.state === "notStarted" ? "var(--rule-soft, #e5e1d8)" : colour, opacity: g.state === "inProgress" ? 0.35 : 1 }} />
      ))}
    </div>
  );
}

/** The episode's length when the handout is narrated; nothing otherwise. */
export function EpisodeBadge({ id, audio }: { id: string; audio: Record<string, AudioIndexEntry> }) {
  const entry = audio[id];
  if (!entry) return null;
  return (
    <span className={s.episodeBadge} title="This handout has a narrated episode">
      <Icon name="listen" size={14} />
      {minutesText(entry.durationMs)}
    </span>
  );
}

function StateLine({ state, colour }: { state?: State; colour: string }) {
  return state === "inProgress" ? (
    <span className={s.stateLine}><span className={s.dot} style={{ background: colour }} />In progress</span>
  ) : (
    <span className={s.stateLine}><span className={s.dot} style={{ border: `1.5px solid ${colour}` }} />Not started</span>
  );
}

export function HandoutsIndex() {
  const params = useQueryParams();
  const exam = params.get("exam");
  const read = useRoute<IndexReply>("local/handouts", exam ? { exam } : {});
  const audio = useAudioIndex();
  if (!read.data) return read.isPending ? <PageSkeleton page="handouts" /> : <LoadError onRetry={() => void read.refetch()} />;
  const d = read.data;
  return (
    <ProtectedContent fallback={<PageSkeleton page="handouts" />}>
      <div className={`page ${s.shelfPage}`} data-skel-page="handouts">
        <Link href="/study" className="crumb">Study</Link>
        <div className="kicker">HANDOUTS{d.exam ? ` · ${d.exam.name}` : ""}</div>
        <h1 className="serif page-title">Read a <em>subject</em>.</h1>
        {d.total === 0 ? (
          <div className="card"><div className="kicker">NO HANDOUTS YET</div><p>Study handouts will appear here once they are published.</p></div>
        ) : (
          <>
            <section className={`card ${s.summary}`}>
              <div><strong className={s.big}>{d.read}</strong> of {d.total} handouts read</div>
              {d.notesCount > 0 && <Link href={"/handouts/notes" + (d.exam ? `?exam=${encodeURIComponent(d.exam.id)}` : "")} className="pill">Notes {d.notesCount}</Link>}
              <div role="progressbar" aria-label="Handouts read" aria-valuemin={0} aria-valuemax={d.total} aria-valuenow={d.read} className={s.bar}>
                <span style={{ width: `${(d.read / d.total) * 100}%`, background: d.read === d.total ? "var(--green)" : "var(--accent)" }} />
              </div>
              <p className={s.muted}>
                {d.read === d.total ? "Every handout read." : d.inProgress > 0 ? `${d.inProgress} more ${d.inProgress === 1 ? "is" : "are"} in progress.` : "Open a subject to start reading."}
              </p>
            </section>
            {d.resume && (
              <Link href={handoutHref(d.resume.id, d.resume.lastBlockId)} className={`card ${s.resume}`}>
                <div className="kicker">{d.resume.upNext ? "UP NEXT" : "CONTINUE READING"}</div>
                <div className={s.resumeTitle}>{d.resume.title}</div>
                <div className={s.muted}>in {d.resume.subjectName}</div>
                <StateLine state={d.resume.state} colour={subjectColour(d.resume.subjectPosition ?? 1)} />
                <EpisodeBadge id={d.resume.id} audio={audio} />
              </Link>
            )}
            <div className="kicker">SUBJECTS</div>
            <div className={s.books}>
              {d.subjects.map((subject) => {
                const colour = subjectColour(subject.position);
                const verb = subject.started && subject.next?.upNext ? "Up next" : subject.started ? "Continue" : "Start with";
                return (
                  <article key={subject.id} className={`card ${s.book}`} data-subject={subject.id}>
                    <Link href={`/handouts/book/${subject.id}`} className={s.bookName}>{subject.name}</Link>
                    <div className={s.muted}>{subject.hasQuickReference ? "Quick Reference and " : ""}{subject.chapters} {subject.chapters === 1 ? "chapter" : "chapters"}</div>
                    <ProgressSegments states={subject.states} colour={colour} />
                    <div className={s.bookStatus}>
                      {subject.total === 0 ? null : subject.read === subject.total ? "Finished" : subject.started ? `${subject.read} of ${subject.total} read` : "Not started"}
                    </div>
                    {subject.next ? (
                      <Link href={handoutHref(subject.next.id, subject.next.lastBlockId)} className={s.bookFoot}>{verb} · {subject.next.title}<EpisodeBadge id={subject.next.id} audio={audio} /></Link>
                    ) : (
                      <Link href={`/handouts/book/${subject.id}`} className={s.bookFoot}>Finished · Read it again</Link>
                    )}
                  </article>
                );
              })}
            </div>
          </>
        )}
      </div>
    </ProtectedContent>
  );
}

interface BookReply {
  book: {
    examId: string;
    subject: { id: string; name: string; position: number };
    entries: { id: string; kind: string; title: string; topicId: string | null; topic: string | null; state: State }[];
    resume: Stop | null;
  };
}

export function HandoutBook() {
  const { subjectId = "" } = useParams();
  const read = useRoute<BookReply>("local/handouts/book", { subject: subjectId });
  const audio = useAudioIndex();
  if (!read.data) {
    if (read.isPending) return <PageSkeleton page="handout-book" />;
    if (read.error?.status === 404) throw new NotFoundError();
    return <LoadError onRetry={() => void read.refetch()} />;
  }
  const book = read.data.book;
  const colour = subjectColour(book.subject.position);
  const quick = book.entries.find((e) => e.kind === "quick_reference");
  const chapters: { topic: string; entries: BookReply["book"]["entries"] }[] = [];
  let openedBy: string | null | undefined;
  for (const e of book.entries) {
    if (e.kind === "quick_reference") continue;
    if (chapters.length === 0 || e.topicId !== openedBy) {
      chapters.push({ topic: e.topic ?? "", entries: [] });
      openedBy = e.topicId;
    }
    chapters[chapters.length - 1].entries.push(e);
  }
  const readCount = book.entries.filter((e) => e.state === "read").length;
  const inProgress = book.entries.filter((e) => e.state === "inProgress").length;
  const stop = (e: BookReply["book"]["entries"][number], title = e.title) => (
    <li key={e.id} className={s.stop}>
      <span className={s.node} data-state={e.state} style={{ borderColor: colour, background: e.state === "read" ? colour : undefined }}>{e.state === "read" ? "✓" : ""}</span>
      <Link href={`/handouts/${e.id}`} className={`${s.stopCard}${book.resume?.id === e.id ? ` ${s.current}` : ""}`}>
        <span className={s.stopTitle}>{title}</span>
        <EpisodeBadge id={e.id} audio={audio} />
        <span className={s.muted}>{e.state === "read" ? "Read" : e.state === "inProgress" ? "In progress" : ""}</span>
        <span aria-hidden>›</span>
      </Link>
    </li>
  );
  return (
    <ProtectedContent fallback={<PageSkeleton page="handout-book" />}>
      <div className={`page ${s.shelfPage}`} data-skel-page="handout-book">
        <Link href={`/handouts?exam=${encodeURIComponent(book.examId)}`} className="crumb">Handouts</Link>
        <div className="kicker">HANDOUTS · {readCount} OF {book.entries.length} READ{inProgress > 0 ? ` · ${inProgress} IN PROGRESS` : ""}</div>
        <h1 className="serif page-title">{book.subject.name}</h1>
        {book.entries.length === 0 && <p>This subject has no handouts yet.</p>}
        {book.resume && (
          <Link href={handoutHref(book.resume.id, book.resume.lastBlockId)} className={`card ${s.resume}`}>
            <div className="kicker">{book.resume.upNext ? "UP NEXT" : "CONTINUE READING"}</div>
            <div className={s.resumeTitle}>{book.resume.title}</div>
            <div className={s.muted}>{book.resume.place ?? book.subject.name}</div>
            <StateLine state={book.resume.state} colour={colour} />
            <EpisodeBadge id={book.resume.id} audio={audio} />
          </Link>
        )}
        {quick && (
          <section className={s.chapter}>
            <div className={s.chapterHead}><span className={s.chapterMark}>REF</span>Quick Reference</div>
            <ul className={s.stops}>{stop(quick, "Every key fact on a few pages")}</ul>
          </section>
        )}
        {chapters.map((c, i) => (
          <section key={i} className={s.chapter}>
            <div className={s.chapterHead}><span className={s.chapterMark}>CH. {i + 1}</span>{c.topic}</div>
            <ul className={s.stops}>{c.entries.map((e) => stop(e))}</ul>
          </section>
        ))}
      </div>
    </ProtectedContent>
  );
}

interface NotesReply {
  exam: { id: string; name: string } | null;
  total: number;
  withNotes: number;
  bookmarks: number;
  truncated: boolean;
  subjects: { id: string; name: string; position: number; handouts: { id: string; kind: string; title: string; marks: { id: string; kind: string; color: number; snapshot: string; note: string | null; blockId: string }[] }[] }[];
  bookmarkSubjects: { id: string; name: string; position: number; handouts: { id: string; kind: string; title: string; bookmarks: { id: string; blockId: string; label: string | null; heading: string | null }[] }[] }[];
}

export function HandoutNotes() {
  const params = useQueryParams();
  const exam = params.get("exam");
  const filter = params.get("filter");
  const read = useRoute<NotesReply>("local/handouts/notes", exam ? { exam } : {});
  if (!read.data) return read.isPending ? <PageSkeleton page="handout-notes" /> : <LoadError onRetry={() => void read.refetch()} />;
  const d = read.data;
  const base = "/handouts/notes?" + (d.exam ? `exam=${encodeURIComponent(d.exam.id)}&` : "");
  const handoutKicker = (h: { kind: string; title: string }) => (h.kind === "quick_reference" ? "QUICK REFERENCE" : h.title);
  const subjects = d.subjects
    .map((sub) => ({ ...sub, handouts: sub.handouts.map((h) => ({ ...h, marks: filter === "notes" ? h.marks.filter((m) => m.kind === "textbox" || m.note !== null) : h.marks })).filter((h) => h.marks.length > 0) }))
    .filter((sub) => sub.handouts.length > 0);
  return (
    <ProtectedContent fallback={<PageSkeleton page="handout-notes" />}>
      <div className={`page ${s.shelfPage}`} data-skel-page="handout-notes">
        <Link href={d.exam ? `/handouts?exam=${encodeURIComponent(d.exam.id)}` : "/handouts"} className="crumb">Handouts</Link>
        <div className="kicker">HANDOUTS{d.exam ? ` · ${d.exam.name}` : ""}</div>
        <h1 className="serif page-title">Your <em>notes</em>.</h1>
        {d.total === 0 && d.bookmarks === 0 ? (
          <div className="card"><div className="kicker">NOTHING MARKED YET</div><p>Select any text in a handout to highlight it or add a note.</p></div>
        ) : (
          <>
            <div role="group" aria-label="Show" className={s.tabs}>
              <Link href={base.slice(0, -1)} preventScrollReset aria-current={!filter || (filter !== "notes" && filter !== "bookmarks") ? "page" : undefined}>All {d.total}</Link>
              <Link href={base + "filter=notes"} preventScrollReset aria-current={filter === "notes" ? "page" : undefined}>With notes {d.withNotes}</Link>
              <Link href={base + "filter=bookmarks"} preventScrollReset aria-current={filter === "bookmarks" ? "page" : undefined}>Bookmarked pages {d.bookmarks}</Link>
            </div>
            {filter === "bookmarks" ? (
              d.bookmarkSubjects.length === 0 ? <p>No bookmarked pages yet. Use Bookmark at the top of any handout.</p> : d.bookmarkSubjects.map((sub) => (
                <section key={sub.id} className={s.noteSubject}>
                  <h2><span className={s.dot} style={{ background: subjectColour(sub.position) }} />{sub.name}</h2>
                  {sub.handouts.map((h) => (
                    <div key={h.id}>
                      <div className="kicker">{handoutKicker(h)}</div>
                      {h.bookmarks.map((b) => (
                        <Link key={b.id} href={handoutHref(h.id, b.blockId)} className={s.noteRow}>
                          <span className={s.noteBar} style={{ background: "var(--accent)" }} />
                          <span>{b.label ?? b.heading ?? "Bookmarked page"}{b.label && b.heading && <span className={s.sub}>{b.heading}</span>}</span>
                        </Link>
                      ))}
                    </div>
                  ))}
                </section>
              ))
            ) : subjects.length === 0 ? (
              <p>No notes yet. Click a highlight in a handout to add one.</p>
            ) : (
              subjects.map((sub) => (
                <section key={sub.id} className={s.noteSubject}>
                  <h2><span className={s.dot} style={{ background: subjectColour(sub.position) }} />{sub.name}</h2>
                  {sub.handouts.map((h) => (
                    <div key={h.id}>
                      <div className="kicker">{handoutKicker(h)}</div>
                      {h.marks.map((m) => (
                        <Link key={m.id} href={handoutHref(h.id, m.blockId)} className={s.noteRow}>
                          <span className={s.noteBar} style={{ background: m.kind === "textbox" ? "var(--ink3)" : `rgb(${(HIGHLIGHT_COLOURS[m.color] ?? HIGHLIGHT_COLOURS[0]).rgb})` }} />
                          <span>
                            {m.kind !== "textbox" && <span>{m.snapshot.replaceAll(OBJECT_REPLACEMENT, "…").trim()}</span>}
                            {m.note && <span className={m.kind === "textbox" ? s.noteBox : s.sub}>{m.note}</span>}
                          </span>
                        </Link>
                      ))}
                    </div>
                  ))}
                </section>
              ))
            )}
            {d.truncated && <p className={s.muted}>Showing your 2,000 oldest marks.</p>}
          </>
        )}
      </div>
    </ProtectedContent>
  );
}
