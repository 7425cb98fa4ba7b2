// "/analytics": the learner's study of the active exam in figures: readiness against the passing
// mark, cadence and the weekly trend, where to focus, the subject profile, the guided path and
// the reading of handouts. Read-only: every figure comes computed from "local/analytics".

import { useState } from "react";
import { two } from "../../components/format";
import { Icon } from "../../components/Icon";
import { Link } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import { GoalRing, MasteryBar, RadarChart, ReadinessGauge, WeeklyTrendChart } from "./charts";
import {
  cadenceLine,
  dueLabel,
  evidenceChip,
  latestWeek,
  ledgerDate,
  profileOrder,
  readinessChip,
  readingBar,
  readingLine,
  shareColor,
  type Scored,
  type TrendWeek,
} from "./logic";
import s from "./analytics.module.css";

interface Topic {
  topicId: string;
  topicName: string;
  answeredDistinct: number;
  score: number;
}

interface Subject extends Scored {
  correctDistinct?: number;
  topics: Topic[];
}

interface Guided {
  completion: number;
  coveredTotal: number;
  totalTopics: number;
  mastered: number;
  needsReview: number;
  covered: number;
  nextReviewAt: number | null;
  subjects?: { name: string; covered: number; total: number }[];
}

interface Reading {
  overall: { handouts: number; started: number; finished: number };
  subjects?: { id: string; handouts: number; started?: number; finished: number }[];
  subjectNames?: Record<string, string>;
  lastReadLabel: string | null;
}

export interface AnalyticsReply {
  exam: { name: string } | null;
  empty: string | boolean | null;
  state: "predictedReadiness" | "studyProgress";
  headlinePercent: number;
  passingPercent: number;
  mocksUsed: number;
  randomQuestionsUsed: number;
  stale: boolean;
  bottleneck: Subject | null;
  subjects: Subject[];
  radarSubjects: Subject[];
  weeklyTrend: TrendWeek[];
  activity: { currentStreak: number; longestStreak: number; todayQuestions: number; dailyGoal: number };
  guided: Guided | null;
  reading: Reading | null;
}

const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function AnalyticsScreen() {
  const read = useRoute<AnalyticsReply>("local/analytics", {});
  if (read.isPending) return <PageSkeleton page="analytics" />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Your figures" />;
  const a = read.data;
  const exam = a.exam ?? null;
  return (
    <div className={`page ${s.page}`} data-skel-page="analytics">
      <header className={s.header}>
        <div className={s.kickers}>
          <span className="kicker">THE LEDGER</span>
          <span className="kicker">{ledgerDate(new Date())}</span>
        </div>
        <h1 className="serif page-title">
          Your study, <em className={s.accent}>in figures.</em>
        </h1>
        {exam && <p className={s.examName}>{exam.name}</p>}
      </header>
      {!exam ? (
        <section className={`card ${s.card}`} aria-labelledby="no-exam-h">
          <h2 id="no-exam-h" className={s.cardTitle}>No exams yet</h2>
          <p className={s.text}>Download an exam on this computer (Exams on this computer, in the account menu), then come back here for your figures.</p>
        </section>
      ) : (
        <Figures a={a} />
      )}
    </div>
  );
}

function Figures({ a }: { a: AnalyticsReply }) {
  const subjects = list<Subject>(a.subjects);
  const radar = list<Subject>(a.radarSubjects);
  const empty = a.empty === true || a.empty === "noActivity";
  const reading = a.reading ?? null;
  return (
    <>
      <div className={s.pair}>
        {empty ? <EmptyProgress /> : <Readiness a={a} />}
        <Cadence a={a} />
      </div>
      {(subjects.length > 0 || radar.length >= 3) && (
        <div className={s.pair}>
          {subjects.length > 0 && <Focus subjects={subjects} />}
          <Profile subjects={subjects} radar={radar} passing={num(a.passingPercent, 70)} />
        </div>
      )}
      {a.guided && <GuidedPath g={a.guided} />}
      {reading && num(reading.overall?.started) > 0 && <ReadingCard r={reading} />}
    </>
  );
}

