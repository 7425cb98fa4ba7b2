// The client side of the first sync: one `first_sync` call shared by every caller while it runs,
// its cancel, and the screen's state rules (pure, tested without a shell).

import { grouped } from "../../components/format";
import { inShell, invoke } from "../../frame/bridge";
import { previewFirstSync, type FirstRunProgress } from "../../frame/preview";

export type { FirstRunProgress };

export interface FirstSyncReply {
  result: "ok" | "gate" | "offline" | "paused" | "error";
  pendingPictures: number;
  suggestedExam: string | null;
}

export type FirstRunState =
  | { kind: "data" }
  | { kind: "pictures"; done: number; total: number }
  | { kind: "exam"; code: string }
  | { kind: "exam_failed"; code: string; offline: boolean }
  | { kind: "offline" }
  | { kind: "paused" }
  | { kind: "error" };

const FAILED: FirstSyncReply = { result: "error", pendingPictures: 0, suggestedExam: null };

let pending: Promise<FirstSyncReply> | null = null;

/** Invokes `first_sync`; callers while one runs share it. A failed call reads as "error". */
export function runFirstSync(): Promise<FirstSyncReply> {
  if (pending) return pending;
  const call = (inShell() ? invoke<FirstSyncReply>("first_sync") : (previewFirstSync() as Promise<FirstSyncReply>)).catch(
    () => FAILED,
  );
  pending = call.finally(() => {
    pending = null;
  });
  return pending;
}

export function cancelFirstSync(): void {
  if (inShell()) void invoke("first_sync_cancel").catch(() => {});
}

/** Pictures progress moves the data and pictures pages only, and only with a total. */
export function withProgress(state: FirstRunState, p: FirstRunProgress): FirstRunState {
  if (state.kind !== "data" && state.kind !== "pictures") return state;
  if (p.phase !== "pictures" || !(p.total > 0)) return state;
  return { kind: "pictures", done: p.done, total: p.total };
}

/** The page a failed first sync shows. */
export function stateOfResult(result: FirstSyncReply["result"]): FirstRunState {
  if (result === "offline") return { kind: "offline" };
  if (result === "paused") return { kind: "paused" };
  return { kind: "error" };
}

export const count = (n: number) => grouped(Math.max(0, Math.round(n)));
