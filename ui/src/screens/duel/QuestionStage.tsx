// A question of the match: the get-ready countdown, the scoreboard with the question's timer,
// the options (digits pick, Enter locks in), the reveal of the answer and the scores, and the
// forfeit.

import { useEffect, useRef, useState } from "react";
import { ConfirmDialog, Spinner } from "../../components/dialogs";
import { useLandingFocus } from "../../components/focus";
import { optionLabel } from "../../components/format";
import { OptionButton, OptionGroup, QuestionImages, SelectHint, rovingTabIndex, type OptionState } from "../../components/question";
import { RichText } from "../../components/richtext";
import type { DuelEngine, DuelState } from "./engine";
import { Ring, useNow } from "./StageClock";
import s from "./duel.module.css";

function optionState(state: DuelState, id: string, multi: boolean): OptionState {
  const picked = state.picks.includes(id);
  if (state.revealStage === "none" || !state.reveal) return picked ? "picked" : "idle";
  const correct = state.reveal.correctIds.includes(id);
  if (correct) return picked || !multi ? "correct" : "missed";
  return picked ? "wrong" : "dim";
}

export function QuestionStage({ state, engine, short }: { state: DuelState; engine: DuelEngine; short: string }) {
  const now = useNow(200, true);
  const [forfeiting, setForfeiting] = useState(false);
  const q = state.question;
  useMatchKeys(engine, q, forfeiting);

  const before = state.startsAt !== null && now < state.startsAt && state.revealStage === "none";
  if (before) return <GetReady index={state.index} total={state.total} left={(state.startsAt as number) - now} />;
  const running = state.revealStage === "none" && !state.answered;
  const leftMs = state.deadline === null ? 0 : Math.max(0, state.deadline - now);
  const span = state.deadline !== null && state.startsAt !== null ? state.deadline - state.startsAt : 1;
  const secs = running ? Math.ceil(leftMs / 1000) : 0;
  return (
    <div className={s.play}>
      <div className={s.bar}>
        <span>{state.ranked ? "Ranked duel" : "Friendly match"} · {short}</span>
        {state.connectionLost ? <span className={s.lost}>RECONNECTING</span> : <span className={s.live}>LIVE</span>}
      </div>
      {state.connectionLost && <p className={s.notice} role="status">Connection lost — reconnecting…</p>}
      <Scoreboard state={state} running={running} leftMs={leftMs} span={span} secs={secs} onForfeit={() => setForfeiting(true)} />
      {!q ? (
        <div className={s.loading}><Spinner /></div>
      ) : (
        <QuestionCard state={state} engine={engine} />
      )}
      {state.revealStage !== "none" && state.reveal && <RevealOverlay state={state} />}
      {forfeiting && (
        <ConfirmDialog
          title="Forfeit duel?"
          message={state.ranked ? "You\u2019ll lose the match and a star. Your opponent wins." : "You\u2019ll lose the match. Your opponent wins."}
          confirmLabel="Forfeit"
          danger
          onClose={() => setForfeiting(false)}
          onConfirm={() => {
            setForfeiting(false);
            void engine.forfeit();
          }}
        />
      )}
    </div>
  );
}

/** The count to a question's start. What was focused before it (the reveal, the accept stage)
 *  is gone: the focus waits here for the question. */
function GetReady({ index, total, left }: { index: number; total: number; left: number }) {
  const box = useRef<HTMLDivElement>(null);
  useLandingFocus(() => box.current, []);
  return (
    <div ref={box} tabIndex={-1} className={s.countdown} aria-live="polite">
      <div className="kicker">QUESTION {index + 1} OF {total}</div>
      <div className="serif">Get ready</div>
      <div className={s.count}>{left <= 450 ? "Go!" : String(Math.min(3, Math.ceil(left / 1000)))}</div>
    </div>
  );
}

function RevealOverlay({ state }: { state: DuelState }) {
  // The reveal takes the place of the wait for the opponent, which had the focus.
  const box = useRef<HTMLDivElement>(null);
  useLandingFocus(() => box.current, [state.revealStage]);
  const r = state.reveal!;
  const me = r.me;
  const q = state.question;
  if (state.revealStage === "answer") {
    const earned = me?.earned ?? 0;
    const possible = me?.possible ?? 0;
    const verdict = r.timedOut && earned === 0 ? ["Time\u2019s up", s.gold] : me?.isCorrect ? ["Correct", s.green]
      : earned > 0 && earned < possible ? ["Partial", s.gold] : ["Incorrect", s.red];
    const correct = q ? q.options.map((o, i) => ({ o, i })).filter(({ o }) => r.correctIds.includes(o.id)) : [];
    return (
      <div ref={box} tabIndex={-1} className={s.overlay} role="status" aria-live="assertive">
        <div className={`${s.verdict} ${verdict[1]}`}>{verdict[0]}</div>
        {possible > 1 && <div>{earned} of {possible} points</div>}
        <div className="kicker">{correct.length > 1 ? "CORRECT ANSWERS" : "CORRECT ANSWER"}</div>
        {correct.map(({ o, i }) => (
          <div key={o.id}>{optionLabel(q?.labelStyle, i)}. {o.text}</div>
        ))}
      </div>
    );
  }
  const rows = [
    { name: "YOU", side: me, total: state.myScore, mine: true },
    { name: state.opponent.name.toUpperCase(), side: r.opp, total: state.oppScore, mine: false },
  ].sort((a, b) => b.total - a.total || (a.mine ? -1 : 1));
  const tied = state.myScore === state.oppScore;
  return (
    <div ref={box} tabIndex={-1} className={s.overlay} role="status">
      <div className="kicker">SCORE</div>
      {rows.map((row, i) => (
        <div key={row.name} className={`${s.scoreRow} ${i === 0 && !tied ? s.leader : ""}`}>
          <span>{row.name}</span>
          {row.side && !row.side.isCorrect && row.side.earned > 0 && <span className={s.small}>PARTIAL</span>}
          <span>+{row.side?.delta ?? 0}</span>
          <strong>{row.total}</strong>
        </div>
      ))}
    </div>
  );
}

