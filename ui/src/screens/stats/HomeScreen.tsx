// "/": the greeting, the exam countdown and today's goal (both editable in place), flashcards
// waiting, the streak, the questions answered, seventeen weeks of activity and the day's quote.
// A device that has not finished the setup (and no device set a goal or a date) goes to "/setup".

import { useEffect, useState } from "react";
import { Navigate } from "react-router";
import { clamp, grouped } from "../../components/format";
import { Icon } from "../../components/Icon";
import { Link } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { displayName, useAccount } from "../../frame/account";
import { useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import { useSettingsSave } from "../common/settings-save";
import { dateRange } from "../common/exam-date";
import {
  countdown,
  countdownTarget,
  dueLine,
  examDateText,
  goalLine,
  goalShare,
  greetingWord,
  heatCellTitle,
  heatmapLayout,
  streakPhrase,
  type HeatCell,
} from "./logic";
import s from "./home.module.css";

interface HomeReply {
  home: {
    exam: { id: string; name: string } | null;
    todayCount: number;
    dailyGoal: number;
    currentStreak: number;
    longestStreak: number;
    targetExamDate: string | null;
    heatmap: HeatCell[];
    bankSize: number;
    answered: number;
    flashcardsDue: number;
    quote: { text: string; author: string };
  };
  settings?: Record<string, unknown>;
  setupDone?: boolean;
}

const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

export function HomeScreen() {
  const read = useRoute<HomeReply>("local/home", {});
  const account = useAccount();
  if (read.isPending) return <PageSkeleton page="home" />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Today's figures" />;
  // The wizard is the first thing a new user sees; the home content never shows before it. A
  // cached "not done" is read again first: the wizard itself comes back here once it is done.
  if (read.data.setupDone === false) return read.isFetching ? <PageSkeleton page="home" /> : <Navigate to="/setup" replace />;
  const h = read.data.home ?? ({} as HomeReply["home"]);
  const settings = read.data.settings ?? {};
  const override = typeof settings.displayNameOverride === "string" ? settings.displayNameOverride.trim() : "";
  const name = override || displayName(account.data?.user);
  const date = typeof settings.targetExamDate === "string" ? settings.targetExamDate : (h.targetExamDate ?? null);
  const current = num(h.currentStreak);
  const due = num(h.flashcardsDue);
  const answered = num(h.answered);
  const quote = h.quote ?? { text: "", author: "" };
  return (
    <div className={`page ${s.page}`} data-skel-page="home">
      <Greeting name={name} examName={h.exam?.name ?? null} />
      <div className={s.row}>
        <ExamCountdown date={date} />
        <DailyGoalCard goal={num(h.dailyGoal, 20)} done={num(h.todayCount)} />
      </div>
      {due > 0 && (
        <section className={s.banner} aria-labelledby="due-h">
          <Icon name="cards" size={22} />
          <div className={s.bannerText}>
            <h2 id="due-h" className={s.bannerTitle}>Flashcards due</h2>
            <p className={s.bannerLine}>{dueLine(due)}</p>
          </div>
          <Link href="/flashcards/review" className="btn">
            Review
          </Link>
        </section>
      )}
      <div className={s.triple}>
        <section className={`card ${s.figureCard}`} aria-labelledby="streak-h">
          <h2 id="streak-h" className="kicker">Streak</h2>
          <p className={s.figure}>
            <span className={`serif ${s.big}`}>{grouped(current)}</span> {current === 1 ? "day" : "days"}
          </p>
          <p className={s.figureNote}>{streakPhrase(current, num(h.longestStreak))}</p>
        </section>
        <section className={`card ${s.figureCard}`} aria-labelledby="answered-h">
          <h2 id="answered-h" className="kicker">Answered</h2>
          <p className={s.figure}>
            <span className={`serif ${s.big}`}>{grouped(answered)}</span> {answered === 1 ? "question" : "questions"}
          </p>
        </section>
        <ActivityHeatmap cells={Array.isArray(h.heatmap) ? h.heatmap : []} bankSize={num(h.bankSize)} />
      </div>
      <figure className={s.quote}>
        <figcaption className="kicker">Quote of the day</figcaption>
        <blockquote className={`serif ${s.quoteText}`}>“{quote.text}”</blockquote>
        <p className={s.quoteAuthor}>{quote.author}</p>
      </figure>
    </div>
  );
}

/** Today's date line and the greeting by the hour, once mounted (the page may be prerendered). */
export function Greeting({ name, examName }: { name: string; examName: string | null }) {
  const [now, setNow] = useState<Date | null>(null);
  useEffect(() => setNow(new Date()), []);
  const dateLine = now ? now.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" }) : "";
  return (
    <header className={s.greeting}>
      <p className={s.dateLine}>{dateLine}</p>
      <h1 className={`serif page-title ${s.hello}`}>
        {greetingWord(now ? now.getHours() : null)}, <em>{name}</em>.
      </h1>
      {examName && <span className={`tag ${s.examChip}`}>{examName}</span>}
    </header>
  );
}

const CELLS = ["Days", "Hrs", "Min", "Sec"];

export function ExamCountdown({ date }: { date: string | null }) {
  const [now, setNow] = useState<number | null>(null);
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(date ?? "");
  const { save, saving } = useSettingsSave();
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
  const range = dateRange(new Date());
  const store = async (next: string | null, message: string) => {
    if (await save({ fields: { targetExamDate: next } }, message)) setEditing(false);
  };
  return (
    <section className={`card ${s.countdown}`} aria-labelledby="countdown-h">
      <div className={s.cardHead}>
        <h2 id="countdown-h" className={s.cardTitle}>Countdown to exam</h2>
        {!editing && (
          <button type="button" className="btn-ghost btn-sm" aria-label="Edit target exam date" onClick={() => setEditing(true)}>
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
        <form
          className={s.editor}
          onSubmit={(e) => {
            e.preventDefault();
            if (value) void store(value, "Exam date saved.");
          }}
        >
          <label className={s.field}>
            <span className="field-label">Target exam date</span>
            <input className="input" type="date" required min={range.min} max={range.max} value={value} onChange={(e) => setValue(e.target.value)} />
          </label>
          <div className={s.editorActions}>
            <button type="submit" className="btn btn-sm" disabled={saving || !value}>
              Save
            </button>
            {date && (
              <button type="button" className="btn-ghost btn-sm" disabled={saving} onClick={() => void store(null, "Exam date cleared.")}>
                Clear date
              </button>
            )}
            <button
              type="button"
              className="btn-ghost btn-sm"
              disabled={saving}
              onClick={() => {
                setEditing(false);
                setValue(date ?? "");
              }}
            >
              Cancel
            </button>
          </div>
        </form>
      )}
    </section>
  );
}

const PRESETS = [10, 25, 50, 100, 250];

export function DailyGoalCard({ goal, done }: { goal: number; done: number }) {
  const [editing, setEditing] = useState(false);
  const [edited, setEdited] = useState(goal);
  const { save, saving } = useSettingsSave();
  useEffect(() => setEdited(goal), [goal]);
  const share = goalShare(goal, done);
  return (
    <section className={`card ${s.goal}`} aria-labelledby="goal-h">
      <div className={s.cardHead}>
        <h2 id="goal-h" className={s.cardTitle}>Today's reading</h2>
        {!editing && (
          <button type="button" className="text-link" aria-label="Edit daily goal" onClick={() => setEditing(true)}>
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
            <input className="range" type="range" min={5} max={500} step={5} value={clamp(edited, 5, 500)} onChange={(e) => setEdited(Number(e.target.value))} />
          </label>
          <div className={s.editorActions}>
            <button
              type="button"
              className="btn btn-sm"
              disabled={saving || edited === goal}
              onClick={async () => {
                if (await save({ fields: { dailyGoal: edited } }, "Daily goal saved.")) setEditing(false);
              }}
            >
              Save
            </button>
            <button
              type="button"
              className="btn-ghost btn-sm"
              disabled={saving}
              onClick={() => {
                setEditing(false);
                setEdited(goal);
              }}
            >
              Cancel
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

export function ActivityHeatmap({ cells, bankSize }: { cells: HeatCell[]; bankSize: number }) {
  const [hover, setHover] = useState<number | null>(null);
  const { weeks, months, weekdays } = heatmapLayout(cells);
  const title = hover !== null && cells[hover] ? heatCellTitle(cells[hover]) : `Last ${weeks} weeks`;
  return (
    <section className={`card ${s.heat}`} aria-labelledby="heat-h">
      <div className={s.cardHead}>
        <h2 id="heat-h" className={s.heatTitle} aria-live="polite">
          {title}
        </h2>
        {bankSize > 0 && <span className={s.bank}>{grouped(bankSize)} q</span>}
      </div>
      <div className={s.heatGrid} style={{ gridTemplateColumns: `auto repeat(${weeks}, 1fr)` }}>
        <span />
        {months.map((m, k) => (
          <span key={k} className={s.month} data-month={k}>
            {m}
          </span>
        ))}
        <span className={s.weekdays} aria-hidden="true">
          {weekdays.map((d, r) => (
            <span key={r}>{d}</span>
          ))}
        </span>
        <div
          className={s.cellsGrid}
          style={{ gridColumn: `span ${weeks}`, gridTemplateColumns: `repeat(${weeks}, 1fr)` }}
          role="img"
          aria-label={`Daily questions answered over the last ${weeks} weeks`}
          onMouseLeave={() => setHover(null)}
        >
          {cells.map((c, i) => (
            <span
              key={c.date}
              className={hover === i ? `${s.day} ${s.dayOn}` : s.day}
              style={{ gridColumn: Math.floor(i / 7) + 1, gridRow: (i % 7) + 1 }}
              data-date={c.date}
              data-level={c.level}
              onMouseEnter={() => setHover(i)}
            />
          ))}
        </div>
      </div>
      <div className={s.legend} aria-hidden="true">
        <span>Less</span>
        {[0, 1, 2, 3, 4].map((l) => (
          <span key={l} className={s.day} data-level={l} />
        ))}
        <span>More</span>
      </div>
    </section>
  );
}
