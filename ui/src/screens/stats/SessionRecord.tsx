// The selected session's record beside the ledger: its figures, star, review and retry of what
// it missed, the record rows, the topics it covered and its score.

import type { ReactNode } from "react";
import { Icon, type IconName } from "../../components/Icon";
import { Link } from "../../components/nav";
import { ResumeDialog, useQuizStart } from "../common/quiz-setup";
import { modeTag, pointsDiffer, recordMode, retryLabel, sessionDuration, sessionPercent, sessionTime, sessionTimeText, sessionTitle, sessionTone, startedText, type SessionSummary } from "./logic";
import { Bar } from "./SessionCard";
import s from "./history.module.css";

export interface Outline {
  id: string;
  retryCount: number;
  topics: { topicId: string | null; topic: string | null; count: number }[];
}

const MODE_ICON: Record<string, IconName> = { practice: "study", random: "shuffle", mock: "timer", mistakes: "mistake", guided: "route" };
const modeIcon = (mode: string): IconName => (Object.hasOwn(MODE_ICON, mode) ? MODE_ICON[mode] : "history");

function Figure({ label, children, tone }: { label: string; children: ReactNode; tone?: string }) {
  return (
    <div className={s.figure}>
      <dt className="kicker">{label}</dt>
      <dd className={tone ? `serif ${s.figureValue} ${s[`tone_${tone}`]}` : `serif ${s.figureValue}`}>{children}</dd>
    </div>
  );
}

export function SessionRecord({ x, examId, outline, now, starred, onStar }: { x: SessionSummary; examId: string; outline: Outline | null; now: Date | null; starred: boolean; onStar: () => void }) {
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
      <RecordRows x={x} now={now} duration={duration} timer={timer} />
      {topics.length > 0 && <TopicsCovered topics={topics} />}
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

function RecordRows({ x, now, duration, timer }: { x: SessionSummary; now: Date | null; duration: string; timer: string }) {
  return (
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
  );
}

function TopicsCovered({ topics }: { topics: Outline["topics"] }) {
  return (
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
  );
}
