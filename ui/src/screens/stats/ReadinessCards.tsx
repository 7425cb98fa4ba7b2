// The first row of the analytics screen: readiness against the passing mark (or the card of a
// learner with nothing to read yet), and the cadence with its streak and weekly trend.

import { Link } from "../../components/nav";
import { num, list, type AnalyticsReply } from "./analyticsReply";
import { GoalRing, ReadinessGauge, WeeklyTrendChart } from "./charts";
import { cadenceLine, evidenceChip, latestWeek, readinessChip, type TrendWeek } from "./logic";
import s from "./analytics.module.css";

export function EmptyProgress() {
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

export function Readiness({ a }: { a: AnalyticsReply }) {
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

export function Cadence({ a }: { a: AnalyticsReply }) {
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
