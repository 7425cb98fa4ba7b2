// "/setup": two steps after the first download of study data — a daily goal and the exam date.

import { useEffect, useRef, useState, type RefObject } from "react";
import { DateField, type DateFieldHandle } from "../../components/DateField";
import { landFocus } from "../../components/focus";
import { storedDay } from "../../components/dates";
import { Icon } from "../../components/Icon";
import { useNav } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { LoadError } from "../../components/LoadError";
import { BrandMark } from "../../components/shell";
import { useToast } from "../../components/toast";
import { PRODUCT_NAME } from "../../frame/config";
import { queryClient } from "../../frame/query";
import { callRoute, useRoute } from "../../frame/route";
import { useSettingsSave } from "../common/settings-save";
import { dateRange } from "../common/exam-date";
import { distanceText, longDay, parseDay, startGoal } from "./logic";
import s from "./setup.module.css";

const PRESETS = [10, 25, 50, 100, 250];

export function SetupWizardScreen() {
  const read = useRoute<{ settings?: Record<string, unknown> }>("local/settings");
  if (read.isPending) return <PageSkeleton page="setup" />;
  if (read.isError || !read.data) return <LoadError onRetry={() => void read.refetch()} />;
  return <Wizard settings={read.data.settings ?? {}} />;
}

