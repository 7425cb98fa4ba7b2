// The first run on this computer: the study data come over, then the pictures, then the exam the
// account studies downloads; any failure has its page with a way forward, and the user may go on
// at any point while the rest follows in the background.

import { useCallback, useEffect, useRef, useState } from "react";
import { follow, inShell } from "../../frame/bridge";
import { onPreviewProgress } from "../../frame/preview";
import { queryClient } from "../../frame/query";
import { readRoute } from "../../frame/route";
import { useNav } from "../../components/nav";
import { GatePage, SignOutButton } from "../common/gate";
import { downloadExam, PHASE_WORDS, progressFraction, useExamProgress } from "../common/examClient";
import { cancelFirstSync, count, runFirstSync, stateOfResult, withProgress, type FirstRunProgress, type FirstRunState } from "./firstRun";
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
  const nav = useNav();
  const [state, setState] = useState<FirstRunState>({ kind: "data" });
  const attempt = useRef(0);
  const examProgress = useExamProgress();

  useEffect(() => {
    const onProgress = (p: FirstRunProgress) => setState((prev) => withProgress(prev, p));
    return inShell() ? follow<FirstRunProgress>("first-run-progress", onProgress) : onPreviewProgress(onProgress);
  }, []);

  const finish = useCallback(async () => {
    await readRoute("local/first-run-done").catch(() => {});
    nav.replace("/");
    void queryClient.invalidateQueries({ queryKey: ["local"] });
    void queryClient.invalidateQueries({ queryKey: ["exams"] });
    await queryClient.invalidateQueries({ queryKey: ["first-run"] });
    // Made once: the run below starts when the screen mounts, never again on a re-render.
  }, []);

  const download = useCallback(
    async (code: string, mine: number) => {
      setState({ kind: "exam", code });
      try {
        await downloadExam(code);
      } catch (e) {
        if (mine === attempt.current) setState({ kind: "exam_failed", code, offline: String(e) === "offline" });
        return;
      }
      if (mine === attempt.current) await finish();
    },
    [finish],
  );

  const run = useCallback(async () => {
    const mine = ++attempt.current;
    setState({ kind: "data" });
    const reply = await runFirstSync();
    if (mine !== attempt.current || reply.result === "gate") return;
    if (reply.result !== "ok") {
      setState(stateOfResult(reply.result));
      return;
    }
    if (reply.suggestedExam) await download(reply.suggestedExam, mine);
    else await finish();
  }, [download, finish]);

  useEffect(() => {
    void run();
  }, [run]);

  const continueNow = () => {
    attempt.current += 1;
    cancelFirstSync();
    void finish();
  };
  const tryExamAgain = (code: string) => void download(code, ++attempt.current);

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

  switch (state.kind) {
    case "data":
      return (
        <GatePage
          state="first-run-data"
          chapter="WELCOME"
          label="FIRST TIME HERE"
          title={TITLE}
          italic={ITALIC}
          body={<p>{BODY}</p>}
          actions={
            <>
              <p className={s.status} role="status">
                <span className="spinner" aria-hidden="true" /> Getting your study data…
              </p>
              {signOut}
            </>
          }
        />
      );
    case "pictures":
      return (
        <GatePage
          state="first-run-pictures"
          chapter="WELCOME"
          label="FIRST TIME HERE"
          title={TITLE}
          italic={ITALIC}
          body={<p>{BODY}</p>}
          actions={
            <>
              <Meter
                fraction={state.total > 0 ? state.done / state.total : 0}
                label={`Bringing over your pictures · ${count(Math.min(state.done, state.total))} of ${count(state.total)}`}
              />
              <button type="button" className="btn-ghost" onClick={continueNow}>
                Continue — finish pictures in the background
              </button>
              {signOut}
            </>
          }
        />
      );
    case "exam": {
      const progress = examProgress[state.code];
      const word = PHASE_WORDS[progress?.phase ?? "downloading"];
      return (
        <GatePage
          state="first-run-exam"
          chapter="WELCOME"
          label="FIRST TIME HERE"
          title={TITLE}
          italic={ITALIC}
          body={<p>{BODY}</p>}
          actions={
            <>
              <Meter fraction={progressFraction(progress)} label={`${word} ${state.code.toUpperCase()}…`} />
              {signOut}
            </>
          }
        />
      );
    }
    case "offline":
      return (
        <GatePage
          state="first-run-offline"
          chapter="WELCOME"
          label="OFFLINE"
          title="You’re "
          italic="offline."
          body={<p>Connect to the internet to bring over your study from your phone. You can also start now: everything syncs once you're back online.</p>}
          actions={<>{again(() => void run())}{anyway}{signOut}</>}
        />
      );
    case "paused":
      return (
        <GatePage
          state="first-run-paused"
          chapter="WELCOME"
          label="MAINTENANCE"
          title="Back "
          italic="shortly."
          body={<p>Cloud sync is under maintenance for a few minutes, so your study can't come over yet. Try again soon, or start now and it syncs once it's back.</p>}
          actions={<>{again(() => void run())}{anyway}{signOut}</>}
        />
      );
    case "error":
      return (
        <GatePage
          state="first-run-error"
          chapter="WELCOME"
          label="FIRST TIME HERE"
          title="That didn’t "
          italic="go through."
          body={<p>We couldn't bring over your study just now. Try again, or start now and it syncs in the background.</p>}
          actions={<>{again(() => void run())}{anyway}{signOut}</>}
        />
      );
    case "exam_failed": {
      const code = state.code.toUpperCase();
      return (
        <GatePage
          state="first-run-exam-failed"
          chapter="WELCOME"
          label={state.offline ? "OFFLINE" : "DOWNLOAD"}
          title="Couldn’t download "
          italic={`${code}.`}
          body={
            <p>
              {state.offline
                ? "You're offline, so the exam can't download yet. Your study data is here. Try again once you're connected, or download it later from Exams on this computer."
                : "Your study data is here, but the exam didn't download. Try again, or download it later from Exams on this computer."}
            </p>
          }
          actions={<>{again(() => tryExamAgain(state.code))}{anyway}{signOut}</>}
        />
      );
    }
  }
}
