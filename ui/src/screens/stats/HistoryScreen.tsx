// "/review/history": the ledger of finished sessions, filtered through the address, grouped by
// day, with the selected session's record, its star and a retry of what it missed.
// "/quiz/session/:id": one finished session replayed question by question with its keys.
// "/review": a redirect to the history or to a review list.

import { memo, startTransition, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Navigate, useParams } from "react-router";
import { modeKicker, two } from "../../components/format";
import { Icon, type IconName } from "../../components/Icon";
import { Link, NotFoundError, useNav, useQueryParams } from "../../components/nav";
import { AnswerLine, OptionButton, OptionGroup, QuestionStem, WhyPanel, isMulti, optionScore, verdictText, verdictTone } from "../../components/question";
import { PageSkeleton } from "../../components/skeleton";
import { useToast } from "../../components/toast";
import { callRoute, useRoute } from "../../frame/route";
import { isSessionId } from "../common/ids";
import { ReadFailure } from "../common/ReadFailure";
import { AskTutorButton, HandoutLink } from "../common/question-extras";
import { ResumeDialog, useQuizStart } from "../common/quiz-setup";
import {
  dayGroup,
  historyEmpty,
  historyFilters,
  historyHref,
  modeTag,
  pastKey,
  pastOptionStates,
  pastVerdict,
  pointsDiffer,
  recordMode,
  retryLabel,
  reviewNote,
  scoreText,
  sessionDuration,
  sessionPercent,
  sessionTime,
  sessionTimeText,
  sessionTitle,
  sessionTone,
  startedText,
  yourAnswer,
  type HistoryFilters,
  type PastAnswer,
  type SessionSummary,
  type Verdict,
} from "./logic";
import s from "./history.module.css";

interface Outline {
  id: string;
  retryCount: number;
  topics: { topicId: string | null; topic: string | null; count: number }[];
}

interface HistoryReply {
  exam: { id: string; name: string } | null;
  page?: { sessions: SessionSummary[]; next: number | null; outline: Outline | null } | null;
  selected?: SessionSummary | null;
}

const MODE_ICON: Record<string, IconName> = { practice: "study", random: "shuffle", mock: "timer", mistakes: "mistake", guided: "route" };
const modeIcon = (mode: string): IconName => (Object.hasOwn(MODE_ICON, mode) ? MODE_ICON[mode] : "history");

/** The clock reading once the screen has mounted (times are local and computed on the client). */
function useMounted(): Date | null {
  const [now, setNow] = useState<Date | null>(null);
  useEffect(() => setNow(new Date()), []);
  return now;
}

export function ReviewRedirect() {
  const params = useQueryParams();
  const tab = params.get("tab");
  const keep = (names: string[]) => {
    const q = new URLSearchParams();
    for (const n of names) {
      const v = params.get(n);
      if (v !== null) q.set(n, v);
    }
    const text = q.toString();
    return text ? `?${text}` : "";
  };
  const to = tab === "bookmarks" || tab === "mistakes" ? `/review/${tab}${keep(["subject", "q"])}` : `/review/history${keep(["id"])}`;
  return <Navigate to={to} replace />;
}

export function HistoryScreen() {
  const f = historyFilters(useQueryParams());
  const body: Record<string, unknown> = { starred: f.starred, before: f.before };
  if (f.mode) body.mode = f.mode;
  if (f.beforeId) body.beforeId = f.beforeId;
  if (f.id) body.id = f.id;
  const read = useRoute<HistoryReply>("local/history", body, { keepPrevious: true });
  if (read.isPending) return <PageSkeleton page="history" />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Session history" />;
  if (!read.data.exam) throw new NotFoundError();
  return <Ledger reply={read.data} f={f} updatedAt={read.dataUpdatedAt} />;
}

