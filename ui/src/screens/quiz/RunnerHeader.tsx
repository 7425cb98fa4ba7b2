// The running quiz's header: the way out, where the learner is, the countdown of a timed quiz
// and the question tools (flag, bookmark, report).

import { useEffect, useRef, useState } from "react";
import { Icon, type IconName } from "../../components/Icon";
import { Link } from "../../components/nav";
import { two } from "../../components/format";
import { isUrgent, timerLabel, timerText } from "../../components/question/runner";
import { countdownAnnouncement, quizKicker } from "./logic";
import type { QuizItem } from "./types";
import type { QuizRun } from "./useQuizRunner";
import s from "../../components/question/runner.module.css";

export function RunnerHeader({ run, item }: { run: QuizRun; item: QuizItem }) {
  const { view, each, back, index, total, flagged, bookmarked, reported, deadline, blocked } = run;
  const where = item.subtopic || item.topic;
  return (
    <header className={s.header}>
      {each ? (
        <Link href={back} className={s.close} aria-label="Leave this drill (it stays saved)" title="Leave this drill (it stays saved)">
          <Icon name="close" size={18} />
        </Link>
      ) : (
        <button type="button" className={s.close} aria-label="Leave this quiz" title="Leave this quiz" onClick={() => run.setOverlay("leave")}>
          <Icon name="close" size={18} />
        </button>
      )}
      <div className={s.heading}>
        <h1 className="kicker">{quizKicker(view)}</h1>
        <div className={s.position}>
          <span className={s.count}>
            <strong>{two(index + 1)}</strong> / {total}
          </span>
          {where && <span className={s.where}>{where}</span>}
          {flagged.size > 0 && <span className={s.flagCount}>{flagged.size} flagged</span>}
        </div>
      </div>
      {deadline !== null && <Countdown deadline={deadline} onTimeUp={run.timeUp} />}
      <div className={s.tools} role="toolbar" aria-label="Question tools">
        <Tool icon="flag" on={flagged.has(index)} label={flagged.has(index) ? "Flagged" : "Flag"} onClick={run.toggleFlag} disabled={blocked} />
        <Tool icon="bookmark" on={bookmarked.has(item.id)} label={bookmarked.has(item.id) ? "Bookmarked" : "Bookmark"} onClick={() => void run.toggleBookmark()} />
        <Tool
          icon="report"
          on={reported.has(item.id)}
          label={reported.has(item.id) ? "Reported" : "Report"}
          onClick={() => run.setOverlay("report")}
          disabled={reported.has(item.id)}
        />
      </div>
    </header>
  );
}

/**
 * The countdown of a timed quiz: ticks once a second on its own (the rest of the screen does
 * not re-render with it), speaks a few calm reminders, and reports when time is up.
 */
function Countdown({ deadline, onTimeUp }: { deadline: number; onTimeUp: () => void }) {
  const [now, setNow] = useState(() => Date.now());
  const [spoken, setSpoken] = useState("");
  const remaining = Math.max(0, deadline - now);
  const last = useRef(remaining);
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  useEffect(() => {
    const say = countdownAnnouncement(last.current, remaining);
    last.current = remaining;
    if (say) setSpoken(say);
    if (remaining <= 0) onTimeUp();
  }, [remaining, onTimeUp]);
  return (
    <>
      <div className={isUrgent(remaining) ? `${s.timer} ${s.urgent}` : s.timer} role="timer" aria-label={timerLabel(remaining)}>
        <Icon name="timer" size={17} />
        <span aria-hidden="true">{timerText(remaining)}</span>
      </div>
      <span className="sr-only" role="status" aria-live="polite">
        {spoken}
      </span>
    </>
  );
}

function Tool({ icon, on, label, onClick, disabled }: { icon: IconName; on: boolean; label: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className={on ? `${s.tool} ${s.toolOn}` : s.tool} aria-pressed={icon === "report" ? undefined : on} onClick={onClick} disabled={disabled}>
      <Icon name={icon} size={17} fill={on && icon === "bookmark"} />
      <span>{label}</span>
    </button>
  );
}