function Wizard({ settings }: { settings: Record<string, unknown> }) {
  const [step, setStep] = useState<"goal" | "date">("goal");
  const initialGoal = startGoal(settings.dailyGoal);
  // A stored date that names no calendar day (another device may have written it) is no date.
  const storedDate = storedDay(settings.targetExamDate);
  const [goal, setGoal] = useState(initialGoal);
  const [date, setDate] = useState<string | null>(storedDate);
  const [finishing, setFinishing] = useState(false);
  const { save, saving } = useSettingsSave();
  const toast = useToast();
  const nav = useNav();
  const dateField = useRef<DateFieldHandle>(null);
  const goalSlider = useRef<HTMLInputElement>(null);
  const stepShown = useRef(step);
  // A new step replaces the controls of the last one, the focused button with them: the focus
  // goes to the new step's own control (so a second Enter on "Continue" presses nothing). The
  // wizard opens with the focus on the first step's, unless the learner has put it elsewhere.
  useEffect(() => {
    if (stepShown.current === step) {
      landFocus(goalSlider.current);
      return;
    }
    stepShown.current = step;
    if (step === "date") dateField.current?.focus();
    else goalSlider.current?.focus();
  }, [step]);

  const finish = async () => {
    setFinishing(true);
    const r = await callRoute("local/setup-done", {});
    if (!r.ok) toast.failed(r.error);
    await queryClient.invalidateQueries({ queryKey: ["local"] });
    nav.replace("/");
  };

  const openHome = async () => {
    // A typed date that names no day is not dropped without a word: the field says what is wrong.
    // Only a date the learner typed is checked: the stored one (synced from another device, or a
    // day that has passed) may lie outside the range the field offers, and is kept as it is. A typed
    // text that names no day leaves the date as it was stored, so the field is asked, not the date.
    if (dateField.current?.edited() && !dateField.current.check()) return;
    const fields: Record<string, unknown> = {};
    if (goal !== initialGoal) fields.dailyGoal = goal;
    if (date && date !== storedDate) fields.targetExamDate = date;
    if (Object.keys(fields).length > 0 && !(await save({ fields }))) return;
    await finish();
  };

  const goalStep = step === "goal";
  return (
    <div className={s.wizard} data-skel-page="setup">
      <div className={s.inner}>
        <div className={s.brand}>
          <BrandMark size={32} />
          <span className="serif">{PRODUCT_NAME}</span>
        </div>
        <header className={s.head}>
          <div className={s.stepLine}>
            {!goalStep && (
              <button type="button" className={s.back} aria-label="Back" onClick={() => setStep("goal")}>
                <Icon name="back" size={18} />
              </button>
            )}
            <span className="kicker">STEP {goalStep ? 1 : 2} OF 2</span>
            <span className={s.marks} aria-hidden="true">
              <span className={s.mark + " " + s.markOn} />
              <span className={goalStep ? s.mark : `${s.mark} ${s.markOn}`} />
            </span>
          </div>
          <h1 className={`serif ${s.title}`}>
            {goalStep ? (
              <>
                Set a <em>daily reading.</em>
              </>
            ) : (
              <>
                Pick your <em>exam date.</em>
              </>
            )}
          </h1>
        </header>

        {goalStep ? <GoalStep goal={goal} setGoal={setGoal} slider={goalSlider} /> : <DateStep date={date} setDate={setDate} field={dateField} />}

        <footer className={s.footer}>
          <button type="button" className="btn-ghost" onClick={() => void finish()} disabled={finishing || saving}>
            Skip for now
          </button>
          {goalStep ? (
            <button key="continue" type="button" className="btn" onClick={() => setStep("date")}>
              Continue <Icon name="chevron" size={16} />
            </button>
          ) : (
            <button key="open-home" type="button" className="btn" onClick={() => void openHome()} disabled={finishing || saving}>
              {saving || finishing ? "Saving…" : "Open Home"}
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}

function GoalStep({ goal, setGoal, slider }: { goal: number; setGoal: (goal: number) => void; slider: RefObject<HTMLInputElement | null> }) {
  return (
  <section className={s.body} aria-label="Daily goal">
    <div className={s.big}>
      <span className={`serif ${s.bigValue}`} aria-live="polite">
        {goal}
      </span>
      <span className={s.bigUnit}>questions per day</span>
    </div>
    <p className={s.lede}>A small number you'll keep. We'll keep the streak.</p>
    <div className={s.presets} role="group" aria-label="Presets">
      {PRESETS.map((n) => (
        <button key={n} type="button" className={goal === n ? "chip on" : "chip"} aria-pressed={goal === n} onClick={() => setGoal(n)}>
          {n}
        </button>
      ))}
    </div>
    <div className={s.slider}>
      <button type="button" className={s.step} aria-label="Five fewer" disabled={goal <= 5} onClick={() => setGoal(Math.max(5, goal - 5))}>
        −
      </button>
      <div className={s.track}>
        <input ref={slider} className="range" type="range" min={5} max={500} step={5} value={goal} aria-label="Daily goal" onChange={(e) => setGoal(Number(e.target.value))} />
        <div className={s.ticks} aria-hidden="true">
          <span>5</span>
          <span>250</span>
          <span>500</span>
        </div>
      </div>
      <button type="button" className={s.step} aria-label="Five more" disabled={goal >= 500} onClick={() => setGoal(Math.min(500, goal + 5))}>
        +
      </button>
    </div>
  </section>
  );
}

function DateStep({ date, setDate, field }: { date: string | null; setDate: (date: string | null) => void; field: RefObject<DateFieldHandle | null> }) {
  const today = new Date();
  const picked = parseDay(date);
  const range = dateRange(today);
  return (
  <section className={s.body} aria-label="Exam date">
    <div className={s.big}>
      <span className={`serif ${s.dateValue}`}>{picked ? longDay(picked) : "No date yet"}</span>
      <span className={s.bigUnit}>{picked ? distanceText(picked, today) : "pick a date below"}</span>
    </div>
    <p className={s.lede}>We'll show a countdown on your home screen.</p>
    <DateField
      ref={field}
      className={s.dateField}
      label="Exam date"
      value={date ?? ""}
      min={range.min}
      max={range.max}
      onChange={(day) => setDate(day || null)}
      pickText={picked ? "Change date" : "Pick a date"}
    />
    <p className={s.quote}>
      {picked
        ? `“You'll see this countdown on the home screen every day until ${longDay(picked, true)}.”`
        : "“Set the day you sit the exam — we'll pace the reminders from there.”"}
    </p>
  </section>
  );
}
