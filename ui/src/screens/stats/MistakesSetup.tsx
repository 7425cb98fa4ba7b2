// "/review/mistakes/setup": a mistakes review composed by topic, length and which end of the
// pool, or the review of this scope already in progress.

import { useState } from "react";
import { Icon } from "../../components/Icon";
import { LoadError } from "../../components/LoadError";
import { Link, NotFoundError, useQueryParams } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useRoute } from "../../frame/route";
import { isUnavailable, Unavailable } from "../common/ReadFailure";
import { Chip, ChipRow, ChoicePicker, DrillSummary, ResumeDialog, Section, Stepper, ToneDot, TopicPicker, useQuizStart } from "../common/quiz-setup";
import type { StudyReply } from "../common/study-types";
import { estimate, initialLength, lengthChips, mistakeGroups, mistakesLength, type ReviewReply } from "./logic";
import s from "./review.module.css";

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
  const c = useMistakesComposer(reply, study, subject);
  const { groups, going, quiz, startBody } = c;
  const back = subject ? `/review/mistakes?subject=${encodeURIComponent(subject)}` : "/review/mistakes";
  return (
    <div className={`page ${s.setup}`} data-skel-page="mistakes-setup">
      <Link href={back} className="crumb">
        <Icon name="back" size={15} /> Back
      </Link>
      <div className="kicker">{c.subjectName ? `MISTAKES · ${c.subjectName.toUpperCase()}` : "MISTAKES"}</div>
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
          <ComposerForm c={c} />
        </div>
      )}
      <ResumeDialog quiz={quiz} />
    </div>
  );
}

/** The composer's choices: the topics in scope, the length, which end of the pool; the start body. */
function useMistakesComposer(reply: ReviewReply, study: StudyReply, subject: string | null) {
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
  const chips = lengthChips(pool);
  return { groups, selected, setSelected, chip, setChip, setCustom, slice, setSlice, quiz, subjectName, going, pool, cap, length, all, chosen, startBody, locked, chips };
}

function ComposerForm({ c }: { c: ReturnType<typeof useMistakesComposer> }) {
  const { groups, selected, setSelected, chip, setChip, setCustom, slice, setSlice, quiz, subjectName, going, pool, cap, length, all, chosen, startBody, locked, chips } = c;
  return (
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
  );
}
