// Random drills over one subject ("/study/random") and timed mock exams ("/study/mock").

import { useState } from "react";
import { clamp, grouped, romanNumeral, toneOf } from "../../components/format";
import { Icon } from "../../components/Icon";
import { HoverLink, Link, useQueryParams } from "../../components/nav";
import { FitTop } from "../../components/StatTile";
import { estimateText, findActive, lengthBounds, randomTone, RANDOM_LENGTHS, subjectsWithQuestions, topicStat, topicsWithQuestions } from "./logic";
import { Chip, ChipRow, DrillSummary, FeedbackPicker, MasteryMeter, ResumeDialog, Section, Stepper, ToneDot, TopicPicker, useQuizStart, type Feedback } from "../common/quiz-setup";
import { useStudy } from "./read";
import type { RandomProgress, StudyOverview, Subject } from "../common/study-types";
import s from "./setup.module.css";

type Mode = "random" | "mock";

const PILL: Record<string, string> = { none: "muted", bad: "bad", mid: "warn", good: "ok" };

export function RandomSetupScreen() {
  return <SubjectSetup mode="random" />;
}

export function MockSetupScreen() {
  return <SubjectSetup mode="mock" />;
}

function SubjectSetup({ mode }: { mode: Mode }) {
  const params = useQueryParams();
  const got = useStudy(mode, mode === "random" ? { random: true } : {});
  if (!got.data) return got.el;
  const o = got.data.overview;
  const exam = o.exam!;
  const subjects = subjectsWithQuestions(o);
  const wanted = params.get("subject");
  const selected = subjects.find((x) => x.id === wanted) ?? subjects[0];
  const random = mode === "random" ? o.random : undefined;
  return (
    <div className={`page ${s.page}`} data-skel-page={mode}>
      <Link href="/study" className="crumb">
        <Icon name="back" size={15} /> Study
      </Link>
      <div className="kicker">
        {mode === "random" ? "RANDOM" : "MOCK EXAM"} · {exam.shortName.toUpperCase()}
      </div>
      <h1 className="serif page-title">{mode === "random" ? "Pick the spread" : "Sit a mock"}</h1>
      <p className="lede">
        {mode === "random"
          ? "One subject, questions drawn at random — no order, no warning."
          : "Real conditions, real timer, no feedback until the end. Pick the subject — the verdict comes after."}
      </p>
      <div className={s.layout}>
        <div className={s.main}>
          {random && <RandomProgressCard random={random} />}
          <div className={s.listHead}>
            <span className="kicker">SUBJECTS</span>
          </div>
          {subjects.length === 0 ? (
            <p className={s.emptyNote}>No questions in this exam yet.</p>
          ) : (
            <div className={s.subjects}>
              {subjects.map((sub, i) => (
                <SubjectCard key={sub.id} o={o} mode={mode} subject={sub} number={i} current={sub.id === selected?.id} random={random} />
              ))}
            </div>
          )}
        </div>
        {selected && (
          <aside className={s.pane} aria-label={mode === "random" ? "Compose the spread" : "Set the exam"}>
            <FitTop />
            <SubjectPane key={selected.id} o={o} mode={mode} subject={selected} settings={got.data.settings} />
          </aside>
        )}
      </div>
    </div>
  );
}

function RandomProgressCard({ random }: { random: RandomProgress }) {
  const started = random.rollingSample > 0;
  const tone = started ? randomTone(random.rollingPercent / 100, random.rollingSample) : "none";
  const cadence = Array.isArray(random.cadence7d) ? random.cadence7d : [];
  const days = cadence.filter(Boolean).length;
  return (
    <div className={`card ${s.progressCard}`}>
      <div className={s.progressCol}>
        <span className={s.figureLabel}>RECENT SCORE</span>
        <span className={`${s.figureValue} ${s[`tone_${tone}`]}`}>{started ? `${random.rollingPercent}%` : "—"}</span>
        <span className={s.figureSub}>{started ? `your last ${random.rollingSample} answers` : "no answers yet"}</span>
      </div>
      <div className={s.progressCol}>
        <span className={s.figureLabel}>THIS WEEK</span>
        <span className={s.cadence} role="img" aria-label={`practiced ${days} of 7 days`}>
          {cadence.map((on, i) => (
            <span key={i} className={on ? `${s.day} ${s.dayOn}` : s.day} />
          ))}
        </span>
        <span className={s.figureSub}>practiced {days} of 7 days</span>
      </div>
      <p className={s.progressLine}>
        {random.drawn > 0 ? `You've answered ${grouped(random.drawn)} random ${random.drawn === 1 ? "question" : "questions"} so far.` : "No random questions answered yet."}
      </p>
    </div>
  );
}

