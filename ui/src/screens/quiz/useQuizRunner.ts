// The running quiz's state and actions: the runner's own copy of the view, changed
// optimistically; picks saved at once and in order; submission, finishing, flags, bookmarks and
// reports; the focus after a move; and the quiz's keys (digits pick, Enter submits or advances,
// the arrows move).

import { useEffect, useRef, useState, type RefObject } from "react";
import { useToast } from "../../components/toast";
import { togglePick } from "../../components/question";
import { callRoute, type CallResult } from "../../frame/route";
import { backPath, isAnswered, itemLimit, localTimeZone, picksComplete } from "./logic";
import type { Overlay, QuizItem, QuizView, RunnerBusy } from "./types";
import { useQuestionTools } from "./useQuestionTools";
import { useQuizKeys } from "./useQuizKeys";
import { useStable } from "./useStable";

export type QuizRun = ReturnType<typeof useQuizRunner>;

export function useQuizRunner(view: QuizView, onFinished: (finished: QuizView) => void) {
  const toast = useToast();
  const total = view.items.length;
  const each = view.reveal === "each";
  const mock = view.mode === "mock";
  const timed = view.remainingMs != null;
  const back = backPath(view);

  const [items, setItems] = useState<QuizItem[]>(() => view.items.map((it, i) => ({ ...it, index: i })));
  const [picks, setPicks] = useState<string[][]>(() => view.items.map((it) => (Array.isArray(it.picks) ? it.picks : [])));
  const [index, setIndex] = useState(() => Math.min(Math.max(0, view.currentIndex | 0), Math.max(0, total - 1)));
  const [flagged, setFlagged] = useState(() => new Set(view.flagged));
  const [busy, setBusy] = useState<RunnerBusy>(null);
  const [overlay, setOverlay] = useState<Overlay>(view.moved ? "moved" : null);
  const [deadline] = useState(() => (timed ? Date.now() + (view.remainingMs as number) : null));

  const item = items[index] as QuizItem | undefined;
  const itemPicks = picks[index] ?? [];
  const answered = items.reduce((n, it, i) => n + (isAnswered(it, picks[i]) ? 1 : 0), 0);
  const blank = total - answered;
  const overlayRef = useRef(overlay);
  overlayRef.current = overlay;

  const { handleSaveError, saveAnswer } = useAnswerSaving(view.id, overlayRef, setOverlay);

  // ---------------------------------------------------------------- focus

  const questionRef = useRef<HTMLDivElement>(null);
  const advanceRef = useRef<HTMLButtonElement>(null);
  const focusNext = useRef<"question" | "advance" | null>(null);
  // After the paint: moving the focus makes the browser lay the page out at once, which must not
  // hold back the frame that shows the answer. A key pressed in between still works: Enter and
  // the arrows are handled on the document.
  useEffect(() => {
    const target = focusNext.current;
    focusNext.current = null;
    if (target === "question") questionRef.current?.focus({ preventScroll: true });
    if (target === "advance") advanceRef.current?.focus({ preventScroll: true });
  });

  // ---------------------------------------------------------------- actions

  const blocked = overlay === "moved";
  const { bookmarked, reported, toggleBookmark, sendReport } = useQuestionTools(view, item, itemPicks, setBusy, setOverlay);

  const pick = useStable((optionId: string) => {
    if (!item || item.revealed || busy || blocked) return;
    const next = togglePick(itemPicks, optionId, item.type, itemLimit(item));
    if (next === itemPicks) return;
    const list = [...next];
    setPicks((all) => all.map((p, i) => (i === index ? list : p)));
    if (!each) saveAnswer({ index, picks: list });
  });

  const pickNumber = useStable((n: number) => {
    const option = item?.options[n];
    if (option) pick(option.id);
  });

  const clear = useStable(() => {
    if (!item || item.revealed || busy || blocked || itemPicks.length === 0) return;
    setPicks((all) => all.map((p, i) => (i === index ? [] : p)));
    saveAnswer({ index, picks: [] });
  });

  const go = useStable((to: number) => {
    if (blocked || to < 0 || to >= total || to === index) return;
    setIndex(to);
    focusNext.current = "question";
    saveAnswer({ index: to, current: to }, true);
  });

  const submit = useStable(async () => {
    if (!each || !item || item.revealed || busy || blocked || !picksComplete(item, itemPicks)) return;
    setBusy("submit");
    const r = await callRoute<{ item?: QuizItem | null }>("/api/vexa/quiz/answer", { id: view.id, index, picks: itemPicks, submit: true });
    setBusy(null);
    if (!r.ok) {
      handleSaveError(r);
      return;
    }
    const got = r.data.item;
    if (got && typeof got === "object") {
      const at = index;
      setItems((all) => all.map((it, i) => (i === at ? { ...got, index: at } : it)));
      if (Array.isArray(got.picks)) {
        const gotPicks = got.picks;
        setPicks((all) => all.map((p, i) => (i === at ? gotPicks : p)));
      }
      focusNext.current = "advance";
    }
  });

  const finish = useStable(async () => {
    if (busy === "finish") return;
    setBusy("finish");
    const tz = localTimeZone();
    const r = await callRoute<QuizView>("/api/vexa/quiz/finish", tz ? { id: view.id, tz } : { id: view.id });
    setBusy(null);
    if (r.ok) {
      setOverlay(null);
      onFinished(r.data);
      return;
    }
    if (r.error === "moved") setOverlay("moved");
    else if (r.error === "not_found") toast("This quiz is no longer available.", "bad");
    else toast.failed(r.error);
  });

  /** The last item's button: finishes at once when nothing is blank, else asks first. */
  const finishOrAsk = useStable(() => {
    if (blank > 0 || !each) setOverlay("finish");
    else void finish();
  });

  const toggleFlag = useStable(() => {
    if (blocked) return;
    const on = !flagged.has(index);
    setFlagged((set) => {
      const next = new Set(set);
      if (on) next.add(index);
      else next.delete(index);
      return next;
    });
    saveAnswer({ index, flagged: on });
  });

  // ---------------------------------------------------------------- countdown

  const timeUp = useStable(() => {
    if (overlayRef.current !== "moved" && overlayRef.current !== "timeup") setOverlay("timeup");
  });

  useQuizKeys({ each, items, index, total, overlayRef, pickNumber, submit, go });

  return {
    view,
    total,
    each,
    mock,
    timed,
    back,
    items,
    picks,
    index,
    flagged,
    bookmarked,
    reported,
    busy,
    overlay,
    setOverlay,
    deadline,
    item,
    itemPicks,
    answered,
    blank,
    blocked,
    questionRef,
    advanceRef,
    pick,
    clear,
    go,
    submit,
    finish,
    finishOrAsk,
    toggleFlag,
    toggleBookmark,
    sendReport,
    timeUp,
  };
}

/** Saves picks, flags and the position: one after another, so the last change is the one
 *  stored. A quiz that ran out of time or moved to another device says so; one that is gone
 *  reloads the page. */
function useAnswerSaving(quizId: string, overlayRef: RefObject<Overlay>, setOverlay: (overlay: Overlay) => void) {
  const toast = useToast();
  const handleSaveError = useStable((r: Extract<CallResult, { ok: false }>) => {
    if (r.error === "time_up") {
      if (overlayRef.current !== "moved") setOverlay("timeup");
    } else if (r.error === "moved") {
      setOverlay("moved");
    } else if (r.error === "not_found") {
      window.location.reload();
    } else {
      toast.failed(r.error);
    }
  });

  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const saveAnswer = useStable((body: Record<string, unknown>, quiet = false) => {
    chain.current = chain.current.then(async () => {
      const r = await callRoute("/api/vexa/quiz/answer", { id: quizId, ...body });
      if (!r.ok && !quiet) handleSaveError(r);
    });
  });
  return { handleSaveError, saveAnswer };
}
