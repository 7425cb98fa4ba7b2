// "/quiz/session/:id": one finished session replayed question by question with its keys: the
// arrows step through it, and the neighbours of the current question stay drawn so a step only
// shows a question that is ready.

import { memo, startTransition, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useParams } from "react-router";
import { modeKicker } from "../../components/format";
import { Icon } from "../../components/Icon";
import { Link, NotFoundError } from "../../components/nav";
import { AnswerLine, QuestionStem, ReviewOptions, WhyPanel, isMulti, verdictText, verdictTone } from "../../components/question";
import { PageSkeleton } from "../../components/skeleton";
import { useRoute } from "../../frame/route";
import { isSessionId } from "../common/ids";
import { ReadFailure } from "../common/ReadFailure";
import { AskTutorButton, HandoutLink } from "../common/question-extras";
import { two } from "../../components/format";
import { pastKey, pastOptionStates, pastVerdict, reviewNote, yourAnswer, type PastAnswer, type SessionSummary, type Verdict } from "./logic";
import s from "./history.module.css";

interface SessionReply {
  session: SessionSummary;
  exam?: { labelStyle?: string | null } | null;
  answers: (PastAnswer & { handoutId?: string | null; subtopic?: string | null })[];
}

const VERDICT_WORD = { right: "right", part: "partly right", wrong: "wrong", blank: "blank" } as const;

// A step redraws only the two segments whose state changed.
const Segment = memo(function Segment({ n, verdict, current }: { n: number; verdict: Verdict; current: boolean }) {
  return (
    <li className={`${s.seg} ${s[`v_${verdict}`]} ${current ? s.segOn : ""}`} data-verdict={verdict} aria-current={current ? "step" : undefined} aria-label={`Question ${n}, ${VERDICT_WORD[verdict]}`} />
  );
});

export function SessionReviewScreen() {
  const { id } = useParams();
  const valid = isSessionId(id);
  const read = useRoute<SessionReply>("local/session", { id }, { enabled: valid });
  if (!valid) throw new NotFoundError();
  if (read.isPending) return <PageSkeleton page="session" />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="The session" back={{ href: "/review/history", label: "Back to history" }} />;
  return <Replay id={id} reply={read.data} />;
}

function Replay({ id, reply }: { id: string; reply: SessionReply }) {
  const items = Array.isArray(reply.answers) ? reply.answers : [];
  const session = reply.session;
  const labelStyle = reply.exam?.labelStyle ?? null;
  const total = items.length;
  const back = `/review/history?id=${encodeURIComponent(id)}`;
  const { at, stage, onPrev, onNext, drawn } = useReplaySteps(total);
  const verdicts = useMemo(() => items.map(pastVerdict), [items]);
  const item = items[at];
  const kicker = `${modeKicker(session.mode)} · ${session.subject ? session.subject.toUpperCase() : "ALL SUBJECTS"} · REVIEW`;
  return (
    <div className={s.replay} data-skel-page="session">
      <header className={s.replayHead}>
        <div className={s.replayTitle}>
          <h1 className="kicker">{kicker}</h1>
          <span className={s.replayCount}>
            {two(total ? at + 1 : 0)} / {total}
          </span>
          {item?.topic && <span className={s.replayTopic}>{item.topic}</span>}
        </div>
        <Link href={back} className={s.close} aria-label="Leave the review" title="Leave the review">
          <Icon name="close" size={18} />
        </Link>
      </header>
      <ol className={s.strip} aria-label="Questions">
        {verdicts.map((v, i) => (
          <Segment key={i} n={i + 1} verdict={v} current={i === at} />
        ))}
      </ol>
      {item ? (
        <div ref={stage} className={s.stage}>
          {drawn.map((i) => (
            <div key={i} className={s.panes} data-item={i} data-current={i === at || undefined} aria-hidden={i !== at || undefined} inert={i !== at}>
              <ReplayItem
                item={items[i]}
                index={i}
                last={i === total - 1}
                sessionId={id}
                labelStyle={labelStyle}
                verdict={verdicts[i]}
                onPrev={onPrev}
                onNext={onNext}
                back={back}
              />
            </div>
          ))}
        </div>
      ) : (
        <p className={s.emptyLine}>Nothing here.</p>
      )}
    </div>
  );
}