function SubjectCard({ o, mode, subject, number, current, random }: { o: StudyOverview; mode: Mode; subject: Subject; number: number; current: boolean; random?: RandomProgress }) {
  const topics = topicsWithQuestions(subject).length;
  const going = findActive(o.active ?? [], mode, subject.id);
  const stats = random?.subjects?.find((r) => r.subjectId === subject.id);
  return (
    <Link
      href={`?subject=${encodeURIComponent(subject.id)}`}
      replace
      preventScrollReset
      className={current ? `${s.subjectCard} ${s.subjectCurrent}` : s.subjectCard}
      aria-current={current ? "true" : undefined}
    >
      <span className={s.subjectNo}>{romanNumeral(number)}</span>
      <span className={s.subjectMain}>
        <span className={s.subjectTop}>
          <span className={`serif ${s.subjectName}`}>{subject.name}</span>
          {stats && <span className={`pill ${PILL[randomTone(stats.accuracy, stats.drawn)]}`}>{stats.drawn > 0 ? `${Math.round(stats.accuracy * 100)}%` : "—"}</span>}
        </span>
        {stats ? (
          <>
            <span className={s.subjectMeta}>
              {grouped(stats.total)} questions · {topics} topics
            </span>
            <span className={s.subjectMeta}>{stats.total > 0 ? `Pass ${stats.pass} · ${grouped(stats.done)} of ${grouped(stats.total)} answered` : "No active questions"}</span>
            <span className={`meter-track ${s.tocBar}`} aria-hidden="true">
              <span style={{ width: `${stats.total > 0 ? Math.min(100, (100 * stats.done) / stats.total) : 0}%` }} />
            </span>
          </>
        ) : (
          <>
            <span className={s.subjectMeta}>
              {grouped(subject.questions)} questions · {topics} topics
            </span>
            <MasteryMeter mastery={subject.mastery} started={subject.answered > 0} />
          </>
        )}
        {going && (
          <span className={`tag ${s.resumeTag}`}>
            RESUME · {going.answered}/{going.total}
          </span>
        )}
      </span>
    </Link>
  );
}

