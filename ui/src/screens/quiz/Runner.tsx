// The running quiz: one question at a time, picks saved at once, verdicts after each question
// or at the end, flags, bookmarks, reports, the countdown of timed quizzes, and submission.
// The runner keeps its own copy of the view and changes it optimistically (`useQuizRunner`);
// this file lays out its parts.

import { memo } from "react";
import { AnswerLine, QuestionStem, WhyPanel, verdictText, verdictTone } from "../../components/question";
import { eachNote, multiScoreLine, picksComplete } from "./logic";
import { AskTutorButton, HandoutLink } from "../common/question-extras";
import { Choices } from "./Choices";
import { Rail, Strip } from "./QuestionNav";
import { RunnerDialogs } from "./RunnerDialogs";
import { RunnerHeader } from "./RunnerHeader";
import { useQuizRunner, type QuizRun } from "./useQuizRunner";
import type { QuizItem, QuizView } from "./types";
import s from "../../components/question/runner.module.css";

export { MovedDialog } from "./RunnerDialogs";

export function QuizRunner({ view, onFinished }: { view: QuizView; onFinished: (finished: QuizView) => void }) {
  const run = useQuizRunner(view, onFinished);
  const item = run.item;
  if (!item) return null;
  return (
    <div className={s.runner} data-skel-page="quiz" data-layout={run.each ? "each" : "end"}>
      <RunnerHeader run={run} item={item} />
      {run.each ? <EachLayout run={run} item={item} /> : <EndLayout run={run} item={item} />}
      <RunnerDialogs run={run} />
    </div>
  );
}

/** The question's text; it takes the focus when the learner moves to another question. */
function Question({ run, item }: { run: QuizRun; item: QuizItem }) {
  return (
    <div ref={run.questionRef} tabIndex={-1} className={s.question} aria-label={`Question ${run.index + 1} of ${run.total}`} role="group">
      <MemoStem text={item.stem} images={item.stemImages} />
    </div>
  );
}

const MemoStem = memo(QuestionStem);

/** A verdict after each question: the strip above, the question and its explanation beside the choices. */
function EachLayout({ run, item }: { run: QuizRun; item: QuizItem }) {
  const { view, index, total, busy, blocked, itemPicks, go } = run;
  const labelStyle = view.exam.labelStyle;
  const key = item.revealed ? item.key : undefined;
  const isLast = index === total - 1;
  return (
    <>
      <Strip items={run.items} index={index} flagged={run.flagged} onGo={go} />
      <div className={s.split}>
        <section className={s.pane} aria-label="Question">
          <Question run={run} item={item} />
          {key && (
            <WhyPanel
              verdict={verdictText(key.earned, key.possible, key.fullMarks)}
              verdictTone={verdictTone(key)}
              answerLine={<AnswerLine options={item.options} correctIds={key.correctIds} labelStyle={labelStyle} />}
              scoreLine={multiScoreLine(item)}
              explanation={key.explanation}
              images={key.explanationImages}
            >
              <HandoutLink handoutId={key.handoutId} subtopic={item.subtopic} />
              {!view.guided && <AskTutorButton ask={{ source: "quiz", quizId: view.id, index }} />}
            </WhyPanel>
          )}
        </section>
        <section className={s.pane} aria-label="Choices">
          <Choices run={run} item={item} />
          <p className={s.note} aria-live="polite">
            {eachNote(item, itemPicks, labelStyle)}
          </p>
          <div className={s.buttons}>
            {index > 0 && (
              <button type="button" className="btn-ghost" onClick={() => go(index - 1)} disabled={blocked}>
                Previous
              </button>
            )}
            {!item.revealed ? (
              <button type="button" className="btn" onClick={() => void run.submit()} disabled={blocked || busy !== null || !picksComplete(item, itemPicks)}>
                {busy === "submit" ? "Checking…" : "Submit answer"}
              </button>
            ) : isLast ? (
              <button ref={run.advanceRef} type="button" className="btn" onClick={run.finishOrAsk} disabled={blocked || busy === "finish"}>
                {busy === "finish" ? "Finishing…" : "Finish · See verdict"}
              </button>
            ) : (
              <button ref={run.advanceRef} type="button" className="btn" onClick={() => go(index + 1)} disabled={blocked}>
                Next question
              </button>
            )}
          </div>
        </section>
      </div>
    </>
  );
}

/** Scored at the end: the question and its choices in one column, the review rail beside it. */
function EndLayout({ run, item }: { run: QuizRun; item: QuizItem }) {
  const { index, total, blocked, blank, flagged, go, setOverlay } = run;
  const isLast = index === total - 1;
  return (
    <div className={s.endLayout}>
      <section className={s.column} aria-label="Question">
        <Question run={run} item={item} />
        <Choices run={run} item={item} />
        {run.itemPicks.length > 0 && (
          <button type="button" className={`btn-ghost btn-sm ${s.clear}`} onClick={run.clear} disabled={blocked}>
            Clear my answer
          </button>
        )}
        <div className={s.footer}>
          <button type="button" className="btn-ghost" onClick={() => go(index - 1)} disabled={index === 0 || blocked}>
            Previous
          </button>
          <span className={s.footerNote}>
            {blank} blank · {flagged.size} flagged
          </span>
          {isLast ? (
            <button type="button" className="btn" onClick={() => setOverlay("finish")} disabled={blocked}>
              Review &amp; submit
            </button>
          ) : (
            <button type="button" className="btn" onClick={() => go(index + 1)} disabled={blocked}>
              Next
            </button>
          )}
        </div>
      </section>
      <Rail items={run.items} picks={run.picks} index={index} flagged={flagged} answered={run.answered} blank={blank} mock={run.mock} onGo={go} onSubmit={() => setOverlay("finish")} disabled={blocked} />
    </div>
  );
}
