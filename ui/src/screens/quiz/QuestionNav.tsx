// The ways to move between a quiz's questions: the strip of segments above a quiz with a
// verdict after each question, and the review rail beside a quiz scored at the end. Both are
// memoised: a pick re-renders neither unless what they show changed.

import { memo, useMemo } from "react";
import { isAnswered } from "./logic";
import type { QuizItem } from "./types";
import s from "../../components/question/runner.module.css";

function segmentClass(it: QuizItem, current: boolean): string {
  if (it.revealed && it.key) return it.key.fullMarks ? s.segRight : it.key.earned > 0 ? s.segPart : s.segWrong;
  return current ? s.segCurrent : "";
}

const Segment = memo(function Segment({ i, cls, flag, current, onGo }: { i: number; cls: string; flag: boolean; current: boolean; onGo: (i: number) => void }) {
  return (
    <button
      type="button"
      tabIndex={-1}
      className={`${s.seg} ${cls} ${flag ? s.segFlag : ""}`}
      aria-label={`Question ${i + 1}`}
      aria-current={current ? "step" : undefined}
      onClick={() => onGo(i)}
    />
  );
});

export const Strip = memo(function Strip({ items, index, flagged, onGo }: { items: QuizItem[]; index: number; flagged: Set<number>; onGo: (i: number) => void }) {
  return (
    <nav className={items.length > 60 ? `${s.strip} ${s.tight}` : s.strip} aria-label="Questions">
      {items.map((it, i) => (
        <Segment key={i} i={i} cls={segmentClass(it, i === index)} flag={flagged.has(i)} current={i === index} onGo={onGo} />
      ))}
    </nav>
  );
});

interface RailProps {
  items: QuizItem[];
  picks: string[][];
  index: number;
  flagged: Set<number>;
  answered: number;
  blank: number;
  mock: boolean;
  disabled: boolean;
  onGo: (i: number) => void;
  onSubmit: () => void;
}

export const Rail = memo(function Rail({ items, picks, index, flagged, answered, blank, mock, disabled, onGo, onSubmit }: RailProps) {
  const cells = useMemo(
    () =>
      items.map((it, i) => {
        const done = isAnswered(it, picks[i]);
        const flag = flagged.has(i);
        return { i, done, flag, label: `Question ${i + 1}, ${done ? "answered" : "blank"}${flag ? ", flagged" : ""}` };
      }),
    [items, picks, flagged],
  );
  return (
    <aside className={s.rail} aria-label="Review and submit">
      <div className="kicker">REVIEW &amp; SUBMIT</div>
      <div className={s.tiles}>
        <RailTile value={answered} label="ANSWERED" />
        <RailTile value={blank} label="BLANK" />
        <RailTile value={flagged.size} label="FLAGGED" />
      </div>
      <div className={s.grid}>
        {cells.map((c) => (
          <Cell key={c.i} i={c.i} done={c.done} flag={c.flag} current={c.i === index} label={c.label} disabled={disabled} onGo={onGo} />
        ))}
      </div>
      <button type="button" className={`btn ${s.railSubmit}`} onClick={onSubmit} disabled={disabled}>
        {mock ? "Submit exam" : blank === 0 ? "Submit" : `Submit · ${blank} blank`}
      </button>
    </aside>
  );
});

const Cell = memo(function Cell({ i, done, flag, current, label, disabled, onGo }: { i: number; done: boolean; flag: boolean; current: boolean; label: string; disabled: boolean; onGo: (i: number) => void }) {
  return (
    <button
      type="button"
      className={`${s.cell} ${done ? s.cellDone : ""} ${flag ? s.cellFlag : ""} ${current ? s.cellCurrent : ""}`}
      aria-label={label}
      aria-current={current ? "step" : undefined}
      onClick={() => onGo(i)}
      disabled={disabled}
    >
      {i + 1}
    </button>
  );
});

function RailTile({ value, label }: { value: number; label: string }) {
  return (
    <div className={s.tile}>
      <span className={s.tileValue}>{value}</span>
      <span className={s.tileLabel}>{label}</span>
    </div>
  );
}
