// "/study": the starting point of every quiz. "/study/exam/:id" switches the active exam.

import { useEffect, useState, type ReactNode } from "react";
import { useParams } from "react-router";
import { ConfirmDialog } from "../../components/dialogs";
import { grouped, modeLabel, plural } from "../../components/format";
import { Icon, type IconName } from "../../components/Icon";
import { HoverLink, Link, useNav } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useToast } from "../../components/toast";
import { queryClient } from "../../frame/query";
import { callRoute, errorText, readRoute, useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import { activeTitle, greeting, remoteTitle, totalQuestions } from "./logic";
import { MasteryMeter } from "../common/quiz-setup";
import type { RemoteQuiz, StudyOverview, StudyReply } from "../common/study-types";
import s from "./study.module.css";

export function StudyHubScreen() {
  const read = useRoute<StudyReply>("local/study", {});
  if (read.isPending) return <PageSkeleton page="study" />;
  if (read.isError || !read.data?.overview) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="The study overview" />;
  return <Hub overview={read.data.overview} settings={read.data.settings ?? {}} />;
}

/** Switches the active exam, whatever the outcome, and comes back to the hub. */
export function ExamSwitchScreen() {
  const { id } = useParams();
  const nav = useNav();
  useEffect(() => {
    let live = true;
    const done = () => {
      if (!live) return;
      void queryClient.invalidateQueries({ queryKey: ["local"] });
      nav.replace("/study");
    };
    if (id) readRoute("local/active-exam", { exam: id }).then(done, done);
    else done();
    return () => {
      live = false;
    };
    // Runs once per exam id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  return <PageSkeleton page="switch-exam" />;
}

function ModeTag({ mode }: { mode: string }) {
  return <span className={`tag ${s.modeTag}`}>{modeLabel(mode).toUpperCase()}</span>;
}

function Hub({ overview, settings }: { overview: StudyOverview; settings: Record<string, unknown> }) {
  const [hour, setHour] = useState<number | null>(null);
  useEffect(() => setHour(new Date().getHours()), []);
  const exam = overview.exam;
  if (!exam) {
    return (
      <div className={`page ${s.hub}`} data-skel-page="study">
        <div className="kicker">Study</div>
        <h1 className="serif page-title">No exams yet</h1>
        <div className={`card ${s.empty}`}>
          <p>Download an exam to this computer to study it here, even offline.</p>
          <Link href="/exams" className="btn">
            <Icon name="download" size={18} /> Exams on this computer
          </Link>
        </div>
      </div>
    );
  }
  const streak = typeof settings.currentStreak === "number" && settings.currentStreak > 0 ? settings.currentStreak : 0;
  const subjects = overview.subjects ?? [];
  const others = (overview.exams ?? []).filter((e) => e.id !== exam.id);
  const remote = overview.remote ?? [];
  const active = overview.active ?? [];
  const remoteBeside = others.length === 0 && remote.length > 0;
  const q = totalQuestions(overview);
  const withHandouts = subjects.filter((sub) => sub.quickReferenceId || sub.topics.some((t) => t.subtopics.some((st) => st.handoutId)));

  return (
    <div className={`page ${s.hub}`} data-skel-page="study">
      <header className={s.head}>
        <div>
          <div className="kicker">Study</div>
          <h1 className="serif page-title">{greeting(hour)}</h1>
        </div>
        {streak > 0 && (
          <span className={`pill ${s.streak}`}>
            <Icon name="bolt" size={15} fill /> {streak}-day streak
          </span>
        )}
      </header>

      <section aria-labelledby="exams-h" className={s.section}>
        <h2 id="exams-h" className={s.sectionTitle}>
          Your exams
        </h2>
        <div className={s.examRow}>
          <div className={`card ${s.examCard}`}>
            <div className={exam.shortName.length > 5 ? `${s.cover} ${s.coverSmall}` : s.cover} aria-hidden="true">
              {exam.shortName}
            </div>
            <div className={s.examText}>
              <span className={`tag ${s.nowTag}`}>Studying now</span>
              <div className={`serif ${s.examName}`}>{exam.name}</div>
              <div className={s.examMeta}>
                {plural(subjects.length, "subject", "subjects")} · {grouped(q)} questions · Edition v{exam.major ?? 0}.{exam.minor ?? 0}
              </div>
            </div>
          </div>
          {others.length > 0 && (
            <div className={s.switchCard}>
              <div className={s.switchTitle}>Switch exam</div>
              <div className={s.switchChips}>
                {others.map((e) => (
                  <Link key={e.id} href={`/study/exam/${encodeURIComponent(e.id)}`} className="chip">
                    {e.shortName}
                  </Link>
                ))}
              </div>
            </div>
          )}
          {remoteBeside && <RemoteCard remote={remote} overview={overview} compact />}
        </div>
      </section>

      {active.length > 0 && (
        <section aria-labelledby="active-h" className={s.section}>
          <h2 id="active-h" className={s.sectionTitle}>
            Pick up where you left off
          </h2>
          <ul className={`card ${s.list}`}>
            {active.slice(0, 5).map((a) => (
              <li key={a.id}>
                <HoverLink href={`/quiz/${encodeURIComponent(a.id)}`} className={s.listRow}>
                  <ModeTag mode={a.mode} />
                  <span className={s.listTitle}>{activeTitle(a, subjects)}</span>
                  <span className={s.progress}>
                    {a.answered}/{a.total}
                  </span>
                  <Icon name="chevron" size={16} className={s.chev} />
                </HoverLink>
              </li>
            ))}
          </ul>
        </section>
      )}

      {remote.length > 0 && !remoteBeside && (
        <section aria-labelledby="remote-h" className={s.section}>
          <RemoteCard remote={remote} overview={overview} />
        </section>
      )}

      <section aria-labelledby="modes-h" className={s.section}>
        <h2 id="modes-h" className={s.sectionTitle}>
          Choose a mode
        </h2>
        <div className={s.modes}>
          <ModeCard href="/study/practice" icon="study" kicker="STRUCTURED" title="Practice" text="Work through subjects, topics, and subtopics in order." />
          <ModeCard href="/study/random" icon="shuffle" kicker="MIXED" title="Random" text="Pull random questions from one whole subject." />
          <ModeCard href="/study/mock" icon="timer" kicker="SIMULATION" title="Mock Exam" text="A full timed exam, real-conditions. No feedback until the end." />
          {exam.pvpEnabled === true && (
            <ModeCard href="/study/duel" icon="bolt" kicker="COMPETE" title="Duel" text="Face another examinee in a live head-to-head quiz." live />
          )}
        </div>
      </section>

      <section aria-labelledby="subjects-h" className={s.section}>
        <div className={s.sectionHead}>
          <h2 id="subjects-h" className={s.sectionTitle}>
            Subjects <span className={s.count}>{subjects.length}</span>
          </h2>
          <span className={s.note}>Mastery from your answered practice questions</span>
        </div>
        <div className={`card ${s.tableCard}`}>
          <table className={s.table}>
            <thead>
              <tr>
                <th scope="col">Subject</th>
                <th scope="col" className={s.num}>Topics</th>
                <th scope="col" className={s.num}>Questions</th>
                <th scope="col">Mastery</th>
                <th scope="col">
                  <span className="sr-only">Start</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {subjects.map((sub) => {
                const id = encodeURIComponent(sub.id);
                return (
                  <tr key={sub.id}>
                    <th scope="row" className={s.subjectName}>
                      {sub.name}
                    </th>
                    <td className={s.num}>{sub.topics.filter((t) => t.questions > 0).length}</td>
                    <td className={s.num}>{grouped(sub.questions)}</td>
                    <td>
                      <MasteryMeter mastery={sub.mastery} started={sub.answered > 0} />
                    </td>
                    <td className={s.actions}>
                      <Link href={`/study/practice/${id}`} className="row-act" aria-label={`Practice ${sub.name}`}>
                        Practice
                      </Link>
                      <Link href={`/study/random?subject=${id}`} className="row-act" aria-label={`Random ${sub.name}`}>
                        Random
                      </Link>
                      <Link href={`/study/mock?subject=${id}`} className="row-act" aria-label={`Mock ${sub.name}`}>
                        Mock
                      </Link>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      </section>

      <section className={s.ways} aria-label="More ways to study">
        <div className={`card ${s.wayCard}`}>
          <div className={s.wayHead}>
            <Icon name="history" /> <h2 className={s.wayTitle}>Review</h2>
          </div>
          <Link href="/review/bookmarks" className={s.wayLink}>
            <span>Bookmarks</span>
            <span className={s.wayCount}>{grouped(overview.counts?.bookmarks ?? 0)}</span>
          </Link>
          <Link href="/review/mistakes" className={s.wayLink}>
            <span>Mistakes</span>
            <span className={(overview.counts?.mistakes ?? 0) > 0 ? `${s.wayCount} ${s.alarm}` : s.wayCount}>{grouped(overview.counts?.mistakes ?? 0)}</span>
          </Link>
          <Link href="/review/history" className={s.wayLink}>
            <span>Session History</span>
            <span className={s.wayCount}>{plural(overview.counts?.sessions ?? 0, "session", "sessions")}</span>
          </Link>
        </div>
        <WayCard href="/library" icon="folder" title="Library" text="Your practice tests and flashcard decks — the same on your phone." cta="OPEN LIBRARY" />
        <WayCard href="/bayanihan" icon="community" title="Bayanihan" text={`Decks and tests shared by fellow ${exam.shortName} learners.`} cta="BROWSE" />
        {withHandouts.length > 0 && (
          <div className={`card ${s.wayCard}`}>
            <div className={s.wayHead}>
              <Icon name="handout" /> <h2 className={s.wayTitle}>Handouts</h2>
            </div>
            <p className={s.wayText}>Reading notes for every subtopic, read as a book per subject. Your highlights sync with your phone.</p>
            <div className={s.bookLinks}>
              {withHandouts.map((sub) => (
                <Link key={sub.id} href={`/handouts/book/${encodeURIComponent(sub.id)}`} className={s.bookLink}>
                  {sub.name.toUpperCase()}
                </Link>
              ))}
            </div>
            <Link href="/handouts" className={s.cta}>
              BROWSE BY SUBJECT <Icon name="chevron" size={14} />
            </Link>
          </div>
        )}
      </section>
    </div>
  );
}

function ModeCard({ href, icon, kicker, title, text, live }: { href: string; icon: IconName; kicker: string; title: string; text: string; live?: boolean }) {
  return (
    <Link href={href} className={s.modeCard}>
      <span className={s.modeIcon} aria-hidden="true">
        <Icon name={icon} size={22} />
      </span>
      <span className={s.modeKicker}>
        {kicker}
        {live && <span className={`pill ${s.livePill}`}>LIVE</span>}
      </span>
      <span className={`serif ${s.modeTitle}`}>{title}</span>
      <span className={s.modeText}>{text}</span>
    </Link>
  );
}

function WayCard({ href, icon, title, text, cta }: { href: string; icon: IconName; title: string; text: string; cta: string }) {
  return (
    <div className={`card ${s.wayCard}`}>
      <div className={s.wayHead}>
        <Icon name={icon} /> <h2 className={s.wayTitle}>{title}</h2>
      </div>
      <p className={s.wayText}>{text}</p>
      <Link href={href} className={s.cta}>
        {cta} <Icon name="chevron" size={14} />
      </Link>
    </div>
  );
}

function resumeFailure(code: string): string {
  if (code === "not_found" || code === "empty_pool") return "That quiz can't be continued here any more.";
  if (code === "too_large") return "That quiz is too long to continue here.";
  return errorText(code);
}

/** Quizzes in progress on the user's other devices, continued here through the resume route. */
function RemoteCard({ remote, overview, compact = false }: { remote: RemoteQuiz[]; overview: StudyOverview; compact?: boolean }) {
  const [busy, setBusy] = useState<string | null>(null);
  const [replace, setReplace] = useState<string | null>(null);
  const toast = useToast();
  const nav = useNav();

  const resume = async (sessionId: string, withReplace: boolean) => {
    setBusy(sessionId);
    const r = await callRoute<{ id?: string; activeId?: string }>("/api/vexa/quiz/resume", { sessionId, replace: withReplace });
    setBusy(null);
    if (r.ok && typeof r.data.activeId === "string" && !withReplace) {
      setReplace(sessionId);
      return;
    }
    if (r.ok && typeof r.data.id === "string") {
      setReplace(null);
      void queryClient.invalidateQueries({ queryKey: ["local"] });
      nav.push(`/quiz/${encodeURIComponent(r.data.id)}`);
      return;
    }
    setReplace(null);
    const code = r.ok ? "failed" : r.error;
    toast.failed(code, resumeFailure(code));
    nav.refresh();
  };

  const body: ReactNode = (
    <ul className={s.remoteList}>
      {remote.slice(0, 5).map((r) => (
        <li key={r.sessionId}>
          <button type="button" className={s.remoteRow} disabled={busy !== null} aria-busy={busy === r.sessionId} onClick={() => void resume(r.sessionId, false)}>
            <ModeTag mode={r.mode} />
            <span className={s.listTitle}>{remoteTitle(r, overview.subjects ?? [])}</span>
            <span className={s.progress}>{busy === r.sessionId ? "Opening…" : `${r.answered}/${r.total}`}</span>
          </button>
        </li>
      ))}
    </ul>
  );

  return (
    <>
      <div className={compact ? `card ${s.remoteCard} ${s.remoteCompact}` : `card ${s.remoteCard}`}>
        <div className={s.remoteHead}>
          <Icon name="phone" size={18} />
          <h2 id="remote-h" className={s.remoteTitle}>
            Continue from another device
          </h2>
        </div>
        {body}
      </div>
      {replace && (
        <ConfirmDialog
          title="Replace your quiz here?"
          message="You have an unfinished quiz here in the same place. Continuing this one discards it, on every device."
          confirmLabel="Continue this one"
          busy={busy !== null}
          onConfirm={() => void resume(replace, true)}
          onClose={() => setReplace(null)}
        />
      )}
    </>
  );
}
