// A date field that behaves alike in every web engine the app runs in: a text box that takes a
// typed date and, beside it, a calendar made of plain buttons. The native date input is not used:
// WebKitGTK draws it without a calendar and edits it in segments of its own.

import { useEffect, useId, useImperativeHandle, useLayoutEffect, useRef, useState, type KeyboardEvent, type Ref, type RefObject } from "react";
import { Icon } from "./Icon";
import { acceptedDay, addDays, addMonths, clampDay, dayOf, dayProblem, fullDate, isoDay, MONTH_NAMES, monthWeeks, WEEKDAY_NAMES } from "./dates";
import s from "./date-field.module.css";

export interface DateFieldProps {
  /** The text box's name; shown above it with `showLabel`. */
  label: string;
  /** "YYYY-MM-DD", or "" for no date. */
  value: string;
  /** The first and the last day that may be chosen, "YYYY-MM-DD". */
  min: string;
  max: string;
  /** Called with each day typed or picked within min..max, and with "" while the text names none. */
  onChange: (value: string) => void;
  showLabel?: boolean;
  /** The calendar button's words; without them it shows its icon alone, named "Pick a date". */
  pickText?: string;
  required?: boolean;
  disabled?: boolean;
  className?: string;
  ref?: Ref<DateFieldHandle>;
}

/** What the field's owner may ask of it. */
export interface DateFieldHandle {
  /** Says now what is wrong with the typed text, if anything (the focus then goes to it); true when nothing is. */
  check: () => boolean;
  /** Whether the learner has typed in the field since its value last came from outside or a pick. */
  edited: () => boolean;
  focus: () => void;
}

export function DateField({ label, value, min, max, onChange, showLabel, pickText, required, disabled, className, ref }: DateFieldProps) {
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  const [text, setText] = useState(value);
  const [checked, setChecked] = useState(false);
  const [open, setOpen] = useState(false);
  const sent = useRef(value);
  const edited = useRef(false);
  const box = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);

  // A value from outside (a reset, a fresh read) replaces the text; the field's own does not.
  useEffect(() => {
    if (value === sent.current) return;
    sent.current = value;
    edited.current = false;
    setText(value);
    setChecked(false);
  }, [value]);
  useDismiss(open, box, () => setOpen(false));

  const send = (day: string) => {
    if (day === sent.current) return;
    sent.current = day;
    onChange(day);
  };
  const type = (next: string) => {
    edited.current = true;
    setText(next);
    setChecked(false);
    send(acceptedDay(next, min, max));
  };
  const pick = (day: string) => {
    edited.current = false;
    setText(day);
    setChecked(false);
    send(day);
    setOpen(false);
    trigger.current?.focus();
  };
  const problem = checked ? dayProblem(text, min, max) : null;
  const problemId = `${id}-problem`;
  useImperativeHandle(
    ref,
    () => ({
      check: () => {
        setChecked(true);
        const ok = dayProblem(text, min, max) === null;
        if (!ok) input.current?.focus();
        return ok;
      },
      edited: () => edited.current,
      focus: () => input.current?.focus(),
    }),
    [text, min, max],
  );
  return (
    <div
      className={className ? `${s.field} ${className}` : s.field}
      ref={box}
      onKeyDown={(e) => {
        if (e.key !== "Escape" || !open) return;
        e.stopPropagation();
        setOpen(false);
        trigger.current?.focus();
      }}
      onBlur={(e) => {
        // Focus gone elsewhere (Tab past the calendar) closes it; a press on a part of the field
        // that takes no focus does not.
        if (e.relatedTarget && !e.currentTarget.contains(e.relatedTarget)) setOpen(false);
      }}
    >
      {showLabel && (
        <label className="field-label" htmlFor={id}>
          {label}
        </label>
      )}
      <div className={s.row}>
        <input
          ref={input}
          id={id}
          className={`input ${s.text}`}
          type="text"
          autoComplete="off"
          spellCheck={false}
          placeholder="YYYY-MM-DD"
          aria-label={showLabel ? undefined : label}
          aria-invalid={problem ? true : undefined}
          aria-describedby={problem ? problemId : undefined}
          required={required}
          disabled={disabled}
          value={text}
          onChange={(e) => type(e.target.value)}
          onBlur={() => setChecked(edited.current)}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" && e.altKey) {
              e.preventDefault();
              setOpen(true);
            } else if (e.key === "Enter") {
              // Enter is where a typed date is meant: what is wrong with it shows now, not once
              // the focus leaves, and a date that names no day submits nothing.
              setChecked(true);
              if (dayProblem(text, min, max)) e.preventDefault();
            }
          }}
        />
        <button
          ref={trigger}
          type="button"
          className={pickText ? `btn-ghost ${s.pick}` : `icon-btn ${s.pickIcon}`}
          aria-label={pickText ? undefined : "Pick a date"}
          aria-haspopup="dialog"
          aria-expanded={open}
          disabled={disabled}
          onClick={() => setOpen((o) => !o)}
        >
          <Icon name="calendar" size={17} />
          {pickText}
        </button>
      </div>
      <p id={problemId} className={s.problem} aria-live="polite">
        {problem}
      </p>
      {open && (
        <Calendar
          value={sent.current}
          min={min}
          max={max}
          onPick={pick}
        />
      )}
    </div>
  );
}