function EmptyProgress() {
  return (
    <section className={`card ${s.card}`} aria-label="Study progress">
      <span className="kicker">STUDY PROGRESS</span>
      <p className={`serif ${s.emptyTitle}`}>Nothing to read yet.</p>
      <p className={s.text}>Answer some questions in Practice, Random or a Mock exam — on your phone or here — and your readiness takes shape.</p>
      <Link href="/study" className={`btn ${s.self}`}>
        Start studying
      </Link>
    </section>
  );
}

function Readiness({ a }: { a: AnalyticsReply }) {
  const predicted = a.state === "predictedReadiness";
  const n = num(a.headlinePercent);
  const passing = num(a.passingPercent, 70);
  const chip = readinessChip(n, passing);
  const mocks = num(a.mocksUsed);
  const random = num(a.randomQuestionsUsed);
  const name = predicted ? "Predicted readiness" : "Study progress";
  return (
    <section className={`card ${s.card}`} aria-label={name}>
      <div className={s.cardHead}>
        <span className="kicker">{predicted ? "PREDICTED READINESS" : "STUDY PROGRESS"}</span>
        <span className="kicker">PASS {passing}%</span>
      </div>
      <div className={s.readiness}>
        <ReadinessGauge pct={n} passing={passing} label={`${name} ${Math.floor(n)} percent, passing mark ${passing} percent`} />
        <div className={s.readinessText}>
          {chip ? <span className={`${s.pill} ${chip.above ? s.pillGood : s.pillBad}`}>{chip.text}</span> : <span className={s.muted}>NO READING YET</span>}
          <p className={s.text}>
            {predicted
              ? `Mock-anchored against your ${passing}% passing mark.`
              : "Your recent accuracy across Practice, Random, Guided Path and Mistakes. Mock exams across your subjects turn this into a prediction."}
          </p>
        </div>
      </div>
      <hr className={s.rule} />
      <div className={s.chips} aria-label="Evidence">
        <span className={s.evidence}>{evidenceChip(mocks, random)}</span>
        {a.stale && <span className={`${s.evidence} ${s.evidenceGold}`}>NEEDS A REFRESH</span>}
        {a.bottleneck && (
          <span className={`${s.evidence} ${s.evidenceRed}`}>
            WEAKEST · {a.bottleneck.subjectName.toUpperCase()} · {Math.round(a.bottleneck.score)}%
          </span>
        )}
      </div>
    </section>
  );
}

function Cadence({ a }: { a: AnalyticsReply }) {
  const act = a.activity ?? { currentStreak: 0, longestStreak: 0, todayQuestions: 0, dailyGoal: 20 };
  const t = num(act.currentStreak);
  const weeks = list<TrendWeek>(a.weeklyTrend);
  const last = latestWeek(weeks);
  return (
    <section className={`card ${s.card}`} aria-labelledby="cadence-h">
      <div className={s.cardHead}>
        <h2 id="cadence-h" className={s.cardTitle}>Cadence</h2>
        <span className="kicker">STREAK · TREND</span>
      </div>
      <div className={s.cadence}>
        <GoalRing today={num(act.todayQuestions)} goal={num(act.dailyGoal, 20)} />
        <div>
          <span className="kicker">STREAK</span>
          <p className={s.streak}>
            <span className="serif">{t}</span> {t === 1 ? "day" : "days"}
          </p>
          <p className={s.text}>{cadenceLine(num(act.todayQuestions), num(act.dailyGoal, 20), num(act.longestStreak))}</p>
        </div>
      </div>
      <div className={s.cardHead}>
        <span className="kicker">WEEKLY ACCURACY</span>
        <span className="kicker" data-part="now">
          {last >= 0 ? `NOW · ${Math.round(weeks[last].percent)}%` : "LAST 12 WEEKS"}
        </span>
      </div>
      <WeeklyTrendChart weeks={weeks} passing={num(a.passingPercent, 70)} />
      <div className={s.axis}>
        <span>12 WEEKS AGO</span>
        <span>THIS WEEK</span>
      </div>
    </section>
  );
}

