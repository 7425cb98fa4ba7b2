// "/test/:id": one of the learner's own practice tests, as a quiz with instant feedback or as a
// timed mock exam, scored here for feedback and recorded through the library's finish route.
// The run's state and actions are `useOwnTestRun`; `OwnTestRunner` lays out its parts.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useParams } from "react-router";
import { ConfirmDialog } from "../../components/dialogs";
import { Icon } from "../../components/Icon";
import { Link, NotFoundError } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { StatTile } from "../../components/StatTile";
import { useToast } from "../../components/toast";
import { optionLabel, two } from "../../components/format";
import { AnswerLine, OptionButton, OptionGroup, QuestionStem, SelectHint, WhyPanel, isMulti, optionScore, revealedState, verdictText, verdictTone } from "../../components/question";
import { callRoute, errorText, useRoute } from "../../frame/route";
import { isItemId } from "../common/ids";
import { ReadFailure } from "../common/ReadFailure";
import { isUrgent, timerLabel, timerText, typingTarget } from "../../components/question/runner";
import { libraryErrorText } from "../common/library";
import { correctIds, proposedMinutes, readQuestion, scoreStored, shuffledOrder, storedLimit, type FinishReply, type TestDetail, type TestReply } from "./logic";
import r from "../../components/question/runner.module.css";
import s from "./test.module.css";

export function OwnTestRoute() {
  const { id } = useParams();
  if (!isItemId(id)) throw new NotFoundError();
  return <OwnTest key={id} id={id} />;
}

function OwnTest({ id }: { id: string }) {
  const read = useRoute<TestReply>("local/library/test", { id });
  const [first, setFirst] = useState<TestReply | null>(null);
  useEffect(() => {
    if (read.data && !first) setFirst(read.data);
  }, [read.data, first]);
  const reply = first ?? read.data;
  if (reply) {
    if (!reply.detail || !Array.isArray(reply.detail.items) || reply.detail.items.length === 0) throw new NotFoundError();
    return <OwnTestRunner detail={reply.detail} passingPercent={typeof reply.passingPercent === "number" ? reply.passingPercent : 70} />;
  }
  if (read.isPending) return <PageSkeleton page="test" />;
  return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Practice tests of your library" back={{ href: "/library", label: "Back to Library" }} />;
}

type Phase = "setup" | "run" | "done";

type Run = ReturnType<typeof useOwnTestRun>;

export function OwnTestRunner({ detail, passingPercent }: { detail: TestDetail; passingPercent: number }) {
  const run = useOwnTestRun(detail);
  if (!run.orders) return <div className={s.blank} />;
  if (run.phase === "setup") return <MockSetup run={run} />;
  const current = currentQuestion(run, run.orders);
  const { mine, multi, limit, displayOptions } = current;
  run.keyPick.current = (display) => {
    const option = displayOptions[display];
    // An option past the pick limit is disabled on screen; a key cannot pick it either.
    if (option && (mine.includes(option.stored) || !multi || mine.length < limit)) current.pick(option.stored);
  };
  return (
    <div className={r.runner} data-skel-page="test">
      <RunHeader run={run} />
      {run.phase === "done" && run.result && <ResultCard run={run} result={run.result} passingPercent={passingPercent} />}
      <QuestionStrip run={run} />
      <div className={r.split}>
        <QuestionPane run={run} current={current} />
        <ChoicesPane run={run} current={current} />
      </div>
      <RunDialogs run={run} />
    </div>
  );
}

/** The run's state and actions: option orders shuffled once, the phase (a mock exam's setup, the
 *  run, done), picks, checked answers, flags, the countdown of a mock exam and the finish. */
