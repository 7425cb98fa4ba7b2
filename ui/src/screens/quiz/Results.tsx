// The results of a finished quiz: the verdict against the passing line, the session record, a
// map of every question, the score by topic and a question-by-question review.

import { useEffect, useRef, useState } from "react";
import { Icon } from "../../components/Icon";
import { Link } from "../../components/nav";
import { backPath, itemVerdict, quizKicker, resultsTitle, scorePercent } from "./logic";
import { QuestionMap, RecordCard, TopicScores } from "./ResultsCards";
import { QuestionReview, type Filter } from "./ResultsReview";
import type { QuizResult, QuizView } from "./types";
import s from "./results.module.css";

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
  const p = scorePercent(result);
  const passed = result.passed === true;
  const verdicts = view.items.map(itemVerdict);
  const review = useReviewJump();
  const guided = !!view.guided;
  const home = guided ? { href: tutorPath(view), label: "Back to the tutor" } : { href: "/study", label: "Back to Study" };

  return (
    <div className={s.results} data-skel-page="quiz">
      <header className={s.header}>
        <Link href={home.href} className={s.close} aria-label={home.label} title={home.label}>
          <Icon name="close" size={18} />
        </Link>
        <div className={s.heading}>
          <div className="kicker">{quizKicker(view)}</div>
          <div className={s.headTitle}>{resultsTitle(view)}</div>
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
        <RecordCard view={view} result={result} />
        <QuestionMap view={view} verdicts={verdicts} onJump={review.jump} />
        <TopicScores result={result} />
      </div>

      <QuestionReview view={view} verdicts={verdicts} filter={review.filter} setFilter={review.setFilter} open={review.open} setOpen={review.setOpen} />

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

/** Which rows the review shows and which one is open; a press on the map shows all, opens that
 *  question and scrolls it into view (after the render that opens it). */
function useReviewJump() {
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
  const jump = (i: number) => {
    setFilter("all");
    setOpen(i);
    scrollTo.current = i;
  };
  return { filter, setFilter, open, setOpen, jump };
}
