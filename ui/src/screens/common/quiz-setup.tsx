// Pieces every quiz-starting screen shares: the start hook with its resume dialog, the topic
// picker, the length stepper, the feedback picker, the drill summary and the mastery meter.

import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { ConfirmDialog } from "../../components/dialogs";
import { clamp, percentText, toneOf } from "../../components/format";
import { Icon } from "../../components/Icon";
import { useNav } from "../../components/nav";
import { useToast } from "../../components/toast";
import { queryClient } from "../../frame/query";
import { callRoute, errorText } from "../../frame/route";
import s from "./quiz-setup.module.css";

export interface StartBody {
  mode: string;
  examId: string;
  [member: string]: unknown;
}

/** Starts quizzes through "/api/vexa/quiz/start" and offers to resume one already running. */
export function useQuizStart() {
  const [busy, setBusy] = useState(false);
  const [conflict, setConflict] = useState<{ activeId: string; body: StartBody } | null>(null);
  const toast = useToast();
  const nav = useNav();
  // The screen stays up while the quiz's screen loads; going back meanwhile keeps it, and its
  // start button must not stay "Starting…".
  useEffect(() => {
    const back = () => setBusy(false);
    window.addEventListener("popstate", back);
    return () => window.removeEventListener("popstate", back);
  }, []);
  const start = async (body: StartBody) => {
    setBusy(true);
    const r = await callRoute<{ id?: string; activeId?: string }>("/api/vexa/quiz/start", body);
    if (!r.ok) {
      setBusy(false);
      toast.failed(r.error, r.error === "empty_pool" ? "No questions match that choice yet." : r.error === "not_found" ? "That exam or topic isn't available to you." : errorText(r.error));
      return;
    }
    if (typeof r.data.activeId === "string") {
      setBusy(false);
      setConflict({ activeId: r.data.activeId, body });
      return;
    }
    if (typeof r.data.id === "string") {
      // A new session changes what the study screens show.
      void queryClient.invalidateQueries({ queryKey: ["local"] });
      nav.push(`/quiz/${encodeURIComponent(r.data.id)}`);
      return;
    }
    setBusy(false);
    toast(errorText("failed"), "bad");
  };
  return {
    start,
    busy,
    conflict,
    resume: () => conflict && nav.push(`/quiz/${encodeURIComponent(conflict.activeId)}`),
    startOver: () => {
      if (!conflict) return;
      const body = { ...conflict.body, replace: true };
      setConflict(null);
      void start(body);
    },
    dismiss: () => setConflict(null),
  };
}

export function ResumeDialog({ quiz }: { quiz: ReturnType<typeof useQuizStart> }) {
  if (!quiz.conflict) return null;
  return (
    <ConfirmDialog
      title="You have one in progress"
      message="An unfinished drill holds this spot. Pick it up where you left off, or start over (your answers in it are discarded)."
      confirmLabel="Resume"
      cancelLabel="Start over"
      cancelDisabled={quiz.busy}
      initialFocus="confirm"
      onConfirm={() => quiz.resume()}
      onCancel={() => quiz.startOver()}
      onClose={() => quiz.dismiss()}
    />
  );
}

export function Stepper({ value, min, max, step = 1, label, suffix = "", onChange, disabled }: { value: number; min: number; max: number; step?: number; label: string; suffix?: string; onChange: (v: number) => void; disabled?: boolean }) {
  const v = clamp(value, min, max);
  return (
    <div className={s.stepper} role="group" aria-label={label}>
      <button type="button" className={s.stepBtn} aria-label={`Fewer ${label}`} disabled={disabled || v <= min} onClick={() => onChange(clamp(v - step, min, max))}>
        −
      </button>
      <output className={s.stepValue} aria-live="polite">
        {v}
        {suffix}
      </output>
      <button type="button" className={s.stepBtn} aria-label={`More ${label}`} disabled={disabled || v >= max} onClick={() => onChange(clamp(v + step, min, max))}>
        +
      </button>
    </div>
  );
}

export type Feedback = "each" | "end";

export function FeedbackPicker({ value, onChange, disabled }: { value: Feedback; onChange: (v: Feedback) => void; disabled?: boolean }) {
  const choices: { v: Feedback; title: string; line: string }[] = [
    { v: "each", title: "After each question", line: "Each verdict, right away" },
    { v: "end", title: "At the end", line: "All verdicts at the finish" },
  ];
  return <ChoicePicker label="When to reveal answers" choices={choices} value={value} onChange={onChange} disabled={disabled} />;
}

/** Two or more titled choices as one radio group of cards. */
export function ChoicePicker<T extends string>({ label, choices, value, onChange, disabled }: { label: string; choices: { v: T; title: string; line: string }[]; value: T; onChange: (v: T) => void; disabled?: boolean }) {
  const name = useId();
  return (
    <div className={s.feedback} role="radiogroup" aria-label={label}>
      {choices.map((c) => (
        <label key={c.v} className={value === c.v ? `${s.choice} ${s.choiceOn}` : s.choice}>
          <input type="radio" name={name} value={c.v} checked={value === c.v} onChange={() => onChange(c.v)} disabled={disabled} className="sr-only" />
          <span className={s.choiceTitle}>{c.title}</span>
          <span className={s.choiceLine}>{c.line}</span>
        </label>
      ))}
    </div>
  );
}