/** The digits pick an option, Enter locks the answer in (not while typing, with a modifier or
 *  while the forfeit dialog is open). An option's own key is Space: Enter never presses it. */
function useMatchKeys(engine: DuelEngine, q: DuelState["question"], forfeiting: boolean) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      const role = target?.getAttribute?.("role");
      if (e.key === "Enter" && (role === "radio" || role === "checkbox")) e.preventDefault();
      if (forfeiting || e.ctrlKey || e.altKey || e.metaKey) return;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
      if (e.key >= "1" && e.key <= "9" && q) {
        const option = q.options[Number(e.key) - 1];
        if (option) engine.select(option.id);
      } else if (e.key === "Enter" && engine.canLockIn()) {
        e.preventDefault();
        void engine.lockIn();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [engine, q, forfeiting]);
}

interface BoardProps {
  state: DuelState;
  running: boolean;
  leftMs: number;
  span: number;
  secs: number;
  onForfeit: () => void;
}

function Scoreboard({ state, running, leftMs, span, secs, onForfeit }: BoardProps) {
  const opp = state.opponent.name;
  return (
    <div className={s.scoreboard}>
      <div>
        <div className={s.small}>QUESTION {state.index + 1} / {state.total}</div>
        <div className={s.side}>YOU <strong data-testid="my-score">{state.myScore}</strong></div>
      </div>
      <Ring fraction={running ? leftMs / Math.max(1, span) : 0} text={running ? String(secs) : "0"} urgent={running && secs <= 5} label={`${secs} seconds left`} sub="SEC" />
      <div>
        <div className={s.side}>{opp.toUpperCase()} <strong data-testid="opp-score">{state.oppScore}</strong></div>
        {state.oppAnswered && <div className={s.small}>{opp} answered ✓</div>}
        <button type="button" className="btn-ghost" onClick={onForfeit}>Forfeit</button>
      </div>
    </div>
  );
}

function QuestionCard({ state, engine }: { state: DuelState; engine: DuelEngine }) {
  const q = state.question!;
  const multi = q.type !== "single";
  const opp = state.opponent.name;
  const pickedIndexes = q.options.flatMap((o, i) => (state.picks.includes(o.id) ? [i] : []));
  // A new question takes the focus to its options' tab stop (the count before it had it); once
  // the answer is locked in, to the wait that replaces the button.
  const options = useRef<HTMLDivElement>(null);
  const waiting = useRef<HTMLParagraphElement>(null);
  useLandingFocus(() => {
    const box = options.current;
    return box?.querySelector<HTMLElement>("button[tabindex='0']:not(:disabled)") ?? box?.querySelector<HTMLElement>("button:not(:disabled)");
  }, [state.index]);
  useLandingFocus(() => waiting.current, [state.answered]);
  return (
    <div className={s.question}>
      {q.subject && <div className="kicker">{q.subject.toUpperCase()}</div>}
      <RichText text={q.stem} />
      <QuestionImages urls={q.stemImages} label="Question" />
      {multi && <SelectHint type={q.type} selectCount={q.selectCount} keys={q.options.length} picks={state.picks.length} />}
      <div ref={options}>
        <OptionGroup multi={multi}>
          {q.options.map((o, i) => {
            const limitReached = q.type === "select_n" && state.picks.length >= (q.selectCount ?? q.options.length) && !state.picks.includes(o.id);
            return (
              <OptionButton key={o.id} index={i} labelStyle={q.labelStyle} text={o.text} images={o.images}
                state={optionState(state, o.id, multi)} multi={multi} checked={state.picks.includes(o.id)}
                disabled={state.answered || limitReached} tabIndex={rovingTabIndex(multi, i, pickedIndexes)}
                onClick={() => engine.select(o.id)} />
            );
          })}
        </OptionGroup>
      </div>
      {!state.answered ? (
        <button type="button" className="btn" disabled={!engine.canLockIn()} onClick={() => void engine.lockIn()}>
          {state.picks.length === 0 ? "Select an answer" : "Lock in answer"}
        </button>
      ) : state.revealStage === "none" ? (
        <p ref={waiting} tabIndex={-1} role="status">{state.picks.length > 0 ? `Answer locked \u2014 waiting for ${opp}\u2026` : `Time's up \u2014 waiting for ${opp}\u2026`}</p>
      ) : null}
    </div>
  );
}
