// Small pieces the quiz, its results and the review screens (history, bookmarks, mistakes)
// share: the way into the tutor for a question and the link to a question's handout.

import { useState } from "react";
import { Icon } from "../../components/Icon";
import { Link, useNav } from "../../components/nav";
import { useToast } from "../../components/toast";
import { callRoute } from "../../frame/route";
import { tutorErrorText } from "./tutor-errors";

/** The question a help chat is about: a quiz item, an answer of a past session or a mistake. */
export type AskRequest =
  | { source: "quiz"; quizId: string; index: number }
  | { source: "session"; sessionId: string; index: number }
  | { source: "mistake"; questionId: string; index: number };

const askSource = (ask: AskRequest) => (ask.source === "quiz" ? ask.quizId : ask.source === "session" ? ask.sessionId : ask.questionId);

export function AskTutorButton({ ask }: { ask: AskRequest }) {
  const [busy, setBusy] = useState(false);
  const toast = useToast();
  const nav = useNav();
  const open = async () => {
    if (busy) return;
    setBusy(true);
    const r = await callRoute<{ conversationId?: string }>("/api/vexa/tutor/ask", ask);
    setBusy(false);
    if (r.ok && typeof r.data.conversationId === "string") {
      nav.push(`/ask/${encodeURIComponent(r.data.conversationId)}?from=${ask.source}&src=${encodeURIComponent(askSource(ask))}&i=${ask.index}`);
      return;
    }
    const code = r.ok ? "failed" : r.error;
    toast.failed(code, tutorErrorText(code));
  };
  return (
    <button type="button" className="btn-ghost btn-sm" onClick={open} disabled={busy}>
      <Icon name="tutor" size={16} />
      {busy ? "Opening…" : "Ask Velune about this"}
    </button>
  );
}

export function HandoutLink({ handoutId, subtopic }: { handoutId?: string | null; subtopic?: string | null }) {
  if (!handoutId) return null;
  return (
    <Link href={`/handouts/${encodeURIComponent(handoutId)}`} className="text-link">
      <Icon name="handout" size={16} /> Read: {subtopic || "the handout"}
    </Link>
  );
}
