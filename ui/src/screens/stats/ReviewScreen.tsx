// "/review/mistakes" and "/review/bookmarks": the list of an exam's mistakes or bookmarks with the
// detail of the selected question.

import { useState } from "react";
import { Link } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import s from "./stats.module.css";

interface ReviewItem {
  questionId: string;
  stem: string;
  subjectId: string;
  subject: string;
  topic: string;
  at: number;
  picks?: string[];
}

interface QuestionDetail {
  id: string;
  stem: string;
  explanation: string;
  options: { id: string; text: string; isCorrect: boolean }[];
  subject: string;
  topic: string;
  subtopic: string | null;
  bookmarked: boolean;
}

interface ReviewReply {
  exam: { name: string } | null;
  items: ReviewItem[];
  subject?: string | null;
  selected?: ReviewItem | null;
  question?: QuestionDetail | null;
}

function ReviewList({ kind }: { kind: "mistakes" | "bookmarks" }) {
  const [q, setQ] = useState<string | undefined>(undefined);
  const read = useRoute<ReviewReply>("local/review", q ? { kind, q } : { kind }, { keepPrevious: true });
  const title = kind === "mistakes" ? "Mistakes" : "Bookmarks";
  if (read.isPending) return <PageSkeleton page={kind} />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what={title} />;
  const { items, selected, question } = read.data;
  const picks = selected?.picks ?? [];
  return (
    <div className="page" data-skel-page={kind} data-testid={`${kind}-screen`}>
      <div className="kicker">Review</div>
      <h1 className="serif page-title">{title}</h1>
      <div className={s.row}>
        <Link href="/review/history" className="btn">History</Link>
        <Link href={kind === "mistakes" ? "/review/bookmarks" : "/review/mistakes"} className="btn">
          {kind === "mistakes" ? "Bookmarks" : "Mistakes"}
        </Link>
      </div>
      {items.length === 0 ? (
        <p className={s.muted}>{kind === "mistakes" ? "No mistakes to review." : "No bookmarked questions."}</p>
      ) : (
        <div className={s.split}>
          <ul className={`card ${s.list}`}>
            {items.map((item) => (
              <li key={item.questionId} aria-current={selected?.questionId === item.questionId}>
                <button type="button" className={s.itemButton} onClick={() => setQ(item.questionId)} data-testid="review-item">
                  {item.stem}
                  <div className={s.muted}>
                    {item.subject} · {item.topic}
                  </div>
                </button>
              </li>
            ))}
          </ul>
          {question && (
            <section className={`card ${s.section}`} data-testid="review-question">
              <div className="kicker">
                {question.subject} · {question.subtopic ?? question.topic}
              </div>
              <p>{question.stem}</p>
              {question.options.map((o) => (
                <div key={o.id} className={`${s.option} ${o.isCorrect ? s.correct : ""} ${picks.includes(o.id) ? s.picked : ""}`}>
                  {o.text}
                </div>
              ))}
              {question.explanation && <p className={s.muted}>{question.explanation}</p>}
            </section>
          )}
        </div>
      )}
    </div>
  );
}

export const MistakesScreen = () => <ReviewList kind="mistakes" />;
export const BookmarksScreen = () => <ReviewList kind="bookmarks" />;