function Focus({ subjects }: { subjects: Subject[] }) {
  const [open, setOpen] = useState<Set<string>>(new Set());
  const toggle = (id: string) =>
    setOpen((o) => {
      const next = new Set(o);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  return (
    <section className={`card ${s.card}`} aria-labelledby="focus-h">
      <div className={s.cardHead}>
        <h2 id="focus-h" className={s.cardTitle}>Where to focus</h2>
        <span className="kicker">
          {subjects.length} {subjects.length === 1 ? "SUBJECT" : "SUBJECTS"}
        </span>
      </div>
      <div className={`${s.focusRow} ${s.focusHead}`}>
        <span>NO.</span>
        <span>SUBJECT / TOPIC</span>
        <span>SEEN</span>
        <span>MASTERY</span>
      </div>
      <ul className={s.focus} aria-label="Subjects">
        {subjects.map((sub, i) => {
          const isOpen = open.has(sub.subjectId);
          const panel = `focus-topics-${i}`;
          return (
            <li key={sub.subjectId || i} className={s.focusGroup}>
              <button type="button" className={`${s.focusRow} ${s.focusSubject}`} aria-expanded={isOpen} aria-controls={panel} onClick={() => toggle(sub.subjectId)}>
                <span className={s.no}>{two(i + 1)}</span>
                <span className={s.name}>
                  <Icon name="chevron" size={14} className={isOpen ? `${s.chev} ${s.chevOpen}` : s.chev} />
                  {sub.subjectName}
                </span>
                <span className={s.seen}>{sub.answeredDistinct > 0 ? sub.answeredDistinct : "—"}</span>
                <MasteryBar pct={sub.score} hasData={sub.answeredDistinct > 0} />
              </button>
              {isOpen && (
                <ul id={panel} className={s.focus} aria-label={`Topics of ${sub.subjectName}`}>
                  {list<Topic>(sub.topics).map((t) => (
                    <li key={t.topicId} className={`${s.focusRow} ${s.focusTopic}`}>
                      <span />
                      <span className={s.name}>{t.topicName}</span>
                      <span className={s.seen}>{t.answeredDistinct > 0 ? t.answeredDistinct : "—"}</span>
                      <MasteryBar pct={t.score} hasData={t.answeredDistinct > 0} />
                    </li>
                  ))}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function Profile({ subjects, radar, passing }: { subjects: Subject[]; radar: Subject[]; passing: number }) {
  return (
    <section className={`card ${s.card}`} aria-labelledby="profile-h">
      <div className={s.cardHead}>
        <h2 id="profile-h" className={s.cardTitle}>Readiness Profile</h2>
        <span className="kicker">
          {subjects.length}/{radar.length} SUBJECTS
        </span>
      </div>
      {radar.length >= 3 ? (
        <div className={s.profile}>
          <RadarChart subjects={radar} passing={passing} />
          <ol className={s.profileList} aria-label="Subjects, weakest first">
            {profileOrder(radar).map(({ n, s: sub }) => {
              const has = sub.answeredDistinct > 0;
              return (
                <li key={sub.subjectId || n} className={has ? s.profileLine : `${s.profileLine} ${s.noData}`}>
                  <span className={s.profileNo}>{n}</span>
                  <span className={s.name}>{sub.subjectName}</span>
                  <span className={s.seen}>{has ? `${Math.round(sub.score)}%` : "—"}</span>
                </li>
              );
            })}
          </ol>
        </div>
      ) : (
        <p className={s.text}>The profile draws once your exam has three or more subjects.</p>
      )}
    </section>
  );
}

function GuidedPath({ g }: { g: Guided }) {
  const pct = Math.round(num(g.completion) * 100);
  const subjects = list<{ name: string; covered: number; total: number }>(g.subjects);
  return (
    <section className={`card ${s.card}`} aria-labelledby="guided-h">
      <div className={s.cardHead}>
        <h2 id="guided-h" className={s.cardTitle}>Guided Path</h2>
        <span className="kicker">
          {g.coveredTotal}/{g.totalTopics} COVERED
        </span>
      </div>
      <div className={subjects.length ? s.guided : undefined}>
        <div className={s.guidedMain}>
          <span className="kicker">CURRICULUM COVERED</span>
          <p className={`serif ${s.bigFigure}`}>{pct}%</p>
          <div className={s.bar}>
            <span className={s.barFill} style={{ width: `${pct}%`, background: "var(--accent)" }} />
          </div>
          <p className={s.text}>
            {g.coveredTotal} of {g.totalTopics} topics covered
          </p>
          <div className={s.tiles}>
            {(
              [
                [g.mastered, "MASTERED"],
                [g.needsReview, "NEEDS REVIEW"],
                [g.covered, "UNVERIFIED"],
              ] as const
            ).map(([n, label]) => (
              <div key={label} className={s.tile}>
                <span className={`serif ${s.tileValue}`}>{n}</span>
                <span className="kicker">{label}</span>
              </div>
            ))}
          </div>
          {typeof g.nextReviewAt === "number" && (
            <p className={s.text}>
              Next review <strong>{dueLabel(g.nextReviewAt, new Date())}</strong>
            </p>
          )}
        </div>
        {subjects.length > 0 && (
          <ul className={s.lines} aria-label="Guided path by subject">
            {subjects.map((x, i) => (
              <li key={`${x.name}-${i}`} className={s.line}>
                <span className={s.name}>{x.name}</span>
                <span className={s.seen}>
                  {x.covered}/{x.total}
                </span>
                <span className={s.thinBar}>
                  <span style={{ width: `${x.total > 0 ? (100 * x.covered) / x.total : 0}%`, background: "var(--gold)" }} />
                </span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

function ReadingCard({ r }: { r: Reading }) {
  const o = r.overall;
  const share = o.handouts > 0 ? o.finished / o.handouts : 0;
  const color = shareColor(share);
  const withHandouts = list<{ id: string; handouts: number; finished: number }>(r.subjects).filter((x) => x.handouts > 0);
  return (
    <section className={`card ${s.card}`} aria-labelledby="reading-h">
      <div className={s.cardHead}>
        <h2 id="reading-h" className={s.cardTitle}>Reading</h2>
        <span className="kicker">
          {o.finished}/{o.handouts} READ
        </span>
      </div>
      <div className={s.cardHead}>
        <span className="kicker">HANDOUTS READ</span>
        <em className={`serif ${s.readFigure}`} style={{ color }}>
          {o.finished}/{o.handouts}
        </em>
      </div>
      <div className={s.bar}>
        <span className={s.barFill} style={{ width: `${readingBar(share) * 100}%`, background: color }} />
      </div>
      <p className={s.text}>{readingLine(o.handouts, o.started, o.finished)}</p>
      {withHandouts.length > 1 && (
        <ul className={s.lines} aria-label="Reading by subject">
          {withHandouts.map((x) => {
            const sh = x.finished / x.handouts;
            return (
              <li key={x.id} className={s.line}>
                <span className={s.name}>{r.subjectNames?.[x.id] ?? ""}</span>
                <span className={s.seen}>
                  {x.finished}/{x.handouts}
                </span>
                <span className={s.thinBar}>
                  <span style={{ width: `${readingBar(sh) * 100}%`, background: shareColor(sh) }} />
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {r.lastReadLabel && (
        <p className={s.lastRead}>
          <Icon name="handout" size={16} /> Last read <strong>{r.lastReadLabel}</strong>
        </p>
      )}
    </section>
  );
}
