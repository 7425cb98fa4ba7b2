// Small pieces the quiz, its review and the question help share: the way into the tutor for a
// question and the link to a question's handout.

import { useState } from "react";
import { Icon } from "../../components/Icon";
import { Link, useNav } from "../../components/nav";
import { useToast } from "../../components/toast";
import { callRoute, errorText, isSilentError } from "../../frame/route";

const TUTOR_ERRORS: Record<string, string> = {
  insufficient_credits: "You're out of AI credits. Top up in the app on your phone.",
  context_full: "This chat is full — start a new conversation to continue.",
  context_too_large: "This chat is full — start a new conversation to continue.",
  turn_in_progress: "Velune is still answering on another device.",
  attachment_expired: "That attachment expired. Attach it again.",
  changed: "This chat changed on another device. Reload to see it.",
  no_topic: "Pick a topic with Velune first.",
  bad_file: "Use a PDF, or a JPG, PNG, WebP or HEIC image.",
  file_too_large: "That file is too large (10 MB at most).",
  too_many_pages: "That PDF has too many pages.",
  processing_failed: "We couldn't read that file. Try again.",
  upstream: "Velune couldn't answer just now. Try again.",
  debit_failed: "Velune couldn't answer just now. Try again.",
  failed: "Velune couldn't answer just now. Try again.",
};

export function tutorErrorText(code: string): string {
  return Object.hasOwn(TUTOR_ERRORS, code) ? TUTOR_ERRORS[code] : errorText(code);
}

export interface AskRequest {
  source: "quiz";
  quizId: string;
  index: number;
}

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
      nav.push(`/ask/${encodeURIComponent(r.data.conversationId)}?from=quiz&src=${encodeURIComponent(ask.quizId)}&i=${ask.index}`);
      return;
    }
    const code = r.ok ? "failed" : r.error;
    if (!isSilentError(code)) toast(tutorErrorText(code), "bad");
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
