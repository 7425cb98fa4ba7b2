// The tools of the current question beside the answer: its bookmark (changed at once, put back
// when the change fails) and a report of a problem with it.

import { useState } from "react";
import { useToast } from "../../components/toast";
import { callRoute } from "../../frame/route";
import type { Overlay, QuizItem, QuizView, RunnerBusy } from "./types";
import { useStable } from "./useStable";

export function useQuestionTools(
  view: QuizView,
  item: QuizItem | undefined,
  itemPicks: string[],
  setBusy: (busy: RunnerBusy) => void,
  setOverlay: (overlay: Overlay) => void,
) {
  const toast = useToast();
  const [bookmarked, setBookmarked] = useState(() => new Set(view.bookmarked));
  const [reported, setReported] = useState(() => new Set<string>());

  const toggleBookmark = useStable(async () => {
    if (!item) return;
    const qid = item.id;
    const on = !bookmarked.has(qid);
    const flip = (value: boolean) =>
      setBookmarked((set) => {
        const next = new Set(set);
        if (value) next.add(qid);
        else next.delete(qid);
        return next;
      });
    flip(on);
    const r = await callRoute("/api/vexa/bookmark", { questionId: qid, on });
    if (r.ok) {
      toast(on ? "Bookmarked." : "Bookmark removed.");
    } else {
      flip(!on);
      toast.failed(r.error);
    }
  });

  const sendReport = useStable(async (reason: string, comment: string) => {
    if (!item) return;
    setBusy("report");
    const body: Record<string, unknown> = {
      questionId: item.id,
      examId: view.exam.id,
      contentVersion: view.contentVersion,
      reason,
      comment,
      selectedOptionIds: itemPicks,
    };
    if (item.key) body.wasCorrect = item.key.fullMarks;
    const r = await callRoute<{ queued?: boolean }>("/api/vexa/report", body);
    setBusy(null);
    if (r.ok) {
      setReported((set) => new Set(set).add(item.id));
      setOverlay(null);
      toast(r.data.queued === true ? "Report saved. It's sent when you're back online." : "Report sent. Thank you.");
    } else if (r.status === 429) {
      toast("You've sent a lot of reports today. Try again tomorrow.", "bad");
    } else {
      toast.failed(r.error);
    }
  });

  return { bookmarked, reported, toggleBookmark, sendReport };
}