const ReplayItem = memo(function ReplayItem({
  item,
  index,
  last,
  sessionId,
  labelStyle,
  verdict,
  onPrev,
  onNext,
  back,
}: {
  item: SessionReply["answers"][number];
  index: number;
  last: boolean;
  sessionId: string;
  labelStyle: string | null;
  verdict: ReturnType<typeof pastVerdict>;
  onPrev: () => void;
  onNext: () => void;
  back: string;
}) {
  const key = pastKey(item);
  const picks = item.picks ?? [];
  const multi = isMulti(item.type);
  const states = pastOptionStates(item);
  return (
    <>
      <div className={s.questionPane} data-pane>
        <QuestionStem text={item.stem} images={item.stemImages} />
        {key ? (
          <WhyPanel
            verdict={verdict === "blank" ? "Left blank." : verdictText(key.earned, key.possible, key.fullMarks)}
            verdictTone={verdict === "blank" ? "bad" : verdictTone(key)}
            answerLine={<AnswerLine options={item.options} correctIds={key.correctIds} labelStyle={labelStyle} />}
            scoreLine={multi ? `${key.earned} of ${key.possible} points` : null}
            explanation={key.explanation}
            images={key.explanationImages}
          >
            <HandoutLink handoutId={item.handoutId} subtopic={item.subtopic} />
            <AskTutorButton ask={{ source: "session", sessionId, index }} />
          </WhyPanel>
        ) : (
          <p className={s.hiddenKey}>Left blank in a session ended early — its answer stays hidden. Answer it in a drill to see the key.</p>
        )}
      </div>
      <div className={s.choicesPane} data-pane>
        <span className="kicker">{yourAnswer(item, labelStyle)}</span>
        <ReviewOptions
          options={item.options}
          type={item.type}
          states={states}
          picks={picks}
          correctIds={key ? key.correctIds : null}
          labelStyle={labelStyle}
          label={`Options of question ${index + 1}`}
        />
        <p className={s.note}>{reviewNote(verdict, last)}</p>
        <div className={s.replayActions}>
          {index > 0 && (
            <button type="button" className="btn-ghost" onClick={onPrev}>
              Previous
            </button>
          )}
          {last ? (
            <Link href={back} className="btn">
              Done reviewing
            </Link>
          ) : (
            <button type="button" className="btn" onClick={onNext}>
              Next question
            </button>
          )}
        </div>
      </div>
    </>
  );
});

/** The question shown and the steps to it: the buttons and the arrow keys (not while typing or
 *  with a modifier); each step scrolls the new question's panes to their top. The neighbours of
 *  the settled question stay drawn and laid out (invisible), so a step only shows a question that
 *  is ready; the new neighbours are drawn once the step has painted. */
/** The question in view, kept in this history entry too: back from question help (or after a
 * reload) the review shows the same question, whether or not it stayed mounted meanwhile. */
function entryAt(): number {
  const v = (window.history.state as { reviewAt?: unknown } | null)?.reviewAt;
  return typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : 0;
}

function useReplaySteps(total: number) {
  const [at, setAt] = useState(() => Math.max(0, Math.min(total - 1, entryAt())));
  useEffect(() => {
    window.history.replaceState({ ...((window.history.state as object | null) ?? {}), reviewAt: at }, "");
  }, [at]);
  const stage = useRef<HTMLDivElement>(null);
  const step = useCallback((by: number) => setAt((i) => Math.max(0, Math.min(total - 1, i + by))), [total]);
  const onPrev = useCallback(() => step(-1), [step]);
  const onNext = useCallback(() => step(1), [step]);
  useEffect(() => {
    for (const pane of stage.current?.querySelectorAll<HTMLElement>(`[data-item="${at}"] [data-pane]`) ?? []) pane.scrollTo?.({ top: 0 });
  }, [at]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable)) return;
      e.preventDefault();
      step(e.key === "ArrowRight" ? 1 : -1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [step]);
  const [settled, setSettled] = useState(0);
  useEffect(() => {
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => startTransition(() => setSettled(at)), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [at]);
  const drawn = [...new Set([settled - 1, settled, settled + 1, at])].filter((i) => i >= 0 && i < total).sort((a, b) => a - b);
  return { at, stage, onPrev, onNext, drawn };
}
