// The choices of the current question: the hint of how many to pick and one memoised button per
// option, so a pick re-renders only the options whose state changed.

import { memo } from "react";
import { OptionButton, OptionGroup, SelectHint, isMulti, optionScore, rovingTabIndex } from "../../components/question";
import { itemLimit, optionStates } from "./logic";
import type { QuizItem } from "./types";
import type { QuizRun } from "./useQuizRunner";
import s from "../../components/question/runner.module.css";

export function Choices({ run, item }: { run: QuizRun; item: QuizItem }) {
  const { itemPicks, blocked } = run;
  const labelStyle = run.view.exam.labelStyle;
  const multi = isMulti(item.type);
  const states = optionStates(item, itemPicks);
  const keys = item.key ? item.key.correctIds.length : item.type === "select_n" ? item.selectCount ?? 0 : 0;
  const pickedIndexes = item.options.flatMap((o, i) => (itemPicks.includes(o.id) ? [i] : []));
  const limitReached = multi && itemPicks.length >= itemLimit(item);
  return (
    <div className={s.choices}>
      {multi ? (
        <SelectHint type={item.type} selectCount={item.selectCount} keys={keys} picks={itemPicks.length} />
      ) : (
        <div className="kicker">PICK ONE</div>
      )}
      {/* Left and Right move between the quiz's questions. */}
      <OptionGroup multi={multi} sideKeys="page">
        {item.options.map((o, i) => {
          const picked = itemPicks.includes(o.id);
          return (
            <MemoOption
              key={o.id}
              index={i}
              labelStyle={labelStyle}
              text={o.text}
              images={o.images}
              state={states[i]}
              multi={multi}
              checked={picked}
              score={item.revealed && item.key ? optionScore(item.type, item.key.correctIds.includes(o.id), picked) : null}
              disabled={item.revealed || blocked || (limitReached && !picked)}
              tabIndex={rovingTabIndex(multi, i, pickedIndexes)}
              onPick={run.pick}
              id={o.id}
            />
          );
        })}
      </OptionGroup>
    </div>
  );
}

interface MemoOptionProps {
  id: string;
  index: number;
  labelStyle: string;
  text: string;
  images?: string[];
  state: ReturnType<typeof optionStates>[number];
  multi: boolean;
  checked: boolean;
  score: string | null;
  disabled: boolean;
  tabIndex?: number;
  onPick: (id: string) => void;
}

const MemoOption = memo(function MemoOption({ id, onPick, ...rest }: MemoOptionProps) {
  return <OptionButton {...rest} onClick={() => onPick(id)} />;
});