function Ledger({ reply, f, updatedAt }: { reply: HistoryReply; f: HistoryFilters; updatedAt: number }) {
  const now = useMounted();
  const exam = reply.exam!;
  const sessions = reply.page?.sessions ?? [];
  const next = reply.page?.next ?? null;
  const selected = reply.selected ?? null;
  const outline = reply.page?.outline && selected && reply.page.outline.id === selected.id ? reply.page.outline : null;
  // The star flips at once; a failed call puts it back. Fresh data replace the local flips.
  const [stars, setStars] = useState<Record<string, boolean>>({});
  useEffect(() => setStars({}), [updatedAt]);
  const starred = (x: SessionSummary) => stars[x.id] ?? x.starred === true;
  const toast = useToast();
  const nav = useNav();
  const star = async (x: SessionSummary) => {
    const on = !starred(x);
    setStars((m) => ({ ...m, [x.id]: on }));
    const r = await callRoute("/api/vexa/session-star", { id: x.id, on });
    if (!r.ok) {
      setStars((m) => ({ ...m, [x.id]: !on }));
      toast.failed(r.error);
      return;
    }
    nav.refresh();
  };

  const groups: { label: string; items: SessionSummary[] }[] = [];
  for (const x of sessions) {
    const label = now ? dayGroup(sessionTime(x), now) : "";
    const g = groups[groups.length - 1];
    if (g && g.label === label) g.items.push(x);
    else groups.push({ label, items: [x] });
  }
  const empty = historyEmpty(f);
  const last = sessions[sessions.length - 1];

  return (
    <div className={`page ${s.page}`} data-skel-page="history">
      <Link href="/study" className="crumb">
        <Icon name="back" size={15} /> Study
      </Link>
      <div className="kicker">THE LEDGER</div>
      <h1 className="serif page-title">Session history</h1>
      <nav className={s.filters} aria-label="Filters">
        <div className={f.starred ? `${s.segments} ${s.dimmed}` : s.segments}>
          {(["", "practice", "random", "mock", "guided"] as const).map((m) => {
            const on = !f.starred && (f.mode ?? "") === m;
            return (
              <Link key={m} href={historyHref({ mode: m || null })} className={on ? `${s.segment} ${s.segmentOn}` : s.segment} aria-current={on ? "page" : undefined}>
                {m ? m.toUpperCase() : "ALL"}
              </Link>
            );
          })}
        </div>
        <Link
          href={f.starred ? "/review/history" : historyHref({ starred: true })}
          className={f.starred ? `${s.starToggle} ${s.starOn}` : s.starToggle}
          aria-label={f.starred ? "Show all sessions" : "Show starred sessions"}
          title={f.starred ? "Show all sessions" : "Show starred sessions"}
        >
          <Icon name="star" size={18} />
        </Link>
      </nav>
      <div className={s.layout}>
        <div className={s.list}>
          {sessions.length === 0 ? (
            <div className={`card ${s.empty}`}>
              <span className="kicker">{empty.kicker}</span>
              <p className={s.emptyLine}>{empty.line}</p>
              {!f.mode && !f.starred && (
                <Link href="/study" className="btn">
                  Start a drill
                </Link>
              )}
            </div>
          ) : (
            groups.map((g, gi) => (
              <section key={`${g.label}-${gi}`} className={s.group} aria-label={g.label || "Sessions"}>
                <h2 className={s.groupHead}>
                  <span>{g.label.toUpperCase()}</span>
                  <span className={s.groupRule} aria-hidden="true" />
                  <span className={s.groupCount}>{two(g.items.length)}</span>
                </h2>
                <ul className={s.cards}>
                  {g.items.map((x) => (
                    <li key={x.id}>
                      <SessionCard x={x} f={f} now={now} current={selected?.id === x.id} starred={starred(x)} />
                    </li>
                  ))}
                </ul>
              </section>
            ))
          )}
          {next !== null && last && (
            <Link href={historyHref({ mode: f.mode, starred: f.starred, before: next, beforeId: last.id })} className={`btn-ghost ${s.older}`}>
              Older sessions
            </Link>
          )}
        </div>
        <aside className={s.pane} aria-label="Session record">
          {selected ? (
            <SessionRecord key={selected.id} x={selected} examId={exam.id} outline={outline} now={now} starred={starred(selected)} onStar={() => void star(selected)} />
          ) : (
            <div className={s.nothing}>
              <span className="kicker">NO SESSION PICKED</span>
              <p className={s.emptyLine}>Finish a drill and it lands here, with its score and every answer.</p>
            </div>
          )}
        </aside>
      </div>
    </div>
  );
}

function Bar({ x, thick }: { x: SessionSummary; thick?: boolean }) {
  const p = sessionPercent(x);
  const tone = sessionTone(x);
  return (
    <span className={thick ? `${s.bar} ${s.barThick}` : s.bar} aria-hidden="true">
      <span className={`${s.fill} ${s[`tone_${tone}`]}`} style={{ width: `${Math.min(100, p)}%` }} />
      {x.mode === "mock" && <span className={s.marker} style={{ left: `${Math.min(100, Math.max(0, x.passingPercent))}%` }} />}
    </span>
  );
}

