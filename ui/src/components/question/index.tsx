// The question display pieces shared by the quiz, its results and answer review, and the own
// practice test: stem, answer options (a radio or check-box group), the selection hint, the
// explanation panel and the answer line. They hold no data and call no route.

import { memo, useState, type KeyboardEvent, type ReactNode, type Ref } from "react";
import { RichText } from "../richtext";
import { optionLabel, selectInstruction, selectTarget } from "../format";
import { Icon } from "../Icon";
import { isMulti, optionScore, scoreTagTone, type OptionState, type VerdictTone } from "./scoring";
import s from "./question.module.css";

export * from "./scoring";

// Rich text re-parses its Markdown on every render: an option whose state changes keeps its
// rendered text.
const Rich = memo(RichText);

function Picture({ url, alt }: { url: string; alt: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) {
    return (
      <span className={s.pictureMissing} role="img" aria-label={`${alt} (not available)`}>
        <Icon name="image" size={18} /> Picture unavailable
      </span>
    );
  }
  return <img className={s.picture} src={url} alt={alt} loading="lazy" referrerPolicy="no-referrer" onError={() => setFailed(true)} />;
}

/** Nothing when empty; otherwise the pictures, named "<label> image" (numbered when several). */
export function QuestionImages({ urls, label }: { urls?: readonly string[] | null; label: string }) {
  const list = (urls ?? []).filter((u) => typeof u === "string" && u !== "");
  if (list.length === 0) return null;
  return (
    <span className={s.pictures}>
      {list.map((url, i) => (
        <Picture key={`${i}-${url}`} url={url} alt={list.length > 1 ? `${label} image ${i + 1}` : `${label} image`} />
      ))}
    </span>
  );
}

export function QuestionStem({ text, images, id }: { text: string; images?: readonly string[] | null; id?: string }) {
  return (
    <div className={s.stemWrap} id={id}>
      <Rich text={text} className={`stem question-stem ${s.stem}`} />
      <QuestionImages urls={images} label="Question" />
    </div>
  );
}

const STATE_WORD: Partial<Record<OptionState, string>> = {
  correct: "correct answer",
  wrong: "your pick, wrong",
  missed: "missed answer",
};

export interface OptionButtonProps {
  index: number;
  labelStyle?: string | null;
  text: string;
  images?: readonly string[] | null;
  state: OptionState;
  multi: boolean;
  /** Whether the learner picked it (after reveal the state no longer says so). */
  checked?: boolean;
  score?: string | null;
  disabled?: boolean;
  onClick?: () => void;
  tabIndex?: number;
  buttonRef?: Ref<HTMLButtonElement>;
}

export function OptionButton({ index, labelStyle, text, images, state, multi, checked, score, disabled, onClick, tabIndex, buttonRef }: OptionButtonProps) {
  const label = optionLabel(labelStyle, index);
  const isChecked = checked ?? state === "picked";
  const word = STATE_WORD[state];
  return (
    <button
      ref={buttonRef}
      type="button"
      role={multi ? "checkbox" : "radio"}
      aria-checked={isChecked}
      className={`${s.option} ${s[state]}`}
      data-state={state}
      disabled={disabled}
      tabIndex={tabIndex}
      onClick={onClick}
    >
      <span className={multi ? `${s.mark} ${s.square}` : s.mark} aria-hidden="true">
        {state === "correct" || (state === "missed" && !multi) ? <Icon name="check" size={16} /> : label}
      </span>
      <span className="sr-only">Option {label}:</span>{" "}
      <span className={s.optionBody}>
        <Rich text={text} inline className="option-text" />
        <QuestionImages urls={images} label={`Option ${label}`} />
      </span>
      {word && (
        <>
          {" "}
          <span className="sr-only">({word})</span>
        </>
      )}
      {score && " "}
      {score && (
        <span className={`${s.scoreTag} ${scoreTagTone(score) === "good" ? s.tagGood : s.tagBad}`}>{score}</span>
      )}
    </button>
  );
}

/** A past answer's options, read only: each one's state, the learner's picks and, with the key, its score. */
export function ReviewOptions({ options, type, states, picks, correctIds, labelStyle, label }: {
  options: readonly { id: string; text: string; images?: readonly string[] | null }[];
  type: string;
  states: readonly OptionState[];
  picks: readonly string[];
  correctIds: readonly string[] | null;
  labelStyle?: string | null;
  label: string;
}) {
  const multi = isMulti(type);
  return (
    <OptionGroup multi={multi} label={label}>
      {options.map((o, i) => (
        <OptionButton
          key={o.id}
          index={i}
          labelStyle={labelStyle}
          text={o.text}
          images={o.images}
          state={states[i]}
          multi={multi}
          checked={picks.includes(o.id)}
          score={correctIds ? optionScore(type, correctIds.includes(o.id), picks.includes(o.id)) : null}
          disabled
        />
      ))}
    </OptionGroup>
  );
}

