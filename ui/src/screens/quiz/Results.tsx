// The results of a finished quiz: the verdict against the passing line, the session record, a
// map of every question, the score by topic and a question-by-question review.

import { useEffect, useRef, useState } from "react";
import { durationText, modeLabel, optionLabel, percentText, plural } from "../../components/format";
import { Icon } from "../../components/Icon";
import { Link } from "../../components/nav";
import { AnswerLine, OptionButton, OptionGroup, QuestionStem, WhyPanel, isMulti, optionScore, verdictText, verdictTone } from "../../components/question";
import { RichText } from "../../components/richtext";
import { backPath, itemVerdict, optionStates, quizKicker, resultsTitle, scorePercent, type ItemVerdict } from "./logic";
import { AskTutorButton, HandoutLink } from "../common/question-extras";
import type { QuizItem, QuizResult, QuizView } from "./types";
import s from "./results.module.css";

type Filter = "all" | "wrong" | "right";

const VERDICT_WORD: Record<ItemVerdict, string> = { right: "right", wrong: "wrong", part: "partly right", blank: "blank" };
const VERDICT_TAG: Record<ItemVerdict, string> = { right: "RIGHT", wrong: "WRONG", part: "PARTIAL", blank: "BLANK" };

function backLabel(view: QuizView): string {
  if (view.mode === "mock") return "Sit another mock";
  if (view.source === "session") return "Back to session";
  if (view.mode === "mistakes") return "Back to mistakes";
  if (view.source === "bookmarks") return "Back to bookmarks";
  return "Drill again";
}

function tutorPath(view: QuizView): string {
  const g = view.guided!;
  const e = encodeURIComponent;
  return `/tutor/${e(g.conversationId)}?quiz=${e(view.id)}&call=${e(g.toolCallId)}`;
}

