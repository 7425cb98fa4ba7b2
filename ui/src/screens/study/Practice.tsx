// Practice by chapter: "/study/practice" lists the subjects, "/study/practice/:subjectId" its
// topics with the setup pane of a drill.

import { useEffect, useRef, useState } from "react";
import { useParams } from "react-router";
import { clamp, grouped, percentText, romanNumeral, toneOf, two } from "../../components/format";
import { Icon } from "../../components/Icon";
import { HoverLink, Link, NotFoundError, useQueryParams } from "../../components/nav";
import { FitTop } from "../../components/StatTile";
import { useStudy } from "./read";
import { estimateText, findActive, PRACTICE_LENGTHS, subjectsWithQuestions, topicStat, topicsWithQuestions } from "./logic";
import { Chip, ChipRow, DrillSummary, FeedbackPicker, MasteryMeter, ResumeDialog, Section, Stepper, useQuizStart, type Feedback } from "../common/quiz-setup";
import type { StudyOverview, Subject, Topic } from "../common/study-types";
import s from "./setup.module.css";

export function Figure({ label, value, sub, tone }: { label: string; value: string; sub: string; tone?: string }) {
  return (
    <div className={s.figure}>
      <span className={s.figureLabel}>{label}</span>
      <span className={tone ? `${s.figureValue} ${s[`tone_${tone}`]}` : s.figureValue}>{value}</span>
      <span className={s.figureSub}>{sub}</span>
    </div>
  );
}

