// The sentences for the tutor routes' error codes: the tutor screens show them, and so does the
// way into the tutor from a question.

import { errorText } from "../../frame/route";

const TUTOR_MESSAGES: Record<string, string> = {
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
  return Object.hasOwn(TUTOR_MESSAGES, code) ? TUTOR_MESSAGES[code] : errorText(code);
}