function useOwnTestRun(detail: TestDetail) {
  const toast = useToast();
  const questions = detail.items.map(readQuestion);
  const n = questions.length;
  const mockExam = detail.test.testType === "mock_exam";
  const images = detail.images ?? {};
  const url = (path: string | null) => (path && Object.hasOwn(images, path) ? [images[path]] : []);
  const libraryHref = `/library?shelf=tests&sel=${encodeURIComponent(detail.test.id)}`;

  const [orders, setOrders] = useState<number[][] | null>(null);
  useEffect(() => setOrders(questions.map((q) => shuffledOrder(q.options.length))), []); // eslint-disable-line react-hooks/exhaustive-deps
  const [phase, setPhase] = useState<Phase>(mockExam ? "setup" : "run");
  const [minutes, setMinutes] = useState(() => proposedMinutes(n));
  const [at, setAt] = useState(0);
  const [picks, setPicks] = useState<number[][]>(() => questions.map(() => []));
  const [revealed, setRevealed] = useState<boolean[]>(() => questions.map(() => false));
  const [flagged, setFlagged] = useState<Set<number>>(() => new Set());
  const [deadline, setDeadline] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [result, setResult] = useState<FinishReply | null>(null);
  const [finishing, setFinishing] = useState(false);
  const [dialog, setDialog] = useState<null | "finish" | "leave">(null);

  const running = phase === "run";
  const remaining = deadline === null ? null : Math.max(0, deadline - now);
  const blank = picks.filter((p) => p.length === 0).length;

  const finishRef = useRef<() => void>(() => {});
  useEffect(() => {
    if (deadline === null || !running) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [deadline, running]);
  useEffect(() => {
    if (running && remaining !== null && remaining <= 0) finishRef.current();
  }, [running, remaining]);
  useLayoutEffect(() => {
    if (phase === "done") window.scrollTo(0, 0);
  }, [phase]);

  // The digits 1 to 9 pick the option of that number, as in the quiz (not while a dialog is open
  // or the learner types, and not with Ctrl, Alt or Meta).
  const keyPick = useRef<(display: number) => void>(() => {});
  const dialogOpen = useRef(false);
  dialogOpen.current = dialog !== null;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (dialogOpen.current || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
      if (e.key.length !== 1 || e.key < "1" || e.key > "9" || typingTarget(document.activeElement)) return;
      e.preventDefault();
      keyPick.current(Number(e.key) - 1);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const finish = async () => {
    if (finishing) return;
    setFinishing(true);
    const body = { id: detail.test.id, version: detail.version, picks: picks.map((p) => (p.length ? [...p].sort((a, b) => a - b) : null)) };
    const res = await callRoute<FinishReply>("/api/vexa/library/test-finish", body);
    setFinishing(false);
    setDialog(null);
    if (!res.ok) {
      toast.failed(res.error, libraryErrorText(res.error, res.reason, errorText));
      // An automatic finish that failed leaves the run in place; the learner submits again.
      if (remaining !== null && remaining <= 0) setDeadline(null);
      return;
    }
    setResult(res.data);
    setRevealed(questions.map(() => true));
    setPhase("done");
  };
  finishRef.current = () => void finish();

  const begin = () => {
    setDeadline(Date.now() + minutes * 60_000);
    setNow(Date.now());
    setPhase("run");
  };
  const toggleFlag = () =>
    setFlagged((f) => {
      const next = new Set(f);
      if (next.has(at)) next.delete(at);
      else next.add(at);
      return next;
    });
  const reveal = () => setRevealed((all) => all.map((v, i) => (i === at ? true : v)));

  return {
    detail, questions, n, mockExam, url, libraryHref, labelStyle: detail.labelStyle,
    orders, phase, minutes, setMinutes, at, setAt, picks, setPicks, revealed, flagged, result, finishing, dialog, setDialog,
    running, remaining, blank, keyPick, finish, begin, toggleFlag, reveal,
  };
}

/** The question at `at`, its options in the shuffled order and the learner's picks. */
function currentQuestion(run: Run, orders: number[][]) {
  const { questions, at, picks, revealed, running, setPicks } = run;
  const q = questions[at];
  const order = orders[at];
  const multi = isMulti(q.type);
  const mine = picks[at];
  const isRevealed = revealed[at];
  const limit = storedLimit(q);
  const pick = (stored: number) => {
    if (isRevealed || !running) return;
    setPicks((all) =>
      all.map((p, i) => {
        if (i !== at) return p;
        if (!multi) return [stored];
        if (p.includes(stored)) return p.filter((x) => x !== stored);
        return p.length >= limit ? p : [...p, stored];
      }),
    );
  };
  const displayOptions = order.map((stored) => ({ stored, o: q.options[stored] }));
  return { q, order, multi, keys: correctIds(q), mine, isRevealed, limit, score: scoreStored(q, mine), pick, displayOptions };
}

type Current = ReturnType<typeof currentQuestion>;

/** A mock exam before it begins: its length, chosen on a slider. */
function MockSetup({ run }: { run: Run }) {
  const { detail, n, minutes } = run;
  return (
    <div className={s.setup} data-skel-page="test">
      <div className={`card ${s.setupCard}`}>
        <div className="kicker">MOCK EXAM · {n} QUESTIONS</div>
        <h1 className={`serif ${s.setupTitle}`}>{detail.test.title}</h1>
        <label className={s.duration}>
          <span className="field-label">Duration</span>
          <input className="range" type="range" min={5} max={360} step={5} value={minutes} onChange={(e) => run.setMinutes(Number(e.target.value))} aria-valuetext={`${minutes} min`} />
          <output className={s.minutes}>{minutes} min</output>
        </label>
        <p className={s.setupLine}>No feedback until you submit. When time runs out, your answers are submitted as they stand.</p>
        <div className={s.setupActions}>
          <Link href={run.libraryHref} className="btn-ghost">
            Cancel
          </Link>
          <button type="button" className="btn" onClick={run.begin}>
            Begin exam
          </button>
        </div>
      </div>
    </div>
  );
}

function RunHeader({ run }: { run: Run }) {
  const { detail, running, remaining, at, n, flagged } = run;
  const runningMock = running && run.mockExam;
  const subject = detail.test.subjectName ? ` · ${detail.test.subjectName.toUpperCase()}` : "";
  return (
    <header className={r.header}>
      {running ? (
        <button type="button" className={r.close} aria-label="Leave this test" title="Leave this test" onClick={() => run.setDialog("leave")}>
          <Icon name="close" size={18} />
        </button>
      ) : (
        <Link href={run.libraryHref} className={r.close} aria-label="Back to the Library" title="Back to the Library">
          <Icon name="close" size={18} />
        </Link>
      )}
      <div className={r.heading}>
        <h1 className="kicker">LIBRARY{subject}</h1>
        <div className={r.position}>
          <span className={r.count}>
            <strong>{two(at + 1)}</strong> / {n}
          </span>
          <em className={r.where}>{detail.test.title}</em>
        </div>
      </div>
      {running && remaining !== null && (
        <div className={isUrgent(remaining) ? `${r.timer} ${r.urgent}` : r.timer} role="timer" aria-label={timerLabel(remaining)}>
          <Icon name="timer" size={17} />
          <span aria-hidden="true">{timerText(remaining)}</span>
        </div>
      )}
      {runningMock && (
        <div className={r.tools}>
          <button type="button" className={flagged.has(at) ? `${r.tool} ${r.toolOn}` : r.tool} aria-pressed={flagged.has(at)} onClick={run.toggleFlag}>
            <Icon name="flag" size={17} fill={flagged.has(at)} /> {flagged.has(at) ? "Flagged" : "Flag"}
          </button>
        </div>
      )}
    </header>
  );
}

function ResultCard({ run, result, passingPercent }: { run: Run; result: FinishReply; passingPercent: number }) {
  const percent = result.possible > 0 ? Math.round((100 * result.earned) / result.possible) : 0;
  return (
    <section className={`card ${s.done}`} aria-label="Result">
      <div className="kicker">{percent >= passingPercent ? "PASSED" : "ONWARD"}</div>
      <h2 className={`serif ${s.doneTitle}`}>{percent >= passingPercent ? "You passed." : "Almost. Not yet."}</h2>
      <p className={s.doneLine}>
        {result.earned} of {result.possible} points · {result.correct} fully right · {result.answered}/{run.n} answered · passing line {passingPercent}%
      </p>
      <div className={s.tiles}>
        <StatTile value={`${percent}%`} label="SCORE" />
        <StatTile value={`${result.bestCorrect}/${result.possible}`} label="BEST" />
      </div>
      <div className={s.doneActions}>
        <button type="button" className="btn" onClick={() => window.location.assign(`/test/${encodeURIComponent(run.detail.test.id)}`)}>
          Retake
        </button>
        <Link href={run.libraryHref} className="btn-ghost">
          Back to Library
        </Link>
      </div>
    </section>
  );
}

function QuestionStrip({ run }: { run: Run }) {
  const { questions, n, at, picks, revealed, flagged } = run;
  const runningMock = run.running && run.mockExam;
  return (
    <nav className={n > 60 ? `${r.strip} ${r.tight}` : r.strip} aria-label="Questions">
      {questions.map((qq, i) => {
        let cls = "";
        if (revealed[i]) {
          const sc = scoreStored(qq, picks[i]);
          cls = sc.fullMarks ? r.segRight : sc.earned > 0 ? r.segPart : r.segWrong;
        } else if (runningMock && picks[i].length > 0) cls = s.segAnswered;
        else if (i === at) cls = r.segCurrent;
        return (
          <button
            key={i}
            type="button"
            tabIndex={-1}
            className={`${r.seg} ${cls} ${flagged.has(i) ? r.segFlag : ""} ${i === at ? s.segAt : ""}`}
            aria-label={`Question ${i + 1}`}
            aria-current={i === at ? "step" : undefined}
            onClick={() => run.setAt(i)}
          />
        );
      })}
    </nav>
  );
}

function QuestionPane({ run, current }: { run: Run; current: Current }) {
  const { q, mine, score, keys, multi, isRevealed, displayOptions } = current;
  return (
    <section className={r.pane} aria-label="Question">
      <QuestionStem text={q.stem} images={run.url(q.stemImage)} />
      {isRevealed && (
        <WhyPanel
          verdict={mine.length === 0 ? "Left blank." : verdictText(score.earned, score.possible, score.fullMarks)}
          verdictTone={verdictTone(score)}
          answerLine={
            <AnswerLine options={displayOptions.map(({ stored, o }) => ({ id: String(stored), text: o.text }))} correctIds={keys} labelStyle={run.labelStyle} />
          }
          scoreLine={multi ? `${score.earned} of ${score.possible} points` : null}
          explanation={q.explanation}
          images={run.url(q.explanationImage)}
        />
      )}
    </section>
  );
}

function ChoicesPane({ run, current }: { run: Run; current: Current }) {
  const { at, n, running, mockExam, labelStyle, finishing, blank, flagged } = run;
  const { q, order, multi, keys, mine, isRevealed, limit, displayOptions, pick } = current;
  const isLast = at === n - 1;
  const runningQuiz = running && !mockExam;
  let note = "";
  if (runningQuiz && !isRevealed) {
    if (mine.length === 0) note = "Pick your answer.";
    else if (multi) note = `${mine.length} picked. Check to see the answers.`;
    else note = `You picked Option ${optionLabel(labelStyle, order.indexOf(mine[0]))}.`;
  } else if (running && mockExam) {
    note = `${blank} blank · ${flagged.size} flagged`;
  }
  const last = () => (blank > 0 || mockExam ? run.setDialog("finish") : void run.finish());
  return (
    <section className={r.pane} aria-label="Choices">
      <div className={r.choices}>
        {multi ? <SelectHint type={q.type} selectCount={q.selectN} keys={keys.length} picks={mine.length} /> : <div className="kicker">PICK ONE</div>}
        <OptionGroup multi={multi}>
          {displayOptions.map(({ stored, o }, i) => {
            const picked = mine.includes(stored);
            const isKey = keys.includes(String(stored));
            return (
              <OptionButton
                key={stored}
                index={i}
                labelStyle={labelStyle}
                text={o.text}
                images={run.url(o.image)}
                state={isRevealed ? revealedState(q.type, isKey, picked) : picked ? "picked" : "idle"}
                multi={multi}
                checked={picked}
                score={isRevealed ? optionScore(q.type, isKey, picked) : null}
                disabled={isRevealed || !running || (multi && !picked && mine.length >= limit)}
                onClick={() => pick(stored)}
              />
            );
          })}
        </OptionGroup>
      </div>
      <p className={r.note}>{note}</p>
      <div className={r.buttons}>
        {running && !isLast && (
          <button type="button" className={`btn-ghost btn-sm ${s.endNow}`} onClick={() => run.setDialog("finish")}>
            {mockExam ? "Submit now" : "End the test now"}
          </button>
        )}
        {at > 0 && (
          <button type="button" className="btn-ghost" onClick={() => run.setAt(at - 1)}>
            Previous
          </button>
        )}
        {runningQuiz && !isRevealed ? (
          <button type="button" className="btn" disabled={mine.length === 0} onClick={run.reveal}>
            Check answer
          </button>
        ) : !isLast ? (
          <button type="button" className="btn" onClick={() => run.setAt(at + 1)}>
            Next question
          </button>
        ) : running ? (
          <button type="button" className="btn" onClick={last} disabled={finishing}>
            {mockExam ? "Review & submit" : finishing ? "Finishing…" : "Finish · See score"}
          </button>
        ) : null}
      </div>
    </section>
  );
}

function RunDialogs({ run }: { run: Run }) {
  const { dialog, blank, finishing, setDialog } = run;
  return (
    <>
      {dialog === "finish" && (
        <ConfirmDialog
          title={blank === 0 ? "Submit your answers?" : `Submit with ${blank} blank?`}
          message={blank === 0 ? "That ends this run and scores it." : `You have ${blank} ${blank === 1 ? "question" : "questions"} still blank. They score zero.`}
          confirmLabel="Submit"
          busy={finishing}
          onConfirm={() => void run.finish()}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === "leave" && (
        <ConfirmDialog
          title="Leave this test?"
          message="This run isn't saved — you'll start fresh next time."
          confirmLabel="Leave"
          onConfirm={() => window.location.assign(run.libraryHref)}
          onClose={() => setDialog(null)}
        />
      )}
    </>
  );
}
