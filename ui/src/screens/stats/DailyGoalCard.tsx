// The home screen's daily goal: today's questions against it, and its editor (presets and a
// slider).

import { useEffect, useRef, useState, type RefObject } from "react";
import { useEditorFocus } from "../../components/focus";
import { Link } from "../../components/nav";
import { useSettingsSave } from "../common/settings-save";
import { clamp, grouped } from "../../components/format";
import { goalLine, goalShare } from "./logic";
import s from "./home.module.css";

const PRESETS = [10, 25, 50, 100, 250];

export function DailyGoalCard({ goal, done }: { goal: number; done: number }) {
  const [editing, setEditing] = useState(false);
  const [edited, setEdited] = useState(goal);
  const { save, saving } = useSettingsSave();
  useEffect(() => setEdited(goal), [goal]);
  const slider = useRef<HTMLInputElement>(null);
  const editButton = useEditorFocus(editing, () => slider.current?.focus());
  const share = goalShare(goal, done);
  return (
    <section className={`card ${s.goal}`} aria-labelledby="goal-h">
      <div className={s.cardHead}>
        <h2 id="goal-h" className={s.cardTitle}>Today's reading</h2>
        {!editing && (
          <button ref={editButton} type="button" className="text-link" aria-label="Edit daily goal" onClick={() => setEditing(true)}>
            Edit goal
          </button>
        )}
      </div>
      <p className={s.goalFigure}>
        {editing ? (
          <>
            <span className={`serif ${s.big}`}>{edited}</span> q / day
          </>
        ) : (
          <>
            <span className={`serif ${s.big}`}>{grouped(done)}</span> / {goal} q
          </>
        )}
      </p>
      {!editing ? (
        <>
          <div
            className={s.bar}
            role="progressbar"
            aria-label="Daily goal progress"
            aria-valuemin={0}
            aria-valuemax={Math.max(0, goal)}
            aria-valuenow={Math.max(0, Math.min(done, goal))}
          >
            <span className={s.barFill} style={{ width: `${share * 100}%` }} />
          </div>
          <p className={s.goalLine}>{goalLine(goal, done)}</p>
          <Link href="/study" className="btn">
            Continue studying
          </Link>
        </>
      ) : (
        <GoalEditor
          slider={slider}
          goal={goal}
          edited={edited}
          setEdited={setEdited}
          saving={saving}
          onSave={async () => {
            if (await save({ fields: { dailyGoal: edited } }, "Daily goal saved.")) setEditing(false);
          }}
          onCancel={() => {
            setEditing(false);
            setEdited(goal);
          }}
        />
      )}
    </section>
  );
}

interface EditorProps {
  slider: RefObject<HTMLInputElement | null>;
  goal: number;
  edited: number;
  setEdited: (goal: number) => void;
  saving: boolean;
  onSave: () => void;
  onCancel: () => void;
}

function GoalEditor({ slider, goal, edited, setEdited, saving, onSave, onCancel }: EditorProps) {
  return (
    <div className={s.editor}>
      <div className={s.presets} role="group" aria-label="Presets">
        {PRESETS.map((n) => (
          <button key={n} type="button" className="chip" aria-pressed={edited === n} onClick={() => setEdited(n)}>
            {n}
          </button>
        ))}
      </div>
      <label className={s.field}>
        <span className="field-label">Questions per day</span>
        <input ref={slider} className="range" type="range" min={5} max={500} step={5} value={clamp(edited, 5, 500)} onChange={(e) => setEdited(Number(e.target.value))} />
      </label>
      <div className={s.editorActions}>
        <button
          type="button"
          className="btn btn-sm"
          disabled={saving || edited === goal}
          onClick={onSave}
        >
          Save
        </button>
        <button
          type="button"
          className="btn-ghost btn-sm"
          disabled={saving}
          onClick={onCancel}
        >
          Cancel
        </button>
      </div>
    </div>
  );
}
