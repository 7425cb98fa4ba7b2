// The home screen's countdown to the exam date, ticking each second, and its date editor.

import { useEffect, useRef, useState, type RefObject } from "react";
import { DateField, type DateFieldHandle } from "../../components/DateField";
import { useEditorFocus } from "../../components/focus";
import { useSettingsSave } from "../common/settings-save";
import { dateRange } from "../common/exam-date";
import { countdown, countdownTarget, examDateText } from "./logic";
import s from "./home.module.css";

const CELLS = ["Days", "Hrs", "Min", "Sec"];

export function ExamCountdown({ date }: { date: string | null }) {
  const [now, setNow] = useState<number | null>(null);
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(date ?? "");
  const { save, saving } = useSettingsSave();
  const field = useRef<DateFieldHandle>(null);
  const editButton = useEditorFocus(editing, () => field.current?.focus());
  useEffect(() => {
    const tick = () => setNow(Date.now());
    const first = setTimeout(tick, 0);
    const every = setInterval(tick, 1000);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);
  useEffect(() => setValue(date ?? ""), [date]);
  const target = countdownTarget(date);
  const left = target && now !== null ? countdown(target, now) : null;
  const shown = target ? examDateText(target) : null;
  const store = async (next: string | null, message: string) => {
    if (await save({ fields: { targetExamDate: next } }, message)) setEditing(false);
  };
  return (
    <section className={`card ${s.countdown}`} aria-labelledby="countdown-h">
      <div className={s.cardHead}>
        <h2 id="countdown-h" className={s.cardTitle}>Countdown to exam</h2>
        {!editing && (
          <button ref={editButton} type="button" className="btn-ghost btn-sm" aria-label="Edit target exam date" onClick={() => setEditing(true)}>
            {target ? "Edit" : "Set a date"}
          </button>
        )}
      </div>
      {shown && (
        <p className={s.examDate}>
          {shown.date} <em>· {shown.weekday}</em>
        </p>
      )}
      {target && (
        <>
          <div className={s.cells} role="timer" aria-label="Time to the exam">
            {CELLS.map((label, i) => (
              <div key={label} className={s.cell}>
                <span className={`serif ${s.cellValue}`} data-cell={label}>
                  {left ? left.cells[i] : "--"}
                </span>
                <span className={s.cellLabel}>{label}</span>
              </div>
            ))}
          </div>
          <p className={s.phrase}>{left ? left.phrase : ""}</p>
        </>
      )}
      {!target && !editing && <p className={s.noDate}>No exam date yet. Set one to start the countdown.</p>}
      {editing && (
        <DateEditor
          field={field}
          date={date}
          value={value}
          setValue={setValue}
          saving={saving}
          store={store}
          onCancel={() => {
            setEditing(false);
            setValue(date ?? "");
          }}
        />
      )}
    </section>
  );
}

interface EditorProps {
  field: RefObject<DateFieldHandle | null>;
  date: string | null;
  value: string;
  setValue: (value: string) => void;
  saving: boolean;
  store: (next: string | null, message: string) => Promise<void>;
  onCancel: () => void;
}

function DateEditor({ field, date, value, setValue, saving, store, onCancel }: EditorProps) {
  const range = dateRange(new Date());
  return (
    <form
      className={s.editor}
      onSubmit={(e) => {
        e.preventDefault();
        if (field.current?.check() !== false && value) void store(value, "Exam date saved.");
      }}
    >
      <DateField ref={field} label="Target exam date" showLabel required value={value} min={range.min} max={range.max} onChange={setValue} disabled={saving} />
      <div className={s.editorActions}>
        <button type="submit" className="btn btn-sm" disabled={saving || !value}>
          Save
        </button>
        {date && (
          <button type="button" className="btn-ghost btn-sm" disabled={saving} onClick={() => void store(null, "Exam date cleared.")}>
            Clear date
          </button>
        )}
        <button type="button" className="btn-ghost btn-sm" disabled={saving} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}
