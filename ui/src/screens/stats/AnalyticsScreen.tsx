// "/analytics": the learner's study of the active exam in figures: readiness against the passing
// mark, cadence and the weekly trend, where to focus, the subject profile, the guided path and
// the reading of handouts. Read-only: every figure comes computed from "local/analytics". This
// file lays out the cards; each row's cards are beside it.

import { PageSkeleton } from "../../components/skeleton";
import { useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import { list, num, type AnalyticsReply, type Subject } from "./analyticsReply";
import { ledgerDate } from "./logic";
import { GuidedPath, ReadingCard } from "./ProgressCards";
import { Cadence, EmptyProgress, Readiness } from "./ReadinessCards";
import { Focus, Profile } from "./SubjectCards";
import s from "./analytics.module.css";

export type { AnalyticsReply } from "./analyticsReply";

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
