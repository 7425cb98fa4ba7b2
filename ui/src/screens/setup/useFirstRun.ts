// The first run's steps: the study data come over (with the pictures' progress), then the exam
// the account studies downloads; each failure is a state with a retry. Only the latest attempt
// moves the state; continuing now cancels the run and lets the rest follow in the background.

import { useCallback, useEffect, useRef, useState } from "react";
import { follow, inShell } from "../../frame/bridge";
import { onPreviewProgress } from "../../frame/preview";
import { queryClient } from "../../frame/query";
import { readRoute } from "../../frame/route";
import { useNav } from "../../components/nav";
import { downloadExam, useExamProgress } from "../common/examClient";
import { cancelFirstSync, runFirstSync, stateOfResult, withProgress, type FirstRunProgress, type FirstRunState } from "./firstRun";

export function useFirstRun() {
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
  return { state, examProgress, run, continueNow, tryExamAgain };
}

export type FirstRun = ReturnType<typeof useFirstRun>;