function SessionCard({ x, f, now, current, starred }: { x: SessionSummary; f: HistoryFilters; now: Date | null; current: boolean; starred: boolean }) {
  const ref = useRef<HTMLAnchorElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!current || !el) return;
    const r = el.getBoundingClientRect();
    if (r.top < 0 || r.bottom > window.innerHeight) el.scrollIntoView({ block: "nearest" });
  }, [current]);
  const { title, subtitle } = sessionTitle(x);
  const p = sessionPercent(x);
  const duration = sessionDuration(x.durationMs);
  return (
    <Link
      ref={ref}
      href={historyHref({ mode: f.mode, starred: f.starred, before: f.before, beforeId: f.beforeId, id: x.id })}
      preventScrollReset
      className={current ? `${s.card} ${s.cardOn}` : s.card}
      aria-current={current ? "true" : undefined}
      data-mode={x.mode}
    >
      <span className={s.cardTop}>
        <span className={`tag ${s.modeTag}`}>{modeTag(x.mode)}</span>
        <span className={s.time}>{now ? sessionTimeText(sessionTime(x), now) : ""}</span>
        {x.mode === "mock" && <span className={`${s.verdict} ${x.passed ? s.pass : s.fail}`}>{x.passed ? "PASS" : "FAIL"}</span>}
        {starred && (
          <span className={s.starMark} title="Starred">
            <Icon name="star" size={14} fill />
            <span className="sr-only">Starred</span>
          </span>
        )}
      </span>
      <span className={`serif ${s.cardTitle}`}>{title}</span>
      {subtitle && <span className={s.cardSub}>{subtitle}</span>}
      <Bar x={x} />
      <span className={s.foot}>
        {`${scoreText(x)}   ·   ${p}%`}
        {duration ? `   ·   ${duration}` : ""}
      </span>
    </Link>
  );
}

function Figure({ label, children, tone }: { label: string; children: ReactNode; tone?: string }) {
  return (
    <div className={s.figure}>
      <dt className="kicker">{label}</dt>
      <dd className={tone ? `serif ${s.figureValue} ${s[`tone_${tone}`]}` : `serif ${s.figureValue}`}>{children}</dd>
    </div>
  );
}

