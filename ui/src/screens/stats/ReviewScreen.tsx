// "/review/bookmarks" and "/review/mistakes": the saved or missed questions by subject with the
// picked one beside the list; "/review/mistakes/setup": a mistakes review composed by topic,
// length and which end of the pool.

import { useEffect, useRef, useState } from "react";
import { Icon } from "../../components/Icon";
import { Link, NotFoundError, useNav, useQueryParams } from "../../components/nav";
import { OptionButton, OptionGroup, QuestionImages, QuestionStem, SelectHint, isMulti } from "../../components/question";
import { RichText } from "../../components/richtext";
import { PageSkeleton } from "../../components/skeleton";
import { FitTop } from "../../components/StatTile";
import { useToast } from "../../components/toast";
import { LoadError } from "../../components/LoadError";
import { callRoute, useRoute } from "../../frame/route";
import { ReadFailure, isUnavailable, Unavailable } from "../common/ReadFailure";
import { AskTutorButton, HandoutLink } from "../common/question-extras";
import { Chip, ChipRow, ChoicePicker, DrillSummary, ResumeDialog, Section, Stepper, ToneDot, TopicPicker, useQuizStart } from "../common/quiz-setup";
import type { StudyReply } from "../common/study-types";
import {
  ageText,
  estimate,
  initialLength,
  KIND_TEXTS,
  lengthChips,
  mistakeGroups,
  mistakesLength,
  practiceLabel,
  REVIEW_LIST_CAP,
  subjectChips,
  type ReviewItem,
  type ReviewKind,
} from "./logic";
import s from "./review.module.css";

interface QuestionDetail {
  id: string;
  type: string;
  selectCount: number | null;
  stem: string;
  stemImages: string[];
  explanation: string;
  explanationImages: string[];
  options: { id: string; text: string; isCorrect: boolean; images?: string[] }[];
  subject: string;
  topic: string;
  subtopic: string | null;
  handoutId: string | null;
}

interface ReviewReply {
  exam: { id: string; labelStyle?: string | null } | null;
  items: ReviewItem[];
  subject?: string | null;
  selected?: { questionId: string; at: number } | null;
  question?: QuestionDetail | null;
}

const reviewHref = (kind: ReviewKind, subject: string | null, q?: string) => {
  const p = new URLSearchParams();
  if (subject) p.set("subject", subject);
  if (q) p.set("q", q);
  const text = p.toString();
  return text ? `/review/${kind}?${text}` : `/review/${kind}`;
};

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
  const shown = chosen.slice(0, REVIEW_LIST_CAP);
  const chips = subjectChips(items);
  const subjectName = subject ? (chips.find((c) => c.id === subject)?.name ?? null) : null;
  const selectedId = reply.selected?.questionId ?? null;
  const selected = chosen.find((it) => it.questionId === selectedId) ?? null;
  const question = selected && reply.question && reply.question.id === selected.questionId ? reply.question : null;
  const now = Date.now();
  const quiz = useQuizStart();
  const current = useRef<HTMLAnchorElement>(null);
  useEffect(() => {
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
            <ul className={s.list} aria-label={texts.kicker === "BOOKMARKS" ? "Bookmarks" : "Mistakes"}>
              {shown.map((it) => {
                const on = it.questionId === selected?.questionId;
                return (
                  <li key={it.questionId}>
                    <Link
                      ref={on ? current : undefined}
                      href={reviewHref(kind, subject, it.questionId)}
                      preventScrollReset
                      replace
                      className={on ? `${s.item} ${s.itemOn}` : s.item}
                      aria-current={on ? "true" : undefined}
                    >
                      <span className={s.age}>{ageText(texts.word, it.at, now)}</span>
                      <RichText text={it.stem} inline className={s.stem} />
                      <span className={s.where}>
                        {it.subject} · {it.topic}
                      </span>
                    </Link>
                  </li>
                );
              })}
            </ul>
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
              <p className={s.line}>{texts.nothing}</p>
            )}
          </aside>
        </div>
      )}
      <ResumeDialog quiz={quiz} />
    </div>
  );
}