export function PracticeChaptersScreen() {
  const got = useStudy("practice-subjects");
  if (!got.data) return got.el;
  const o = got.data.overview;
  const exam = o.exam!;
  const subjects = subjectsWithQuestions(o);
  const questions = subjects.reduce((n, x) => n + x.questions, 0);
  const answered = subjects.reduce((n, x) => n + x.answered, 0);
  const mastery = subjects.length ? subjects.reduce((n, x) => n + x.mastery, 0) / subjects.length : 0;
  const coverage = questions > 0 ? Math.min(1, answered / questions) : 0;
  return (
    <div className={`page ${s.page}`} data-skel-page="practice-subjects">
      <Link href="/study" className="crumb">
        <Icon name="back" size={15} /> Study
      </Link>
      <div className="kicker">STRUCTURED · {exam.shortName.toUpperCase()}</div>
      <h1 className="serif page-title">Choose a chapter.</h1>
      <p className="lede">Each chapter opens to its topics. Pick a topic, set the count, begin a drill.</p>
      <div className={s.figures}>
        <Figure label="MASTERY" value={percentText(mastery)} sub={`${grouped(answered)} / ${grouped(questions)} touched`} tone={toneOf(mastery, answered > 0)} />
        <Figure label="COVERAGE" value={percentText(coverage)} sub={`${grouped(Math.max(0, questions - answered))} remain`} />
      </div>
      <div className={s.listHead}>
        <span className="kicker">CHAPTERS</span>
        <span className="kicker">{subjects.length > 0 ? `${romanNumeral(subjects.length - 1)} TOTAL` : ""}</span>
      </div>
      {subjects.length === 0 ? (
        <p className={s.emptyNote}>No questions in this exam yet.</p>
      ) : (
        <div className={s.chapters}>
          {subjects.map((sub, i) => {
            const going = findActive(o.active ?? [], "practice", sub.id);
            const topics = topicsWithQuestions(sub).length;
            return (
              <HoverLink key={sub.id} href={`/study/practice/${encodeURIComponent(sub.id)}`} className={s.chapter}>
                <span className={s.chapterNo}>CHAPTER {romanNumeral(i)}</span>
                <span className={`serif ${s.chapterName}`}>{sub.name}</span>
                <span className={s.chapterMeta}>
                  {topics} {topics === 1 ? "topic" : "topics"} · {grouped(sub.questions)} questions
                </span>
                <span className={s.chapterFoot}>
                  <MasteryMeter mastery={sub.mastery} started={sub.answered > 0} />
                  {going && (
                    <span className={`tag ${s.resumeTag}`}>
                      RESUME · {going.answered}/{going.total}
                    </span>
                  )}
                </span>
              </HoverLink>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function PracticeTopicScreen() {
  const { subjectId } = useParams();
  const params = useQueryParams();
  const got = useStudy("practice");
  if (!got.data) return got.el;
  const o = got.data.overview;
  const listed = subjectsWithQuestions(o);
  const at = listed.findIndex((x) => x.id === subjectId);
  const subject = at >= 0 ? listed[at] : o.subjects.find((x) => x.id === subjectId);
  if (!subject) throw new NotFoundError();
  const topics = topicsWithQuestions(subject);
  const wanted = params.get("topic");
  const selected = topics.find((t) => t.id === wanted) ?? topics[0];
  const chapter = romanNumeral(at >= 0 ? at : o.subjects.indexOf(subject));
  return <TopicPage key={subject.id} o={o} settings={got.data.settings} subject={subject} topics={topics} selected={selected} chapter={chapter} />;
}

function TopicPage({ o, settings, subject, topics, selected, chapter }: { o: StudyOverview; settings: Record<string, unknown>; subject: Subject; topics: Topic[]; selected?: Topic; chapter: string }) {
  const stats = topics.map((t) => topicStat(subject, t.id));
  const started = stats.filter((x) => x.answered > 0).length;
  const mastered = topics.length ? stats.reduce((n, x) => n + x.mastery, 0) / topics.length : 0;
  const drilled = stats.reduce((n, x) => n + x.answered, 0);
  const questions = topics.reduce((n, t) => n + t.questions, 0);
  const currentRow = useRef<HTMLAnchorElement>(null);
  useEffect(() => {
    const el = currentRow.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    if (r.top < 0 || r.bottom > window.innerHeight) {
      const reduce = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
      el.scrollIntoView({ block: "center", behavior: reduce ? "auto" : "smooth" });
    }
  }, [selected?.id]);

  return (
    <div className={`page ${s.page}`} data-skel-page="practice">
      <Link href="/study/practice" className="crumb">
        <Icon name="back" size={15} /> Chapters
      </Link>
      <div className="kicker">
        CHAPTER {chapter} · {subject.name.toUpperCase()}
      </div>
      <h1 className="serif page-title">Open a topic</h1>
      <p className="lede">Pick a topic, set the terms, sit the drill.</p>
      <div className={s.layout}>
        <div className={s.main}>
          <div className={s.figures}>
            <Figure label="TOPICS" value={String(topics.length)} sub="in chapter" />
            <Figure label="STARTED" value={String(started)} sub={`of ${topics.length}`} />
            <Figure label="MASTERED" value={percentText(mastered)} sub="avg of topics" tone={toneOf(mastered, started > 0)} />
          </div>
          <div className={`card ${s.drilled}`}>
            <div className={s.drilledHead}>
              <strong>
                {grouped(drilled)} of {grouped(questions)} questions drilled
              </strong>
            </div>
            <span className="meter-track" aria-hidden="true">
              <span className={s.bigBar}>
                <span style={{ width: `${questions > 0 ? Math.min(100, (100 * drilled) / questions) : 0}%` }} />
              </span>
            </span>
            <p className={s.drilledNote}>Mastery is the answer. Coverage just tracks the page turns.</p>
          </div>
          <div className={s.listHead}>
            <span className="kicker">TABLE OF CONTENTS</span>
            <span className="kicker">{topics.length > 0 ? `01–${two(topics.length)}` : ""}</span>
          </div>
          {topics.length === 0 ? (
            <p className={s.emptyNote}>No questions in this subject yet.</p>
          ) : (
            <ol className={s.toc}>
              {topics.map((t, i) => {
                const st = stats[i];
                const completion = t.questions > 0 ? Math.round((100 * st.answered) / t.questions) : 0;
                const going = findActive(o.active ?? [], "practice", undefined, t.id);
                const current = t.id === selected?.id;
                return (
                  <li key={t.id}>
                    <Link
                      href={`?topic=${encodeURIComponent(t.id)}`}
                      replace
                      preventScrollReset
                      className={current ? `${s.tocRow} ${s.tocCurrent}` : s.tocRow}
                      aria-current={current ? "true" : undefined}
                      ref={current ? currentRow : undefined}
                    >
                      <span className={s.tocNo}>{two(i + 1)}</span>
                      <span className={s.tocMain}>
                        <span className={s.tocName}>{t.name}</span>
                        <span className={s.tocLine}>{st.answered > 0 ? `${completion}% COMPLETION  ·  ${Math.round(st.mastery * 100)}% MASTERY` : "NOT STARTED"}</span>
                        <span className={`meter-track ${s.tocBar}`} aria-hidden="true">
                          <span style={{ width: `${completion}%` }} />
                        </span>
                      </span>
                      {going && <span className={`tag ${s.resumeTag}`}>IN PROGRESS</span>}
                      <span className={s.tocCount}>{t.questions} q</span>
                    </Link>
                  </li>
                );
              })}
            </ol>
          )}
        </div>
        {selected && (
          <aside className={s.pane} aria-label="Compose the drill">
            <FitTop />
            <PracticePane key={selected.id} o={o} settings={settings} subject={subject} topic={selected} number={topics.indexOf(selected) + 1} />
          </aside>
        )}
      </div>
    </div>
  );
}

function PracticePane({ o, settings, subject, topic, number }: { o: StudyOverview; settings: Record<string, unknown>; subject: Subject; topic: Topic; number: number }) {
  const quiz = useQuizStart();
  const stat = topicStat(subject, topic.id);
  const [pool, setPool] = useState<"all" | "wrong">("all");
  const [chip, setChip] = useState<number | "custom">(15);
  const [custom, setCustom] = useState(15);
  const [feedback, setFeedback] = useState<Feedback>(settings.defaultPracticeReveal === true ? "end" : "each");
  const poolSize = pool === "wrong" ? stat.wrong : topic.questions;
  const cap = Math.min(poolSize, 200);
  const floor = Math.min(5, cap);
  const length = chip === "custom" ? clamp(custom, floor, cap) : chip;
  const going = findActive(o.active ?? [], "practice", undefined, topic.id);
  const exam = o.exam!;
  const body = { mode: "practice", examId: exam.id, topicId: topic.id, pool, length, reveal: feedback };
  const disabled = quiz.busy || poolSize === 0;

  const choosePool = (p: "all" | "wrong") => {
    setPool(p);
    if (p === "wrong" && chip !== "custom" && chip > stat.wrong) {
      const fit = PRACTICE_LENGTHS.filter((n) => n <= stat.wrong);
      if (fit.length > 0) setChip(fit[fit.length - 1]);
      else {
        setChip("custom");
        setCustom(Math.min(stat.wrong, 200));
      }
    }
  };

  const subtopics = topic.subtopics ?? [];
  return (
    <div className={s.paneInner}>
      <div className="kicker">
        PRACTICE · {subject.name.toUpperCase()} · {two(number)}
      </div>
      <h2 className={`serif ${s.paneTitle}`}>Compose the drill</h2>
      <div className={s.paneTopic}>{topic.name}</div>
      {subtopics.length > 0 && (
        <details className={s.subtopics}>
          <summary>
            {subtopics.length} {subtopics.length === 1 ? "subtopic" : "subtopics"} · {grouped(topic.questions)} questions
          </summary>
          <ul>
            {subtopics.map((st) => (
              <li key={st.id}>
                <span>{st.name}</span>
                {st.handoutId && (
                  <Link href={`/handouts/${encodeURIComponent(st.handoutId)}`} className="text-link">
                    Handout
                  </Link>
                )}
              </li>
            ))}
          </ul>
        </details>
      )}
      <Section n="I" title="POOL" hint="which questions">
        <ChipRow label="Pool">
          <Chip on={pool === "all"} onClick={() => choosePool("all")}>
            All ({topic.questions})
          </Chip>
          <Chip on={pool === "wrong"} disabled={stat.wrong === 0} onClick={() => choosePool("wrong")}>
            Wrong only ({stat.wrong})
          </Chip>
        </ChipRow>
      </Section>
      <Section n="II" title="LENGTH" hint="how many questions">
        <ChipRow label="Length">
          {PRACTICE_LENGTHS.map((n) => (
            <Chip key={n} on={chip === n} disabled={pool === "wrong" && n > stat.wrong} onClick={() => setChip(n)}>
              {n}
            </Chip>
          ))}
          <Chip on={chip === "custom"} disabled={poolSize === 0} onClick={() => setChip("custom")}>
            Custom
          </Chip>
        </ChipRow>
        {chip === "custom" && poolSize > 0 && <Stepper value={length} min={floor} max={cap} label="questions" onChange={setCustom} />}
      </Section>
      <Section n="III" title="FEEDBACK" hint="when to reveal answers">
        <FeedbackPicker value={feedback} onChange={setFeedback} />
      </Section>
      <DrillSummary
        rows={[
          ["Subject", subject.name],
          ["Topic", topic.name],
          ["Pool", pool === "wrong" ? "Wrong only" : "All"],
          ["Length", `${length} q`],
          ["Timer", "untimed"],
        ]}
        estimate={estimateText(length)}
      />
      <div className={s.start}>
        {going ? (
          <>
            <HoverLink href={`/quiz/${encodeURIComponent(going.id)}`} className={quiz.busy || poolSize === 0 ? "btn disabled-link" : "btn"} aria-disabled={quiz.busy || undefined}>
              Resume · {going.answered}/{going.total}
            </HoverLink>
            <button type="button" className="btn-ghost" disabled={disabled} onClick={() => void quiz.start({ ...body, replace: true })}>
              Start a new drill
            </button>
          </>
        ) : (
          <button type="button" className={`btn ${s.begin}`} disabled={disabled} onClick={() => void quiz.start(body)}>
            {quiz.busy ? "Starting…" : "Begin drill"}
          </button>
        )}
      </div>
      <p className={s.startLine}>
        {length} q · {pool === "wrong" ? "wrong only" : "all"} · ≈{estimateText(length)}
      </p>
      <ResumeDialog quiz={quiz} />
    </div>
  );
}