export function ChipRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className={s.chips} role="group" aria-label={label}>
      {children}
    </div>
  );
}

export function Chip({ on, disabled, onClick, children }: { on: boolean; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className={on ? "chip on" : "chip"} aria-pressed={on} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

/** A section of a setup pane, headed by its numbered legend and hint. */
export function Section({ n, title, hint, children }: { n: string; title: string; hint: string; children: ReactNode }) {
  return (
    <fieldset className={s.section}>
      <legend className={s.legend}>
        <span className={s.legendName}>
          {n} · {title}
        </span>
        <span className={s.legendHint}>{hint}</span>
      </legend>
      {children}
    </fieldset>
  );
}

export function DrillSummary({ rows, estimate }: { rows: [string, ReactNode][]; estimate: string }) {
  return (
    <div className={s.summary}>
      <div className="kicker">YOUR DRILL</div>
      <dl className={s.summaryRows}>
        {rows.map(([k, v]) => (
          <div key={k} className={s.summaryRow}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
        <div className={`${s.summaryRow} ${s.estimate}`}>
          <dt>EST.</dt>
          <dd>{estimate}</dd>
        </div>
      </dl>
    </div>
  );
}

export function MasteryMeter({ mastery, started }: { mastery: number; started: boolean }) {
  const tone = toneOf(mastery, started);
  if (!started) {
    return (
      <span className={s.meter}>
        <span className={`meter-track ${s.track}`} aria-hidden="true" />
        <span className={s.meterText}>New</span>
      </span>
    );
  }
  return (
    <span className={s.meter} role="img" aria-label={`${percentText(mastery)} mastery`}>
      <span className={`meter-track ${s.track}`} aria-hidden="true">
        <span className={`${s.fill} ${s[`tone_${tone}`]}`} style={{ width: `${Math.round(mastery * 100)}%` }} />
      </span>
      <span className={s.meterText} aria-hidden="true">
        {percentText(mastery)}
      </span>
    </span>
  );
}

export function ToneDot({ tone, label }: { tone: string; label: string }) {
  return <span className={`${s.dot} ${s[`tone_${tone}`]}`} role="img" aria-label={label} title={label} />;
}

export interface PickerTopic {
  id: string;
  name: string;
  questions: number;
  marker?: ReactNode;
}

export function TopicPicker({ topics, selected, onChange, disabled }: { topics: PickerTopic[]; selected: ReadonlySet<string>; onChange: (next: Set<string>) => void; disabled?: boolean }) {
  const [open, setOpen] = useState(false);
  const listId = useId();
  const n = topics.length;
  const chosen = topics.filter((t) => selected.has(t.id));
  const all = chosen.length === n;
  const summary = all ? `All ${n} ${n === 1 ? "topic" : "topics"}` : `${chosen.length} of ${n} topics`;
  const names = all ? "" : chosen.slice(0, 2).map((t) => t.name).join(", ") + (chosen.length > 2 ? ` +${chosen.length - 2}` : "");
  const toggleRef = useRef<HTMLButtonElement>(null);
  return (
    <div className={s.picker}>
      <button ref={toggleRef} type="button" className={s.pickerToggle} aria-expanded={open} aria-controls={listId} onClick={() => setOpen((o) => !o)} disabled={disabled}>
        <span className={s.pickerSummary}>
          <strong>{summary}</strong>
          {names && <span className={s.pickerNames}>{names}</span>}
        </span>
        <Icon name="chevron" size={16} className={open ? `${s.pickerChev} ${s.pickerChevOpen}` : s.pickerChev} />
      </button>
      <div id={listId} className={s.pickerList} hidden={!open}>
        <div className={s.pickerActions}>
          <button type="button" className="btn-ghost btn-sm" disabled={disabled || all} onClick={() => onChange(new Set(topics.map((t) => t.id)))}>
            Select all
          </button>
          <button type="button" className="btn-ghost btn-sm" disabled={disabled || chosen.length === 0} onClick={() => onChange(new Set())}>
            Clear
          </button>
        </div>
        {topics.map((t) => (
          <label key={t.id} className={s.pickerRow}>
            <input
              type="checkbox"
              checked={selected.has(t.id)}
              disabled={disabled}
              onChange={(e) => {
                const next = new Set(selected);
                if (e.target.checked) next.add(t.id);
                else next.delete(t.id);
                onChange(next);
              }}
            />
            {t.marker}
            <span className={s.pickerName}>{t.name}</span>
            <span className={s.pickerCount}>{t.questions} q</span>
          </label>
        ))}
      </div>
    </div>
  );
}