function QuestionPane({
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

// ------------------------------------------------------------------ mistakes setup

export function MistakesSetupScreen() {
  const params = useQueryParams();
  const subject = params.get("subject") || null;
  const body: Record<string, unknown> = { kind: "mistakes", full: false };
  if (subject) body.subject = subject;
  const review = useRoute<ReviewReply>("local/review", body);
  const study = useRoute<StudyReply>("local/study");
  if (review.isPending || study.isPending) return <PageSkeleton page="mistakes-setup" />;
  if (review.isError || study.isError || !review.data || !study.data?.overview) {
    const retry = () => {
      void review.refetch();
      void study.refetch();
    };
    const error = review.error ?? study.error;
    if (error?.status === 404) throw new NotFoundError();
    if (isUnavailable(error)) return <Unavailable what="The mistakes review" onRetry={retry} back={{ href: "/review/mistakes", label: "Back to mistakes" }} />;
    return <LoadError onRetry={retry} />;
  }
  if (!review.data.exam) throw new NotFoundError();
  const inForce = review.data.subject ?? null;
  return <Composer key={inForce ?? ""} reply={review.data} study={study.data} subject={inForce} />;
}

function Composer({ reply, study, subject }: { reply: ReviewReply; study: StudyReply; subject: string | null }) {
  const exam = reply.exam!;
  const items = Array.isArray(reply.items) ? reply.items : [];
  const o = study.overview;
  const groups = mistakeGroups(items, subject, o.subjects ?? []);
  const scope = groups.reduce((n, g) => n + g.count, 0);
  const [selected, setSelected] = useState<Set<string>>(() => new Set(groups.map((g) => g.topicId)));
  const [chip, setChip] = useState<number | "custom">(() => initialLength(scope));
  const [custom, setCustom] = useState(() => Math.min(20, scope));
  const [slice, setSlice] = useState<"freshest" | "longestUntouched">("freshest");
  const quiz = useQuizStart();
  const subjectName = subject ? (items.find((it) => it.subjectId === subject)?.subject ?? o.subjects.find((x) => x.id === subject)?.name ?? null) : null;
  const scopeId = subject ?? `${exam.id}:all`;
  const going = (o.active ?? []).find((a) => a.mode === "mistakes" && a.scopeId === scopeId);
  const pool = groups.filter((g) => selected.has(g.topicId)).reduce((n, g) => n + g.count, 0);
  const cap = Math.min(pool, 200);
  const length = mistakesLength(chip, custom, pool);
  const all = groups.length > 0 && groups.every((g) => selected.has(g.topicId));
  const chosen = groups.filter((g) => selected.has(g.topicId)).length;
  const startBody = {
    mode: "mistakes",
    examId: exam.id,
    subjectId: subject,
    topicIds: all ? [] : groups.filter((g) => selected.has(g.topicId)).map((g) => g.topicId),
    length: Math.max(1, length),
    slice,
    reveal: "each",
  };
  const locked = !!going || quiz.busy;
  const back = subject ? `/review/mistakes?subject=${encodeURIComponent(subject)}` : "/review/mistakes";
  const chips = lengthChips(pool);

  return (
    <div className={`page ${s.setup}`} data-skel-page="mistakes-setup">
      <Link href={back} className="crumb">
        <Icon name="back" size={15} /> Back
      </Link>
      <div className="kicker">{subjectName ? `MISTAKES · ${subjectName.toUpperCase()}` : "MISTAKES"}</div>
      <h1 className="serif page-title">Compose the review.</h1>
      {groups.length === 0 ? (
        <div className={`card ${s.empty}`}>
          <span className="kicker">NOTHING TO REVIEW</span>
          <p className={s.line}>No unresolved mistakes in this scope.</p>
        </div>
      ) : (
        <div className={s.composer}>
          {going && (
            <div className={`card ${s.going}`}>
              <Link href={`/quiz/${encodeURIComponent(going.id)}`} className="btn">
                Resume · {going.answered}/{going.total}
              </Link>
              <button type="button" className="btn-ghost" disabled={quiz.busy} onClick={() => void quiz.start({ ...startBody, replace: true })}>
                Start over
              </button>
            </div>
          )}
          <div className={going ? `${s.form} ${s.dim}` : s.form} aria-disabled={going ? true : undefined}>
            <Section n="I" title="SCOPE" hint="which mistakes">
              <TopicPicker
                topics={groups.map((g) => ({ id: g.topicId, name: g.name, questions: g.count, marker: <ToneDot tone={g.tone} label={`${Math.round(g.mastery * 100)}% mastery`} /> }))}
                selected={selected}
                onChange={setSelected}
                disabled={locked}
              />
            </Section>
            <Section n="II" title="LENGTH" hint="how many questions">
              <ChipRow label="Length">
                {chips.map((n) => (
                  <Chip key={n} on={pool < 5 ? chip !== "custom" : chip === n} disabled={locked || n > pool} onClick={() => setChip(n)}>
                    {n}
                  </Chip>
                ))}
                <Chip on={chip === "custom"} disabled={locked || pool === 0} onClick={() => setChip("custom")}>
                  Custom
                </Chip>
              </ChipRow>
              {chip === "custom" && pool > 0 && <Stepper value={length} min={Math.min(5, cap)} max={cap} label="questions" onChange={setCustom} disabled={locked} />}
            </Section>
            <Section n="III" title="SELECTION" hint="which end of the pool">
              <ChoicePicker
                label="Which end of the pool"
                value={slice}
                onChange={setSlice}
                disabled={locked}
                choices={[
                  { v: "freshest", title: "Freshest", line: "What you missed most recently" },
                  { v: "longestUntouched", title: "Longest untouched", line: "What you haven't revisited in a while" },
                ]}
              />
            </Section>
            <DrillSummary
              rows={[
                ["Subject", subjectName ?? "All subjects"],
                ["Source", all ? "Your unresolved mistakes" : `From ${chosen} of ${groups.length} topics`],
                ["Length", `${length} q`],
                ["Timer", "untimed"],
              ]}
              estimate={estimate(length)}
            />
            <button type="button" className={`btn ${s.begin}`} disabled={locked || length <= 0 || chosen === 0} onClick={() => void quiz.start(startBody)}>
              {quiz.busy ? "Starting…" : "Begin review"}
            </button>
            <p className={s.startLine}>
              {length} q · ≈{estimate(length)}
            </p>
          </div>
        </div>
      )}
      <ResumeDialog quiz={quiz} />
    </div>
  );
}
