// "/analytics": readiness, subject scores, the weekly trend, guided and reading progress.

import { StatTile } from "../../components/StatTile";
import { PageSkeleton } from "../../components/skeleton";
import { useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import { BarList, Radar, TrendChart, type TrendWeek } from "./charts";
import s from "./stats.module.css";

interface Subject {
  subjectId: string;
  subjectName: string;
  answeredDistinct: number;
  correctDistinct: number;
  score: number;
  topics: { topicId: string; topicName: string; score: number; answeredDistinct: number }[];
}

interface AnalyticsReply {
  empty: string | null;
  state: "studyProgress" | "predictedReadiness";
  headlinePercent: number;
  mocksUsed: number;
  randomQuestionsUsed: number;
  stale: boolean;
  bottleneck: Subject | null;
  subjects: Subject[];
  radarSubjects: Subject[];
  weeklyTrend: TrendWeek[];
  exam: { name: string } | null;
  passingPercent: number;
  activity: { currentStreak: number; longestStreak: number; todayQuestions: number; dailyGoal: number };
  guided: { coveredTotal: number; totalTopics: number; completion: number } | null;
  reading: { overall: { handouts: number; started: number; finished: number }; lastReadLabel: string | null } | null;
}

export function AnalyticsScreen() {
  const read = useRoute<AnalyticsReply>("local/analytics", {});
  if (read.isPending) return <PageSkeleton page="analytics" />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Your progress" />;
  // Every member is read defensively: an older native side may leave some out.
  const a: AnalyticsReply = {
    ...read.data,
    headlinePercent: read.data.headlinePercent ?? 0,
    passingPercent: read.data.passingPercent ?? 70,
    mocksUsed: read.data.mocksUsed ?? 0,
    subjects: read.data.subjects ?? [],
    radarSubjects: read.data.radarSubjects ?? [],
    weeklyTrend: read.data.weeklyTrend ?? [],
    activity: read.data.activity ?? { currentStreak: 0, longestStreak: 0, todayQuestions: 0, dailyGoal: 20 },
    guided: read.data.guided ?? null,
    reading: read.data.reading ?? null,
    exam: read.data.exam ?? null,
    bottleneck: read.data.bottleneck ?? null,
  };
  const headline = a.state === "predictedReadiness" ? "Predicted readiness" : "Study progress";
  return (
    <div className="page" data-skel-page="analytics" data-testid="analytics-screen">
      <div className="kicker">Analytics</div>
      <h1 className="serif page-title">Your progress{a.exam ? ` · ${a.exam.name}` : ""}</h1>
      {a.empty === "noActivity" && <p className={s.muted}>Answer a few questions and your progress shows here.</p>}
      <div className={s.tiles}>
        <StatTile value={`${Math.round(a.headlinePercent)}%`} label={headline} />
        <StatTile value={`${a.passingPercent}%`} label="Pass mark" />
        <StatTile value={`${a.mocksUsed}`} label="Mock exams" />
        <StatTile value={`${a.activity.currentStreak}`} label="Day streak" />
        <StatTile value={`${a.activity.todayQuestions} / ${a.activity.dailyGoal}`} label="Today" />
      </div>
      {a.stale && <p className={s.muted}>Your latest answers are over a month old: the figures may be out of date.</p>}
      {a.bottleneck && (
        <p>
          Weakest subject: <strong>{a.bottleneck.subjectName}</strong> ({Math.round(a.bottleneck.score)}%)
        </p>
      )}
      <div className={s.grid}>
        <section className={`card ${s.section}`}>
          <h2>Weekly accuracy</h2>
          <TrendChart weeks={a.weeklyTrend} />
        </section>
        <section className={`card ${s.section}`}>
          <h2>Subjects</h2>
          {a.subjects.length === 0 ? (
            <p className={s.muted}>No answered questions yet.</p>
          ) : (
            <BarList label="Score by subject, weakest first" bars={a.subjects.map((x) => ({ label: x.subjectName || x.subjectId, value: x.score }))} />
          )}
        </section>
        {a.radarSubjects.length >= 3 && (
          <section className={`card ${s.section}`}>
            <h2>Balance</h2>
            <Radar axes={a.radarSubjects.map((x) => ({ label: x.subjectName, value: x.score }))} />
          </section>
        )}
        <section className={`card ${s.section}`}>
          <h2>Guided path and reading</h2>
          <p>
            {a.guided ? `${a.guided.coveredTotal} of ${a.guided.totalTopics} topics covered` : "The guided path has not been started."}
          </p>
          {a.reading && (
            <p>
              {a.reading.overall.finished} of {a.reading.overall.handouts} handouts finished
              {a.reading.lastReadLabel ? ` · last read ${a.reading.lastReadLabel}` : ""}
            </p>
          )}
        </section>
      </div>
    </div>
  );
}
