// How the duel engine reaches the native side: the match's actions and questions are routes, its
// live events a stream command named by a token of our own (so that it can be stopped).

import { Channel, inShell, invoke } from "../../frame/bridge";
import { callRoute, navigation, signInPath, type CallResult } from "../../frame/route";

export interface StreamHandlers {
  onSync(now: number, cursor: string): void;
  onEvent(event: Record<string, unknown>): void;
}

export interface StreamResult {
  ok: boolean;
  cursor: string | null;
  error?: string;
}

export interface DuelTransport {
  action(body: Record<string, unknown>): Promise<CallResult<Record<string, unknown>>>;
  question(matchId: string, index: number): Promise<CallResult<Record<string, unknown>>>;
  events(matchId: string, cursor: string | null, handlers: StreamHandlers, signal: AbortSignal): Promise<StreamResult>;
}

let tokenCounter = 0;

interface StreamMessage {
  event?: unknown;
  data?: unknown;
}

/** Folds one stream message into the cursor; answers the new cursor and whether it failed. */
export function applyStreamMessage(
  message: StreamMessage,
  cursor: string | null,
  handlers: StreamHandlers,
): { cursor: string | null; failed: boolean } {
  const data = message.data;
  if (!data || typeof data !== "object" || Array.isArray(data)) return { cursor, failed: false };
  const d = data as Record<string, unknown>;
  switch (message.event) {
    case "sync": {
      const c = typeof d.cursor === "string" ? d.cursor : null;
      const next = cursor ?? c;
      if (typeof d.now === "number" && c !== null) handlers.onSync(d.now, c);
      return { cursor: next, failed: false };
    }
    case "event": {
      const next = typeof d.at === "string" && (cursor === null || d.at > cursor) ? d.at : cursor;
      handlers.onEvent(d);
      return { cursor: next, failed: false };
    }
    case "done": {
      const next = typeof d.cursor === "string" && (cursor === null || d.cursor > cursor) ? d.cursor : cursor;
      return { cursor: next, failed: false };
    }
    case "error":
      return { cursor, failed: true };
    default:
      return { cursor, failed: false };
  }
}

export const duelTransport: DuelTransport = {
  action: (body) => callRoute<Record<string, unknown>>("/api/vexa/duel/action", body),
  question: (matchId, index) => callRoute<Record<string, unknown>>("/api/vexa/duel/question", { match_id: matchId, index }),
  async events(matchId, cursor, handlers, signal) {
    if (!inShell()) return { ok: false, cursor, error: "offline" };
    if (signal.aborted) return { ok: false, cursor, error: "aborted" };
    const token = `s${Date.now()}-${++tokenCounter}`;
    let current = cursor;
    let failed = false;
    const channel = new Channel<StreamMessage>((message) => {
      if (signal.aborted) return;
      const next = applyStreamMessage(message ?? {}, current, handlers);
      current = next.cursor;
      failed = failed || next.failed;
    });
    const onAbort = () => void invoke("duel_cancel", { token }).catch(() => {});
    signal.addEventListener("abort", onAbort, { once: true });
    const body: Record<string, unknown> = { token, match_id: matchId };
    if (cursor !== null) body.since = cursor;
    let end: { ok?: boolean; error?: string } | null = null;
    try {
      end = await invoke<{ ok?: boolean; error?: string }>("duel_events", { body, events: channel });
    } catch {
      end = { ok: false, error: "failed" };
    } finally {
      signal.removeEventListener("abort", onAbort);
    }
    if (signal.aborted) return { ok: false, cursor: current, error: "aborted" };
    if (!end?.ok) {
      const error = end?.error ?? "failed";
      if (error === "signed_out") navigation.load(signInPath(navigation.currentPath()));
      return { ok: false, cursor: current, error };
    }
    if (failed) return { ok: false, cursor: current, error: "failed" };
    return { ok: true, cursor: current };
  },
};