export function QuizResults({ view }: { view: QuizView }) {
  const result = view.result as QuizResult;
  const items = view.items;
  const total = items.length;
  const p = scorePercent(result);
  const passed = result.passed === true;
  const title = resultsTitle(view);
  const verdicts = items.map(itemVerdict);
  const notRight = verdicts.filter((v) => v !== "right").length;
  const anyBlank = verdicts.includes("blank");
  const flaggedNumbers = [...view.flagged].sort((a, b) => a - b).map((i) => i + 1);
  const timed = view.timerSeconds != null;

  const [filter, setFilter] = useState<Filter>("all");
  const [open, setOpen] = useState<number | null>(null);
  const scrollTo = useRef<number | null>(null);
  useEffect(() => {
    if (scrollTo.current === null) return;
    const el = document.getElementById(`review-${scrollTo.current}`);
    scrollTo.current = null;
    el?.scrollIntoView({ behavior: "smooth", block: "start" });
    el?.querySelector<HTMLButtonElement>("button")?.focus({ preventScroll: true });
  });

  const shown = items.filter((_, i) => filter === "all" || (filter === "right" ? verdicts[i] === "right" : verdicts[i] !== "right"));
  const guided = !!view.guided;
  const home = guided ? { href: tutorPath(view), label: "Back to the tutor" } : { href: "/study", label: "Back to Study" };

  const jump = (i: number) => {
    setFilter("all");
    setOpen(i);
    scrollTo.current = i;
  };

  return (
    <div className={s.results} data-skel-page="quiz">
      <header className={s.header}>
        <Link href={home.href} className={s.close} aria-label={home.label} title={home.label}>
          <Icon name="close" size={18} />
        </Link>
        <div className={s.heading}>
          <div className="kicker">{quizKicker(view)}</div>
          <div className={s.headTitle}>{title}</div>
        </div>
      </header>

      <section className={s.hero} aria-label="Verdict">
        <div className={passed ? `${s.seal} ${s.sealPass}` : `${s.seal} ${s.sealFail}`} role="img" aria-label={`${passed ? "Passed" : "Onward"}, ${p}%`}>
          <span className={s.sealPercent}>{p}%</span>
          <span className={s.sealWord}>{passed ? "Passed" : "Onward"}</span>
        </div>
        <div>
          <h1 className={`serif ${s.verdictTitle}`}>
            {passed ? (
              "You passed."
            ) : (
              <>
                Almost. <em>not yet.</em>
              </>
            )}
          </h1>
          <p className={s.threshold}>
            Threshold {result.passingPercent}% · you scored {p}%.
          </p>
        </div>
      </section>

      <div className={s.grid}>
        <section className={s.card} aria-labelledby="record-h">
          <h2 id="record-h" className="kicker">SESSION RECORD</h2>
          <dl className={s.record}>
            <dt>Mode</dt>
            <dd>{modeLabel(view.mode)}</dd>
            <dt>{view.topic ? "Topic" : "Subject"}</dt>
            <dd>{title}</dd>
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

        <section className={s.card} aria-labelledby="map-h">
          <h2 id="map-h" className="kicker">PER QUESTION</h2>
          <div className={s.map}>
            {items.map((_, i) => (
              <button key={i} type="button" className={`${s.mapCell} ${s[`v_${verdicts[i]}`]}`} aria-label={`Question ${i + 1}, ${VERDICT_WORD[verdicts[i]]}`} onClick={() => jump(i)}>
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

        {result.byTopic.length > 0 && (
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
        )}
      </div>

      <section className={s.review} aria-labelledby="review-h">
        <div className={s.reviewHead}>
          <h2 id="review-h" className={`serif ${s.reviewTitle}`}>
            Review question by question
          </h2>
          <div className={s.filters} role="group" aria-label="Show">
            <FilterChip on={filter === "all"} onClick={() => setFilter("all")}>All {total}</FilterChip>
            <FilterChip on={filter === "wrong"} onClick={() => setFilter("wrong")}>
              {view.mode === "mock" ? "Missed" : "Wrong"} {notRight}
            </FilterChip>
            <FilterChip on={filter === "right"} onClick={() => setFilter("right")}>Right {total - notRight}</FilterChip>
          </div>
        </div>
        {shown.length === 0 ? (
          <p className={s.nothing}>Nothing here.</p>
        ) : (
          <ol className={s.rows}>
            {shown.map((it) => (
              <ReviewRow key={it.index} view={view} item={it} verdict={verdicts[it.index]} open={open === it.index} onToggle={() => setOpen(open === it.index ? null : it.index)} />
            ))}
          </ol>
        )}
      </section>

      <div className={s.actions}>
        {guided ? (
          <Link href={tutorPath(view)} className="btn">
            Back to the tutor
          </Link>
        ) : (
          <>
            <Link href={backPath(view)} className="btn">
              {backLabel(view)}
            </Link>
            <Link href="/study" className="btn-ghost">
              Back to Study
            </Link>
          </>
        )}
        <Link href="/review/history" className="btn-ghost">
          Session history
        </Link>
      </div>
    </div>
  );
}

function FilterChip({ on, onClick, children }: { on: boolean; onClick: () => void; children: React.ReactNode }) {
  return (
    <button type="button" className={on ? "chip on" : "chip"} aria-pressed={on} onClick={onClick}>
      {children}
    </button>
  );
}

function ReviewRow({ view, item, verdict, open, onToggle }: { view: QuizView; item: QuizItem; verdict: ItemVerdict; open: boolean; onToggle: () => void }) {
  const n = item.index + 1;
  const panel = `review-panel-${item.index}`;
  return (
    <li id={`review-${item.index}`} className={open ? `${s.row} ${s.rowOpen}` : s.row}>
      <button type="button" className={s.rowHead} aria-expanded={open} aria-controls={panel} onClick={onToggle}>
        <span className={`${s.rowNum} ${s[`n_${verdict}`]}`}>{n}</span>
        <span className={s.rowMain}>
          {!open && <RichText text={item.stem} inline className={s.rowStem} />}
          <span className={s.rowWhere}>{item.subtopic || item.topic}</span>
        </span>
        <span className={`tag ${s[`tag_${verdict}`]}`}>{VERDICT_TAG[verdict]}</span>
        <Icon name="chevron" size={18} className={s.chev} />
      </button>
      {open && (
        <div id={panel} className={s.rowBody}>
          <ReviewBody view={view} item={item} verdict={verdict} />
        </div>
      )}
    </li>
  );
}

function ReviewBody({ view, item, verdict }: { view: QuizView; item: QuizItem; verdict: ItemVerdict }) {
  const key = item.key;
  if (!key) {
    return <p className={s.hidden}>Left blank in a quiz ended early — its answer stays hidden. Answer it in a drill to see the key.</p>;
  }
  const picks = item.picks ?? [];
  const multi = isMulti(item.type);
  const states = optionStates({ ...item, revealed: true }, picks);
  const labelStyle = view.exam.labelStyle;
  const yourLabels = item.options.flatMap((o, i) => (picks.includes(o.id) ? [optionLabel(labelStyle, i)] : []));
  return (
    <div className={s.reviewBody}>
      <QuestionStem text={item.stem} images={item.stemImages} />
      <OptionGroup multi={multi} label={`Options of question ${item.index + 1}`}>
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
            score={optionScore(item.type, key.correctIds.includes(o.id), picks.includes(o.id))}
            disabled
          />
        ))}
      </OptionGroup>
      {picks.length > 0 && !key.fullMarks && <p className={s.yours}>Your answer: {yourLabels.join(", ")}</p>}
      <WhyPanel
        verdict={verdict === "blank" ? "Left blank." : verdictText(key.earned, key.possible, key.fullMarks)}
        verdictTone={verdict === "blank" ? "bad" : verdictTone(key)}
        answerLine={<AnswerLine options={item.options} correctIds={key.correctIds} labelStyle={labelStyle} />}
        scoreLine={multi ? `${key.earned} of ${key.possible} points` : null}
        explanation={key.explanation}
        images={key.explanationImages}
      >
        <HandoutLink handoutId={key.handoutId} subtopic={item.subtopic} />
        {!view.guided && <AskTutorButton ask={{ source: "quiz", quizId: view.id, index: item.index }} />}
      </WhyPanel>
    </div>
  );
}