/** Closes on a pointer press outside `ref`. */
function useDismiss(open: boolean, ref: RefObject<HTMLElement | null>, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [open, ref, close]);
}

const KEY_DAYS: Record<string, number> = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 };

/** The day a key moves the calendar's focus to, or null for a key that does not move it. */
function movedDay(day: string, e: KeyboardEvent): string | null {
  if (e.key in KEY_DAYS) return addDays(day, KEY_DAYS[e.key]);
  const weekday = dayOf(day)!.getDay();
  if (e.key === "Home") return addDays(day, -weekday);
  if (e.key === "End") return addDays(day, 6 - weekday);
  if (e.key === "PageUp") return addMonths(day, e.shiftKey ? -12 : -1);
  if (e.key === "PageDown") return addMonths(day, e.shiftKey ? 12 : 1);
  return null;
}

interface CalendarProps {
  value: string;
  min: string;
  max: string;
  onPick: (day: string) => void;
}

/** A month of day buttons: the arrow keys, Home / End and Page Up / Down move, Enter picks; Escape
 * (handled by the field) closes it. */
function Calendar({ value, min, max, onPick }: CalendarProps) {
  const today = isoDay(new Date());
  const [focus, setFocus] = useState(() => clampDay(dayOf(value) ? value : today, min, max));
  const follow = useRef(true);
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const shown = dayOf(focus)!;
  const month = focus.slice(0, 7);

  // Under the field, or over it when only there is room.
  useLayoutEffect(() => {
    const el = dialog.current!;
    const r = el.getBoundingClientRect();
    const field = el.parentElement!.getBoundingClientRect();
    if (r.bottom > window.innerHeight && field.top - r.height - 6 >= 0) el.dataset.side = "above";
  }, []);
  useEffect(() => {
    if (!follow.current) return;
    dialog.current?.querySelector<HTMLButtonElement>(`button[data-day="${focus}"]`)?.focus();
  }, [focus]);

  const moveTo = (day: string, takeFocus: boolean) => {
    follow.current = takeFocus;
    setFocus(clampDay(day, min, max));
  };
  return (
    <div ref={dialog} className={s.popup} role="dialog" aria-label="Choose a date">
      <div className={s.head}>
        <button type="button" className={`icon-btn ${s.nav}`} aria-label="Previous month" disabled={month <= min.slice(0, 7)} onClick={() => moveTo(addMonths(focus, -1), false)}>
          <Icon name="back" size={16} />
        </button>
        <p id={titleId} className={s.title} aria-live="polite">
          {MONTH_NAMES[shown.getMonth()]} {shown.getFullYear()}
        </p>
        <button type="button" className={`icon-btn ${s.nav}`} aria-label="Next month" disabled={month >= max.slice(0, 7)} onClick={() => moveTo(addMonths(focus, 1), false)}>
          <Icon name="chevron" size={16} />
        </button>
      </div>
      <table
        className={s.grid}
        role="grid"
        aria-labelledby={titleId}
        onKeyDown={(e) => {
          const next = movedDay(focus, e);
          if (next === null) return;
          e.preventDefault();
          moveTo(next, true);
        }}
      >
        <thead>
          <tr>
            {WEEKDAY_NAMES.map((w) => (
              <th key={w} scope="col" abbr={w}>
                {w.slice(0, 2)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {monthWeeks(shown.getFullYear(), shown.getMonth()).map((week, i) => (
            <tr key={i}>
              {week.map((day, j) =>
                day ? (
                  <td key={j} aria-selected={day === value}>
                    <button
                      type="button"
                      className={s.day}
                      data-day={day}
                      tabIndex={day === focus ? 0 : -1}
                      aria-label={fullDate(day)}
                      aria-current={day === today ? "date" : undefined}
                      disabled={day < min || day > max}
                      onClick={() => onPick(day)}
                    >
                      {dayOf(day)!.getDate()}
                    </button>
                  </td>
                ) : (
                  <td key={j} />
                ),
              )}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
