// The quiz's keys, handled on the document so they work wherever the focus is: the digits 1 to 9
// pick that option, Enter submits the answer or moves on (quizzes with a verdict after each
// question) unless a button or link has the focus (Enter then presses it), the arrows move between
// questions. Not while a dialog is open or the learner types, and not with Ctrl, Alt or Meta.

import { useEffect, type RefObject } from "react";
import { typingTarget } from "../../components/question/runner";
import { enterPressesFocused } from "./logic";
import type { Overlay, QuizItem } from "./types";

interface QuizKeys {
  each: boolean;
  items: QuizItem[];
  index: number;
  total: number;
  overlayRef: RefObject<Overlay>;
  pickNumber: (n: number) => void;
  submit: () => Promise<void>;
  go: (to: number) => void;
}

export function useQuizKeys({ each, items, index, total, overlayRef, pickNumber, submit, go }: QuizKeys) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (overlayRef.current !== null || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
      const active = document.activeElement;
      if (typingTarget(active)) return;
      if (e.key >= "1" && e.key <= "9" && e.key.length === 1) {
        e.preventDefault();
        pickNumber(Number(e.key) - 1);
      } else if (e.key === "Enter") {
        if (!each || enterPressesFocused(active)) return;
        const current = items[index];
        if (!current) return;
        e.preventDefault();
        if (!current.revealed) void submit();
        else if (index < total - 1) go(index + 1);
      } else if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
        e.preventDefault();
        go(index + (e.key === "ArrowRight" ? 1 : -1));
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [each, items, index, total, go, pickNumber, submit, overlayRef]);
}
