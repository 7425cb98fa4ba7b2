// The worker that parses long rich texts off the page's thread (richtext-jobs.ts): it says when it
// runs, then answers each text with its tree, or with a failure (the text then shows as written).

import { parseRichText } from "./richtext-parse";

const scope = self as unknown as { postMessage(message: unknown): void; onmessage: ((event: { data: { id: number; text: string; inline: boolean } }) => void) | null };

scope.onmessage = ({ data: { id, text, inline } }) => {
  try {
    scope.postMessage({ id, parsed: parseRichText(text, inline) });
  } catch {
    scope.postMessage({ id, failed: true });
  }
};
scope.postMessage({ ready: true });