function SessionRecord({ x, examId, outline, now, starred, onStar }: { x: SessionSummary; examId: string; outline: Outline | null; now: Date | null; starred: boolean; onStar: () => void }) {
  const quiz = useQuizStart();
  const { title } = sessionTitle(x);
  const p = sessionPercent(x);
  const tone = sessionTone(x);
  const duration = sessionDuration(x.durationMs);
  const timer = x.timerSeconds ? sessionDuration(x.timerSeconds * 1000) : "";
  const retry = outline?.retryCount ?? 0;
  const topics = outline?.topics ?? [];
  return (
    <div className={s.record} data-mode={x.mode}>
      <div className={s.eyebrow}>
        <Icon name={modeIcon(x.mode)} size={16} />
        <span className={`tag ${s.modeTag}`}>{modeTag(x.mode)}</span>
        {x.subject && <span>{x.subject.toUpperCase()}</span>}
        <span>{now ? sessionTimeText(sessionTime(x), now) : ""}</span>
      </div>
      <div className={s.recordHead}>
        <h2 className={`serif ${s.recordTitle}`}>{title}</h2>
        <button type="button" className={starred ? `${s.bigStar} ${s.starOn}` : s.bigStar} aria-pressed={starred} aria-label={starred ? "Unstar session" : "Star session"} onClick={onStar}>
          <Icon name="star" size={24} fill={starred} />
        </button>
      </div>
      {x.mode === "mock" && <p className={`${s.verdict} ${x.passed ? s.pass : s.fail}`}>{x.passed ? "PASSED" : "FAILED"}</p>}
      <dl className={s.figures}>
        <Figure label="QUESTIONS">{x.scoreTotal}</Figure>
        <Figure label="CORRECT">{x.scoreCorrect}</Figure>
        {pointsDiffer(x) && (
          <Figure label="POINTS">
            {x.pointsEarned}/{x.pointsPossible}
          </Figure>
        )}
        <Figure label="ACCURACY" tone={tone}>
          {p}%
        </Figure>
        <Figure label="TIME">{duration || "—"}</Figure>
      </dl>
      <div className={s.actions}>
        <Link href={`/quiz/session/${encodeURIComponent(x.id)}`} className="btn">
          Review session
        </Link>
        {retry > 0 && (
          <button
            type="button"
            className="btn-ghost"
            disabled={quiz.busy}
            onClick={() => void quiz.start({ mode: "mistakes", examId, subjectId: null, fromSession: x.id, reveal: "each", length: 1 })}
          >
            {quiz.busy ? "Starting…" : retryLabel(retry)}
          </button>
        )}
      </div>
      <section aria-labelledby="record-h">
        <h3 id="record-h" className="kicker">SESSION RECORD</h3>
        <dl className={s.rows}>
          <dt>Mode</dt>
          <dd>{recordMode(x.mode)}</dd>
          {x.subject && (
            <>
              <dt>Subject</dt>
              <dd>{x.subject}</dd>
            </>
          )}
          {x.topic && (
            <>
              <dt>Topic</dt>
              <dd>{x.topic}</dd>
            </>
          )}
          <dt>Length</dt>
          <dd>{x.scoreTotal} q</dd>
          <dt>Timer</dt>
          <dd>{timer || "untimed"}</dd>
          <dt>Started</dt>
          <dd>{now ? startedText(x.startedAt) : "—"}</dd>
          <dt>Duration</dt>
          <dd>{duration || "—"}</dd>
        </dl>
      </section>
      {topics.length > 0 && (
        <section aria-labelledby="topics-h">
          <h3 id="topics-h" className="kicker">
            {topics.length === 1 ? "TOPIC COVERED" : "TOPICS COVERED"}
          </h3>
          <ul className={s.topics}>
            {topics.map((t, i) => (
              <li key={`${t.topicId ?? "none"}-${i}`}>
                <span>{t.topic ?? "Other topic"}</span>
                <span className={s.topicCount}>{t.count} q</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section aria-labelledby="score-h" className={s.score}>
        <h3 id="score-h" className="kicker">
          SCORE — {x.pointsEarned}/{x.pointsPossible}
        </h3>
        <p className={`serif ${s.scorePercent} ${s[`tone_${tone}`]}`}>{p}%</p>
        <Bar x={x} thick />
        {x.mode === "mock" && <p className={s.passing}>PASSING LINE AT {x.passingPercent}%</p>}
      </section>
      <ResumeDialog quiz={quiz} />
    </div>
  );
}

// ------------------------------------------------------------------ session review

interface SessionReply {
  session: SessionSummary;
  exam?: { labelStyle?: string | null } | null;
  answers: (PastAnswer & { handoutId?: string | null; subtopic?: string | null })[];
}

const VERDICT_WORD = { right: "right", part: "partly right", wrong: "wrong", blank: "blank" } as const;

// A step redraws only the two segments whose state changed.
const Segment = memo(function Segment({ n, verdict, current }: { n: number; verdict: Verdict; current: boolean }) {
  return (
    <li className={`${s.seg} ${s[`v_${verdict}`]} ${current ? s.segOn : ""}`} data-verdict={verdict} aria-current={current ? "step" : undefined} aria-label={`Question ${n}, ${VERDICT_WORD[verdict]}`} />
  );
});

export function SessionReviewScreen() {
  const { id } = useParams();
  const valid = isSessionId(id);
  const read = useRoute<SessionReply>("local/session", { id }, { enabled: valid });
  if (!valid) throw new NotFoundError();
  if (read.isPending) return <PageSkeleton page="session" />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="The session" back={{ href: "/review/history", label: "Back to history" }} />;
  return <Replay id={id} reply={read.data} />;
}

function Replay({ id, reply }: { id: string; reply: SessionReply }) {
  const items = Array.isArray(reply.answers) ? reply.answers : [];
  const session = reply.session;
  const labelStyle = reply.exam?.labelStyle ?? null;
  const [at, setAt] = useState(0);
  const stage = useRef<HTMLDivElement>(null);
  const total = items.length;
  const back = `/review/history?id=${encodeURIComponent(id)}`;
  const step = useCallback((by: number) => setAt((i) => Math.max(0, Math.min(total - 1, i + by))), [total]);
  const onPrev = useCallback(() => step(-1), [step]);
  const onNext = useCallback(() => step(1), [step]);
  useEffect(() => {
    for (const pane of stage.current?.querySelectorAll<HTMLElement>(`[data-item="${at}"] [data-pane]`) ?? []) pane.scrollTo?.({ top: 0 });
  }, [at]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable)) return;
      e.preventDefault();
      step(e.key === "ArrowRight" ? 1 : -1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [step]);
  const verdicts = useMemo(() => items.map(pastVerdict), [items]);
  // The neighbours of the settled item stay drawn and laid out (invisible), so a step only shows
  // a question that is ready; the new neighbours are drawn once the step has painted.
  const [settled, setSettled] = useState(0);
  useEffect(() => {
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => startTransition(() => setSettled(at)), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [at]);
  const drawn = [...new Set([settled - 1, settled, settled + 1, at])].filter((i) => i >= 0 && i < total).sort((a, b) => a - b);
  const item = items[at];
  const kicker = `${modeKicker(session.mode)} · ${session.subject ? session.subject.toUpperCase() : "ALL SUBJECTS"} · REVIEW`;
  return (
    <div className={s.replay} data-skel-page="session">
      <header className={s.replayHead}>
        <div className={s.replayTitle}>
          <span className="kicker">{kicker}</span>
          <span className={s.replayCount}>
            {two(total ? at + 1 : 0)} / {total}
          </span>
          {item?.topic && <span className={s.replayTopic}>{item.topic}</span>}
        </div>
        <Link href={back} className={s.close} aria-label="Leave the review" title="Leave the review">
          <Icon name="close" size={18} />
        </Link>
      </header>
      <ol className={s.strip} aria-label="Questions">
        {verdicts.map((v, i) => (
          <Segment key={i} n={i + 1} verdict={v} current={i === at} />
        ))}
      </ol>
      {item ? (
        <div ref={stage} className={s.stage}>
          {drawn.map((i) => (
            <div key={i} className={s.panes} data-item={i} data-current={i === at || undefined} aria-hidden={i !== at || undefined} inert={i !== at}>
              <ReplayItem
                item={items[i]}
                index={i}
                last={i === total - 1}
                sessionId={id}
                labelStyle={labelStyle}
                verdict={verdicts[i]}
                onPrev={onPrev}
                onNext={onNext}
                back={back}
              />
            </div>
          ))}
        </div>
      ) : (
        <p className={s.emptyLine}>Nothing here.</p>
      )}
    </div>
  );
}

const ReplayItem = memo(function ReplayItem({
  item,
  index,
  last,
  sessionId,
  labelStyle,
  verdict,
  onPrev,
  onNext,
  back,
}: {
  item: SessionReply["answers"][number];
  index: number;
  last: boolean;
  sessionId: string;
  labelStyle: string | null;
  verdict: ReturnType<typeof pastVerdict>;
  onPrev: () => void;
  onNext: () => void;
  back: string;
}) {
  const key = pastKey(item);
  const picks = item.picks ?? [];
  const multi = isMulti(item.type);
  const states = pastOptionStates(item);
  return (
    <>
      <div className={s.questionPane} data-pane>
        <QuestionStem text={item.stem} images={item.stemImages} />
        {key ? (
          <WhyPanel
            verdict={verdict === "blank" ? "Left blank." : verdictText(key.earned, key.possible, key.fullMarks)}
            verdictTone={verdict === "blank" ? "bad" : verdictTone(key)}
            answerLine={<AnswerLine options={item.options} correctIds={key.correctIds} labelStyle={labelStyle} />}
            scoreLine={multi ? `${key.earned} of ${key.possible} points` : null}
            explanation={key.explanation}
            images={key.explanationImages}
          >
            <HandoutLink handoutId={item.handoutId} subtopic={item.subtopic} />
            <AskTutorButton ask={{ source: "session", sessionId, index }} />
          </WhyPanel>
        ) : (
          <p className={s.hiddenKey}>Left blank in a session ended early — its answer stays hidden. Answer it in a drill to see the key.</p>
        )}
      </div>
      <div className={s.choicesPane} data-pane>
        <span className="kicker">{yourAnswer(item, labelStyle)}</span>
        <OptionGroup multi={multi} label={`Options of question ${index + 1}`}>
          {item.options.map((o, i) => (
            <OptionButton
              key={o.id}
              index={i}
              labelStyle={labelStyle}
              text={o.text}
              images={o.images}
              state={states[i]}
              multi={multi}
              checked={picks.includes(o.id)}
              score={key ? optionScore(item.type, key.correctIds.includes(o.id), picks.includes(o.id)) : null}
              disabled
            />
          ))}
        </OptionGroup>
        <p className={s.note}>{reviewNote(verdict, last)}</p>
        <div className={s.replayActions}>
          {index > 0 && (
            <button type="button" className="btn-ghost" onClick={onPrev}>
              Previous
            </button>
          )}
          {last ? (
            <Link href={back} className="btn">
              Done reviewing
            </Link>
          ) : (
            <button type="button" className="btn" onClick={onNext}>
              Next question
            </button>
          )}
        </div>
      </div>
    </>
  );
});

