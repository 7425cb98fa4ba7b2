// "/review/bookmarks" and "/review/mistakes": the saved or missed questions by subject with the
// picked one beside the list. "/review/mistakes/setup" (`MistakesSetupScreen`, in
// MistakesSetup.tsx) is loaded with them.

import { useLayoutEffect, useMemo, useRef, type RefObject } from "react";
import { Icon } from "../../components/Icon";
import { Link, NotFoundError, useQueryParams } from "../../components/nav";
import { RichText } from "../../components/richtext";
import { PageSkeleton } from "../../components/skeleton";
import { useListWindow } from "../../components/list-window";
import { FitTop } from "../../components/StatTile";
import { WindowedList } from "../../components/WindowedList";
import { useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import { ResumeDialog, useQuizStart } from "../common/quiz-setup";
import { ageText, KIND_TEXTS, rowStem, stemWords, practiceLabel, REVIEW_LIST_CAP, subjectChips, type ReviewItem, type ReviewKind, type ReviewReply } from "./logic";
import { QuestionPane } from "./QuestionPane";
import s from "./review.module.css";

export { MistakesSetupScreen } from "./MistakesSetup";

const reviewHref = (kind: ReviewKind, subject: string | null, q?: string) => {
  const p = new URLSearchParams();
  if (subject) p.set("subject", subject);
  if (q) p.set("q", q);
  const text = p.toString();
  return text ? `/review/${kind}?${text}` : `/review/${kind}`;
};

// The native side holds back a question still open in a quiz that isn't finished, so that its
// key stays unseen: the reply then names the pick but brings no question.
const HIDDEN_IN_QUIZ = "This question is in a quiz you haven't finished — it stays hidden until that quiz is done.";

export const BookmarksScreen = () => <ReviewListScreen kind="bookmarks" />;
export const MistakesScreen = () => <ReviewListScreen kind="mistakes" />;

export function ReviewListScreen({ kind }: { kind: ReviewKind }) {
  const params = useQueryParams();
  const subject = params.get("subject") || null;
  const q = params.get("q") || null;
  const body: Record<string, string> = { kind };
  if (subject) body.subject = subject;
  if (q) body.q = q;
  const read = useRoute<ReviewReply>("local/review", body, { keepPrevious: true });
  if (read.isPending) return <PageSkeleton page={kind} />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what={kind === "mistakes" ? "Mistakes" : "Bookmarks"} />;
  if (!read.data.exam) throw new NotFoundError();
  return <ReviewList kind={kind} subject={subject} reply={read.data} />;
}

function ReviewList({ kind, subject, reply }: { kind: ReviewKind; subject: string | null; reply: ReviewReply }) {
  const texts = KIND_TEXTS[kind];
  const exam = reply.exam!;
  const items = Array.isArray(reply.items) ? reply.items : [];
  const chosen = subject ? items.filter((it) => it.subjectId === subject) : items;
  const chips = subjectChips(items);
  const subjectName = subject ? (chips.find((c) => c.id === subject)?.name ?? null) : null;
  const selectedId = reply.selected?.questionId ?? null;
  const selected = chosen.find((it) => it.questionId === selectedId) ?? null;
  const question = selected && reply.question && reply.question.id === selected.questionId ? reply.question : null;
  const now = Date.now();
  const quiz = useQuizStart();
  const current = useRef<HTMLAnchorElement>(null);
  useLayoutEffect(() => {
    const el = current.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    if (r.top < 0 || r.bottom > window.innerHeight) el.scrollIntoView({ block: "nearest" });
  }, [selectedId]);
  const empty = items.length === 0 ? texts.empty : chosen.length === 0 ? texts.emptySubject : null;

  return (
    <div className={`page ${s.page}`} data-skel-page={kind}>
      <Link href="/study" className="crumb">
        <Icon name="back" size={15} /> Study
      </Link>
      <div className="kicker">{texts.kicker}</div>
      <h1 className="serif page-title">{texts.title}</h1>
      {items.length > 0 && (
        <nav className={s.chips} aria-label="Subjects">
          <Link href={reviewHref(kind, null)} className={!subject ? "chip on" : "chip"} aria-current={!subject ? "page" : undefined}>
            All {items.length}
          </Link>
          {chips.map((c) => (
            <Link key={c.id} href={reviewHref(kind, c.id)} className={subject === c.id ? "chip on" : "chip"} aria-current={subject === c.id ? "page" : undefined}>
              {c.name} {c.count}
            </Link>
          ))}
        </nav>
      )}
      {empty ? (
        <div className={`card ${s.empty}`}>
          <span className="kicker">{empty[0]}</span>
          <p className={s.line}>{empty[1]}</p>
        </div>
      ) : (
        <div className={s.layout}>
          <div className={s.listCol}>
            <ReviewItems kind={kind} subject={subject} items={chosen} selected={selected} current={current} now={now} />
            {kind === "bookmarks" ? (
              <button
                type="button"
                className={`btn ${s.under}`}
                disabled={quiz.busy}
                onClick={() => void quiz.start({ mode: "practice", source: "bookmarks", examId: exam.id, subjectId: subject, length: Math.min(chosen.length, 200), reveal: "each" })}
              >
                {quiz.busy ? "Starting…" : practiceLabel(chosen.length, subjectName)}
              </button>
            ) : (
              <Link href={subject ? `/review/mistakes/setup?subject=${encodeURIComponent(subject)}` : "/review/mistakes/setup"} className={`btn ${s.under}`}>
                Compose a review{subjectName ? ` in ${subjectName}` : ""}
              </Link>
            )}
          </div>
          <aside className={s.pane} aria-label="The question">
            <FitTop />
            {question && selected ? (
              <QuestionPane key={question.id} kind={kind} item={selected} question={question} examId={exam.id} labelStyle={exam.labelStyle ?? null} now={now} quiz={quiz} />
            ) : (
              <p className={s.line}>{selected ? HIDDEN_IN_QUIZ : texts.nothing}</p>
            )}
          </aside>
        </div>
      )}
      <ResumeDialog quiz={quiz} />
    </div>
  );
}

interface ItemsProps {
  kind: ReviewKind;
  subject: string | null;
  items: ReviewItem[];
  selected: ReviewItem | null;
  /** Takes the picked row's link, which the list keeps in view. */
  current: RefObject<HTMLAnchorElement | null>;
  now: number;
}

/** A row's height with the space after it: the age, the stem on one line and the subject. */
const ROW_HEIGHT = 96;
/** At most this many rows are rendered at once; the first screen, about what shows below the
 *  page's head, before the rest of the view's (each stem's formulas are typeset as it renders). */
const MOST_ROWS = 60;
const FIRST_ROWS = 6;
const rowHeight = () => ROW_HEIGHT;

/** The list (its first rows), each a link that picks its question. Only the rows near the view
 *  are rendered (each stem is rich text); the others stand in gaps of their height, their links
 *  still reached by Tab. The picked row is always rendered. */
function ReviewItems({ kind, subject, items, selected, current, now }: ItemsProps) {
  const texts = KIND_TEXTS[kind];
  const rows = useMemo(() => items.slice(0, REVIEW_LIST_CAP), [items]);
  const keys = useMemo(() => rows.map((it) => it.questionId), [rows]);
  const at = selected ? rows.findIndex((it) => it.questionId === selected.questionId) : -1;
  const pinned = useMemo(() => (at >= 0 ? [at] : []), [at]);
  const names = useMemo(() => rows.map((it) => [stemWords(it.stem)]), [rows]);
  const win = useListWindow({ keys, estimate: rowHeight, scroller: null, start: Math.max(0, at), most: MOST_ROWS, first: FIRST_ROWS, pinned });
  return (
    <WindowedList
      win={win}
      count={rows.length}
      as="ul"
      className={s.list}
      attributes={{ "aria-label": texts.kicker === "BOOKMARKS" ? "Bookmarks" : "Mistakes" }}
      itemKey={(i) => rows[i].questionId}
      controls={(i) => names[i]}
      item={(i) => {
        const it = rows[i];
        const on = i === at;
        return (
          <Link
            ref={on ? current : undefined}
            href={reviewHref(kind, subject, it.questionId)}
            preventScrollReset
            replace
            className={on ? `${s.item} ${s.itemOn}` : s.item}
            aria-current={on ? "true" : undefined}
          >
            <span className={s.age}>{ageText(texts.word, it.at, now)}</span>
            <RichText text={rowStem(it.stem)} inline className={s.stem} />
            <span className={s.where}>
              {it.subject} · {it.topic}
            </span>
          </Link>
        );
      }}
    />
  );
}
