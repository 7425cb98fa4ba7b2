// What the cards of the thread do: answer the tutor's question or pick a topic (each a turn),
// skip a prompt (the composer comes back), and start the guided quiz of a topic (or report
// its result or that there were no questions).

import { useState } from "react";
import { useNav } from "../../components/nav";
import { useToast } from "../../components/toast";
import { tutorErrorText, tutorRoute } from "./client";
import type { ThreadActions } from "./thread";
import type { Budget } from "./types";
import type { TutorTurns } from "./useTutorTurns";

export function usePromptActions(turns: TutorTurns, exam: string | null, budget: Budget) {
  const nav = useNav();
  const toast = useToast();
  const [skipped, setSkipped] = useState<Set<string>>(() => new Set());
  const [noQuestions, setNoQuestions] = useState(false);
  const [quizStarting, setQuizStarting] = useState(false);
  const { view, convId, streaming, runTurn } = turns;
  const pending = view?.thread.pending ?? null;

  const actions: ThreadActions = {
    busy: streaming || quizStarting,
    skipped,
    pendingId: pending?.toolCallId ?? null,
    picker: view?.picker ?? null,
    budget,
    noQuestions,
    onAnswer: (toolCallId, selected, freeText) => void runTurn({ action: "answer", toolCallId, selected, freeText }, null),
    onTopic: (toolCallId, topicId) => void runTurn({ action: "answer", toolCallId, topicId }, null),
    onSkip: (toolCallId) => setSkipped((cur) => new Set(cur).add(toolCallId)),
    onQuiz: async (toolCallId) => {
      if (!convId) return;
      setQuizStarting(true);
      const r = await tutorRoute<{ status?: string; quizId?: string }>("quiz", { conversationId: convId, toolCallId, exam });
      setQuizStarting(false);
      if (!r.ok) {
        toast(tutorErrorText(r.error), "bad");
        return;
      }
      if (r.data.status === "ok" && r.data.quizId) nav.push(`/quiz/${encodeURIComponent(r.data.quizId)}`);
      else if (r.data.status === "finished" && r.data.quizId) void runTurn({ action: "quiz_result", toolCallId, quizId: r.data.quizId }, null);
      else {
        setNoQuestions(true);
        void runTurn({ action: "quiz_empty", toolCallId }, null);
      }
    },
  };

  /** A prompt of the tutor waits for its card (the composer is hidden meanwhile). */
  const promptWaiting = pending !== null && !skipped.has(pending.toolCallId);
  return { actions, quizStarting, promptWaiting };
}