/** The arrow keys that move the focus among the options: Down and Right to the next, Up and Left
 *  to the previous, round the ends. */
const OPTION_STEPS: Record<string, 1 | -1> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

/**
 * The answer options as one radio group (single) or check-box group (multi): the four arrow keys
 * move the focus between the options, as in any radio group; a radio group is one tab stop. A
 * screen that moves between questions with Left and Right (`sideKeys` "page") keeps those two.
 */
export function OptionGroup({ multi, label = "Answer options", sideKeys = "options", children }: {
  multi: boolean; label?: string; sideKeys?: "options" | "page"; children: ReactNode;
}) {
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = OPTION_STEPS[e.key];
    if (!step || (sideKeys === "page" && (e.key === "ArrowLeft" || e.key === "ArrowRight"))) return;
    const buttons = Array.from(e.currentTarget.querySelectorAll<HTMLButtonElement>("button[role]:not(:disabled)"));
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0 || buttons.length === 0) return;
    e.preventDefault();
    e.stopPropagation();
    buttons[(at + step + buttons.length) % buttons.length].focus();
  };
  return (
    <div role={multi ? "group" : "radiogroup"} aria-label={label} className={s.options} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}

/** Which option of a radio group takes the tab stop: the picked one, else the first. */
export function rovingTabIndex(multi: boolean, index: number, pickedIndexes: readonly number[]): number | undefined {
  if (multi) return undefined;
  const stop = pickedIndexes.length > 0 ? pickedIndexes[0] : 0;
  return index === stop ? 0 : -1;
}

export function SelectHint({ type, selectCount, keys, picks }: { type: string; selectCount?: number | null; keys: number; picks: number }) {
  const text = selectInstruction(type, selectCount, keys);
  if (!text) return null;
  const target = selectTarget(type, selectCount, keys);
  return (
    <div className={s.hint}>
      <span className={s.hintText}>
        <Icon name="check" size={15} /> {text.toUpperCase()}
      </span>
      <span className={s.hintCount} aria-live="polite">
        {type === "select_n" ? `${picks} of ${target} selected` : `${picks} selected`}
      </span>
    </div>
  );
}

/** "The answer is …" / "The answers are …" with each correct option's label and text. */
export function AnswerLine({ options, correctIds, labelStyle }: { options: readonly { id: string; text: string }[]; correctIds: readonly string[]; labelStyle?: string | null }) {
  const keys = new Set(correctIds);
  const correct = options.map((o, i) => ({ o, i })).filter(({ o }) => keys.has(o.id));
  if (correct.length === 0) return null;
  return (
    <p className={s.answerLine}>
      {correct.length === 1 ? "The answer is " : "The answers are "}
      {correct.map(({ o, i }, n) => (
        <span key={o.id}>
          {n > 0 && "; "}
          <strong>Option {optionLabel(labelStyle, i)} — </strong>
          <Rich text={o.text} inline />
        </span>
      ))}
    </p>
  );
}

export interface WhyPanelProps {
  verdict: string;
  verdictTone: VerdictTone;
  answerLine?: ReactNode;
  scoreLine?: ReactNode;
  explanation?: string | null;
  images?: readonly string[] | null;
  children?: ReactNode;
}

export function WhyPanel({ verdict, verdictTone, answerLine, scoreLine, explanation, images, children }: WhyPanelProps) {
  const blank = !explanation || explanation.trim() === "";
  return (
    <section className={`${s.why} ${s[`why_${verdictTone}`]}`} aria-label="Why">
      <div className="kicker">WHY</div>
      <p className={s.verdict} role="status">{verdict}</p>
      {answerLine}
      {scoreLine != null && <p className={s.scoreLine}>{scoreLine}</p>}
      {blank ? <p className={s.noExplanation}>No explanation for this one.</p> : <Rich text={explanation as string} className={s.explanation} />}
      <QuestionImages urls={images} label="Explanation" />
      {children != null && <div className={s.whyExtras}>{children}</div>}
    </section>
  );
}
