// The first run on this computer: the study data come over, then the pictures, then the exam the
// account studies downloads; any failure has its page with a way forward, and the user may go on
// at any point while the rest follows in the background.

import type { ComponentProps, ReactNode } from "react";
import { GatePage, SignOutButton } from "../common/gate";
import { PHASE_WORDS, progressFraction } from "../common/examClient";
import { count } from "./firstRun";
import { useFirstRun, type FirstRun } from "./useFirstRun";
import s from "./firstrun.module.css";

const TITLE = "Getting this computer ";
const ITALIC = "ready.";
const BODY = "We're bringing over your study from your phone, so this computer picks up right where you left off.";

function Meter({ fraction, label }: { fraction: number; label: string }) {
  const pct = Math.round(Math.min(1, Math.max(0, fraction)) * 100);
  return (
    <div className={s.meter}>
      <div className={s.track} role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
        <div className={s.fill} style={{ width: `${pct}%` }} />
      </div>
      <span className={s.label}>{label}</span>
    </div>
  );
}

export function FirstRunScreen() {
  return <GatePage {...firstRunPage(useFirstRun())} />;
}

/** The page of the first run's state: one `GatePage` throughout, so its buttons stay as the state moves on. */
function firstRunPage(run: FirstRun): ComponentProps<typeof GatePage> {
  const { state, examProgress, continueNow } = run;
  const again = (onClick: () => void) => (
    <button type="button" className="btn" onClick={onClick}>
      Try again
    </button>
  );
  const anyway = (
    <button type="button" className="btn-ghost" onClick={continueNow}>
      Continue anyway
    </button>
  );
  const signOut = <SignOutButton />;
  const welcome = (page: string, actions: ReactNode) => ({ state: page, chapter: "WELCOME", label: "FIRST TIME HERE", title: TITLE, italic: ITALIC, body: <p>{BODY}</p>, actions });

  switch (state.kind) {
    case "data":
      return welcome(
        "first-run-data",
        <>
          <p className={s.status} role="status">
            <span className="spinner" aria-hidden="true" /> Getting your study data…
          </p>
          {signOut}
        </>,
      );
    case "pictures":
      return welcome(
        "first-run-pictures",
        <>
          <Meter
            fraction={state.total > 0 ? state.done / state.total : 0}
            label={`Bringing over your pictures · ${count(Math.min(state.done, state.total))} of ${count(state.total)}`}
          />
          <button type="button" className="btn-ghost" onClick={continueNow}>
            Continue — finish pictures in the background
          </button>
          {signOut}
        </>,
      );
    case "exam": {
      const progress = examProgress[state.code];
      const word = PHASE_WORDS[progress?.phase ?? "downloading"];
      return welcome(
        "first-run-exam",
        <>
          <Meter fraction={progressFraction(progress)} label={`${word} ${state.code.toUpperCase()}…`} />
          {signOut}
        </>,
      );
    }
    case "offline":
      return {
        state: "first-run-offline",
        chapter: "WELCOME",
        label: "OFFLINE",
        title: "You’re ",
        italic: "offline.",
        body: <p>Connect to the internet to bring over your study from your phone. You can also start now: everything syncs once you're back online.</p>,
        actions: <>{again(() => void run.run())}{anyway}{signOut}</>,
      };
    case "paused":
      return {
        state: "first-run-paused",
        chapter: "WELCOME",
        label: "MAINTENANCE",
        title: "Back ",
        italic: "shortly.",
        body: <p>Cloud sync is under maintenance for a few minutes, so your study can't come over yet. Try again soon, or start now and it syncs once it's back.</p>,
        actions: <>{again(() => void run.run())}{anyway}{signOut}</>,
      };
    case "error":
      return {
        state: "first-run-error",
        chapter: "WELCOME",
        label: "FIRST TIME HERE",
        title: "That didn’t ",
        italic: "go through.",
        body: <p>We couldn't bring over your study just now. Try again, or start now and it syncs in the background.</p>,
        actions: <>{again(() => void run.run())}{anyway}{signOut}</>,
      };
    case "exam_failed":
      return {
        state: "first-run-exam-failed",
        chapter: "WELCOME",
        label: state.offline ? "OFFLINE" : "DOWNLOAD",
        title: "Couldn’t download ",
        italic: `${state.code.toUpperCase()}.`,
        body: (
          <p>
            {state.offline
              ? "You're offline, so the exam can't download yet. Your study data is here. Try again once you're connected, or download it later from Exams on this computer."
              : "Your study data is here, but the exam didn't download. Try again, or download it later from Exams on this computer."}
          </p>
        ),
        actions: <>{again(() => run.tryExamAgain(state.code))}{anyway}{signOut}</>,
      };
  }
}
