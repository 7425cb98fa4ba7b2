// The question picked in a review list: its options (the key hidden in bookmarks until asked
// for), why, its handout; a bookmark's ribbon removes it, a mistake can be re-attempted or asked
// about.

import { useState } from "react";
import { Icon } from "../../components/Icon";
import { useNav } from "../../components/nav";
import { OptionButton, OptionGroup, QuestionImages, QuestionStem, SelectHint, isMulti } from "../../components/question";
import { RichText } from "../../components/richtext";
import { useToast } from "../../components/toast";
import { callRoute } from "../../frame/route";
import { AskTutorButton, HandoutLink } from "../common/question-extras";
import type { useQuizStart } from "../common/quiz-setup";
import { ageText, KIND_TEXTS, type QuestionDetail, type ReviewItem, type ReviewKind } from "./logic";
import s from "./review.module.css";

export function QuestionPane({
  kind,
  item,
  question,
  examId,
  labelStyle,
  now,
  quiz,
}: {
  kind: ReviewKind;
  item: ReviewItem;
  question: QuestionDetail;
  examId: string;
  labelStyle: string | null;
  now: number;
  quiz: ReturnType<typeof useQuizStart>;
}) {
  const [shown, setShown] = useState(kind === "mistakes");
  const [removing, setRemoving] = useState(false);
  const toast = useToast();
  const nav = useNav();
  const multi = isMulti(question.type);
  const keys = question.options.filter((o) => o.isCorrect).length;
  const explanation = typeof question.explanation === "string" ? question.explanation.trim() : "";
  const pictures = (question.explanationImages ?? []).length > 0;
  const remove = async () => {
    setRemoving(true);
    const r = await callRoute("/api/vexa/bookmark", { questionId: question.id, on: false });
    setRemoving(false);
    if (!r.ok) {
      toast.failed(r.error);
      return;
    }
    toast("Removed bookmark.");
    nav.refresh();
  };
  return (
    <div className={s.question}>
      <div className={s.paneHead}>
        <span className="kicker">
          {question.subject} · {question.subtopic || question.topic}
        </span>
        <span className={s.age}>{ageText(KIND_TEXTS[kind].word, item.at, now)}</span>
        {kind === "bookmarks" && (
          <button type="button" className={s.ribbon} aria-label="Remove bookmark" title="Remove bookmark" disabled={removing} onClick={() => void remove()}>
            <Icon name="bookmark" size={20} fill />
          </button>
        )}
      </div>
      <QuestionStem text={question.stem} images={question.stemImages} />
      {multi && <SelectHint type={question.type} selectCount={question.selectCount} keys={keys} picks={0} />}
      <OptionGroup multi={multi}>
        {question.options.map((o, i) => (
          <OptionButton key={o.id} index={i} labelStyle={labelStyle} text={o.text} images={o.images} multi={multi} checked={false} state={shown ? (o.isCorrect ? "correct" : "dim") : "idle"} disabled />
        ))}
      </OptionGroup>
      {!shown ? (
        <div className={s.hidden}>
          <p className={s.line}>The answer and explanation are hidden. Reveal when you are ready.</p>
          <button type="button" className="btn-ghost" onClick={() => setShown(true)}>
            Show answer
          </button>
        </div>
      ) : (
        <section className={s.why} aria-label="Why">
          {(explanation || pictures) && (
            <>
              <div className="kicker">WHY</div>
              {explanation && <RichText text={explanation} />}
              <QuestionImages urls={question.explanationImages} label="Explanation" />
            </>
          )}
          <HandoutLink handoutId={question.handoutId} subtopic={question.subtopic} />
        </section>
      )}
      {kind === "mistakes" && (
        <div className={s.actions}>
          <button
            type="button"
            className="btn"
            disabled={quiz.busy}
            onClick={() => void quiz.start({ mode: "mistakes", examId, questionId: question.id, length: 1, reveal: "each", replace: true })}
          >
            {quiz.busy ? "Starting…" : "Re-attempt this question"}
          </button>
          <AskTutorButton ask={{ source: "mistake", questionId: question.id, index: 0 }} />
        </div>
      )}
    </div>
  );
}