function SubjectPane({ o, mode, subject, settings }: { o: StudyOverview; mode: Mode; subject: Subject; settings: Record<string, unknown> }) {
  const quiz = useQuizStart();
  const topics = topicsWithQuestions(subject);
  const [selected, setSelected] = useState<Set<string>>(() => new Set(topics.map((t) => t.id)));
  const [chip, setChip] = useState<number | "custom">(20);
  const [custom, setCustom] = useState(mode === "mock" ? 50 : 20);
  const [duration, setDuration] = useState(60);
  const [feedback, setFeedback] = useState<Feedback>(settings.defaultRandomReveal === true ? "end" : "each");
  const pool = topics.filter((t) => selected.has(t.id)).reduce((n, t) => n + t.questions, 0);
  const { floor, cap } = lengthBounds(pool, mode);
  const length = mode === "mock" || chip === "custom" ? clamp(custom, floor, cap) : Math.min(chip, pool);
  const all = selected.size === topics.length;
  const going = findActive(o.active ?? [], mode, subject.id);
  const locked = !!going;
  const minutes = mode === "mock" ? duration : Math.max(1, Math.round((length * 50) / 60));
  const exam = o.exam!;
  const body: Record<string, unknown> & { mode: string; examId: string } = {
    mode,
    examId: exam.id,
    subjectId: subject.id,
    topicIds: all ? [] : topics.filter((t) => selected.has(t.id)).map((t) => t.id),
    length,
  };
  if (mode === "mock") body.durationMin = duration;
  else body.reveal = feedback;

  const pickerTopics = topics.map((t) => {
    const st = topicStat(subject, t.id);
    const started = st.answered > 0;
    const label = started ? `${Math.round(st.mastery * 100)}% mastery` : "new";
    return { id: t.id, name: t.name, questions: t.questions, marker: <ToneDot tone={toneOf(st.mastery, started)} label={label} /> };
  });

  return (
    <div className={s.paneInner}>
      <div className="kicker">
        {mode === "random" ? "RANDOM" : "MOCK EXAM"} · {subject.name.toUpperCase()}
      </div>
      <h2 className={`serif ${s.paneTitle}`}>{mode === "random" ? "Compose the spread" : "Set the exam"}</h2>
      {going && (
        <p className={s.lockNote}>
          You have one in progress ({going.answered}/{going.total}). Finish it, or start over to change the terms.
        </p>
      )}
      <div className={locked ? `${s.sections} ${s.dimmed}` : s.sections}>
        <Section n="I" title="TOPICS" hint="what to draw from">
          <TopicPicker topics={pickerTopics} selected={selected} onChange={setSelected} disabled={locked} />
          {mode === "random" && <p className={s.hintLine}>Questions you've answered least come first.</p>}
        </Section>
        <Section n="II" title="LENGTH" hint="how many questions">
          {mode === "mock" ? (
            <Stepper value={length} min={floor} max={cap} step={5} label="questions" onChange={setCustom} disabled={locked || pool === 0} />
          ) : (
            <>
              <ChipRow label="Length">
                {RANDOM_LENGTHS.map((n) => (
                  <Chip key={n} on={chip === n} disabled={locked} onClick={() => setChip(n)}>
                    {n}
                  </Chip>
                ))}
                <Chip on={chip === "custom"} disabled={locked || pool === 0} onClick={() => setChip("custom")}>
                  Custom
                </Chip>
              </ChipRow>
              {chip === "custom" && pool > 0 && <Stepper value={length} min={floor} max={cap} label="questions" onChange={setCustom} disabled={locked} />}
            </>
          )}
        </Section>
        {mode === "mock" ? (
          <Section n="III" title="DURATION" hint="total exam minutes">
            <Stepper value={duration} min={5} max={360} step={5} label="minutes" suffix=" min" onChange={setDuration} disabled={locked} />
          </Section>
        ) : (
          <Section n="III" title="FEEDBACK" hint="when to reveal answers">
            <FeedbackPicker value={feedback} onChange={setFeedback} disabled={locked} />
          </Section>
        )}
      </div>
      <DrillSummary
        rows={[
          ["Subject", subject.name],
          ["Source", all ? "All topics" : `${selected.size} of ${topics.length} topics`],
          ["Pool", `${grouped(pool)} questions`],
          ["Length", `${length} q`],
          ["Timer", mode === "mock" ? `${duration} min` : "untimed"],
        ]}
        estimate={mode === "mock" ? `${minutes}m` : estimateText(length)}
      />
      {mode === "mock" && (
        <div className={s.before}>
          <div className="kicker">BEFORE YOU BEGIN</div>
          <ul>
            <li>No feedback until the very end.</li>
            <li>You can skip, return, and change answers.</li>
            <li>Time runs out → the exam submits itself.</li>
          </ul>
        </div>
      )}
      <div className={s.start}>
        {going ? (
          <>
            <HoverLink href={`/quiz/${encodeURIComponent(going.id)}`} className={quiz.busy ? "btn disabled-link" : "btn"} aria-disabled={quiz.busy || undefined}>
              Resume · {going.answered}/{going.total}
            </HoverLink>
            <button type="button" className="btn-ghost" disabled={quiz.busy || pool === 0 || selected.size === 0} onClick={() => void quiz.start({ ...body, replace: true })}>
              Start over
            </button>
          </>
        ) : (
          <button type="button" className={`btn ${s.begin}`} disabled={quiz.busy || pool === 0 || selected.size === 0} onClick={() => void quiz.start(body)}>
            {quiz.busy ? "Starting…" : mode === "random" ? "Begin spread" : "Begin exam"}
          </button>
        )}
      </div>
      <p className={s.startLine}>{mode === "mock" ? `${length} q · ${duration} min` : `${length} q · untimed`}</p>
      <ResumeDialog quiz={quiz} />
    </div>
  );
}
