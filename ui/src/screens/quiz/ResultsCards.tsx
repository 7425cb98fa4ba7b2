// The figures of a finished quiz: the session record, the map of every question (a press opens
// that question in the review) and the score by topic.

import { durationText, modeLabel, percentText, plural } from "../../components/format";
import { resultsTitle, type ItemVerdict } from "./logic";
import type { QuizResult, QuizView } from "./types";
import s from "./results.module.css";

const VERDICT_WORD: Record<ItemVerdict, string> = { right: "right", wrong: "wrong", part: "partly right", blank: "blank" };

export function RecordCard({ view, result }: { view: QuizView; result: QuizResult }) {
  const total = view.items.length;
  const timed = view.timerSeconds != null;
  return (
    <section className={s.card} aria-labelledby="record-h">
      <h2 id="record-h" className="kicker">SESSION RECORD</h2>
      <dl className={s.record}>
        <dt>Mode</dt>
        <dd>{modeLabel(view.mode)}</dd>
        <dt>{view.topic ? "Topic" : "Subject"}</dt>
        <dd>{resultsTitle(view)}</dd>
        <dt>Length</dt>
        <dd>{total} q</dd>
        <dt>Answered</dt>
        <dd>
          {result.answered} of {total}
        </dd>
        <dt>Score</dt>
        <dd>
          <strong>{result.possible === total ? `${result.correct} / ${total}` : `${result.earned} / ${result.possible} points`}</strong>
        </dd>
        <dt>Time</dt>
        <dd>
          {durationText(result.durationMs)}
          {timed ? ` / ${Math.round((view.timerSeconds as number) / 60)}m` : ""}
        </dd>
      </dl>
    </section>
  );
}

export function QuestionMap({ view, verdicts, onJump }: { view: QuizView; verdicts: ItemVerdict[]; onJump: (i: number) => void }) {
  const anyBlank = verdicts.includes("blank");
  const flaggedNumbers = [...view.flagged].sort((a, b) => a - b).map((i) => i + 1);
  return (
    <section className={s.card} aria-labelledby="map-h">
      <h2 id="map-h" className="kicker">PER QUESTION</h2>
      <div className={s.map}>
        {view.items.map((_, i) => (
          <button key={i} type="button" className={`${s.mapCell} ${s[`v_${verdicts[i]}`]}`} aria-label={`Question ${i + 1}, ${VERDICT_WORD[verdicts[i]]}`} onClick={() => onJump(i)}>
            {i + 1}
          </button>
        ))}
      </div>
      <div className={s.legend} aria-hidden="true">
        <span>
          <i className={`${s.key} ${s.v_right}`} /> right
        </span>
        <span>
          <i className={`${s.key} ${s.v_wrong}`} /> wrong
        </span>
        {anyBlank && (
          <span>
            <i className={`${s.key} ${s.v_blank}`} /> blank
          </span>
        )}
      </div>
      {flaggedNumbers.length > 0 && (
        <p className={s.flagged}>
          {plural(flaggedNumbers.length, "question", "questions")} flagged: {flaggedNumbers.join(", ")}.
        </p>
      )}
    </section>
  );
}

export function TopicScores({ result }: { result: QuizResult }) {
  if (result.byTopic.length === 0) return null;
  return (
    <section className={`${s.card} ${s.wide}`} aria-labelledby="topic-h">
      <h2 id="topic-h" className="kicker">BY TOPIC</h2>
      <ul className={s.topics}>
        {result.byTopic.map((t) => {
          const share = t.possible > 0 ? t.earned / t.possible : 0;
          const tone = share < 0.4 ? "bad" : share < 0.7 ? "mid" : "good";
          return (
            <li key={t.topicId || t.topic} className={s.topicRow}>
              <span className={s.topicName}>{t.topic || "Other"}</span>
              <span className={s.topicCount}>
                {t.correct} / {t.total}
              </span>
              <span className={s.bar} role="img" aria-label={`${percentText(share)} of the points`}>
                <span className={`${s.fill} ${s[`t_${tone}`]}`} style={{ width: `${Math.round(share * 100)}%` }} />
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
