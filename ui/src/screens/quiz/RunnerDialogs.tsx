// The running quiz's dialogs: report a question, finish (with the count of blanks), leave a
// timed or end-scored quiz, a quiz continued on another device, and time's up.

import { ConfirmDialog, Dialog, ReportDialog } from "../../components/dialogs";
import { plural } from "../../components/format";
import type { QuizRun } from "./useQuizRunner";

/** Loads a path as a new page (leaving keeps nothing of the runner in memory). */
function loadPage(href: string) {
  window.location.assign(href);
}

export function RunnerDialogs({ run }: { run: QuizRun }) {
  const { overlay, setOverlay, busy, blank, mock, timed, back, finish } = run;
  return (
    <>
      {overlay === "report" && (
        <ReportDialog
          busy={busy === "report"}
          onSubmit={(reason, details) => void run.sendReport(reason, details)}
          onClose={() => setOverlay(null)}
          // Once sent, "Report" reads "Reported" and takes no focus: the question does.
          returnFocus={() => run.questionRef.current}
        />
      )}
      {overlay === "finish" && (
        <ConfirmDialog
          title={blank > 0 ? `Submit with ${blank} blank?` : mock ? "Submit your exam?" : "Finish this drill?"}
          message={
            blank > 0
              ? `You have ${plural(blank, "question", "questions")} still blank. They will be marked wrong.`
              : "You have answered every question. Submitting ends the quiz and reveals your verdict."
          }
          confirmLabel="Submit"
          busy={busy === "finish"}
          onConfirm={() => void finish()}
          onClose={() => setOverlay(null)}
        />
      )}
      {overlay === "leave" && (
        <ConfirmDialog
          title="Leave this quiz?"
          message={timed ? "Your answers are saved and you can resume from Study — but the timer keeps running." : "Your answers are saved. Resume it any time from Study."}
          confirmLabel="Leave"
          onConfirm={() => loadPage(back)}
          onClose={() => setOverlay(null)}
        />
      )}
      {overlay === "moved" && <MovedDialog href={back} />}
      {overlay === "timeup" && (
        <Dialog
          title="Time's up"
          lede="The exam is over. Your answers so far are submitted as they stand."
          busy
          onClose={() => {}}
          actions={
            <button type="button" className="btn" onClick={() => void finish()} disabled={busy === "finish"}>
              {busy === "finish" ? "Submitting…" : "See verdict"}
            </button>
          }
        />
      )}
    </>
  );
}

/** The dialog of a quiz taken up on another device: no close, one way back. */
export function MovedDialog({ href }: { href: string }) {
  return (
    <Dialog
      title="Continued on another device"
      lede="You picked this quiz up on another device, so it can't take answers here. Carry on there, or start a new one from Study."
      busy
      onClose={() => {}}
      actions={
        <button type="button" className="btn" onClick={() => loadPage(href)}>
          Back to Study
        </button>
      }
    />
  );
}
