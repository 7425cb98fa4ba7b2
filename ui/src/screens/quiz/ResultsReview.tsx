// The question-by-question review of a finished quiz: all, wrong or right; each row opens to
// the question with its key, why, its handout and the way into the tutor.

import { optionLabel } from "../../components/format";
import { Icon } from "../../components/Icon";
import { AnswerLine, QuestionStem, ReviewOptions, WhyPanel, isMulti, verdictText, verdictTone } from "../../components/question";
import { RichText } from "../../components/richtext";
import { optionStates, type ItemVerdict } from "./logic";
import { AskTutorButton, HandoutLink } from "../common/question-extras";
import type { QuizItem, QuizView } from "./types";
import s from "./results.module.css";

export type Filter = "all" | "wrong" | "right";

const VERDICT_TAG: Record<ItemVerdict, string> = { right: "RIGHT", wrong: "WRONG", part: "PARTIAL", blank: "BLANK" };

interface ReviewProps {
  view: QuizView;
  verdicts: ItemVerdict[];
  filter: Filter;
  setFilter: (filter: Filter) => void;
  open: number | null;
  setOpen: (open: number | null) => void;
}

export function QuestionReview({ view, verdicts, filter, setFilter, open, setOpen }: ReviewProps) {
  const items = view.items;
  const total = items.length;
  const notRight = verdicts.filter((v) => v !== "right").length;
  const shown = items.filter((_, i) => filter === "all" || (filter === "right" ? verdicts[i] === "right" : verdicts[i] !== "right"));
  return (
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
      <ReviewOptions
        options={item.options}
        type={item.type}
        states={states}
        picks={picks}
        correctIds={key.correctIds}
        labelStyle={labelStyle}
        label={`Options of question ${item.index + 1}`}
      />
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
