// Preview mode: outside the shell the UI runs on built-in sample data so that every screen can
// be looked at in an ordinary browser. Switches are query parameters of the page address; some
// are kept for the browser session.
//
// The sample data are a chunk of their own, loaded the first time a preview read needs them, so
// the window program never loads them. A production build (`vite build`) has none: the import
// below is left out of it, and there every screen read outside the shell answers "unavailable".
// The dev server and the preview build (`vite build --mode preview`) keep them.

import { readStore, removeStore, writeStore } from "./storage";

type Samples = typeof import("./preview-data");

let samples: Promise<Samples | null> | null = null;

function loadSamples(): Promise<Samples | null> {
  samples ??= import.meta.env.MODE === "production" ? Promise.resolve(null) : import("./preview-data");
  return samples;
}

const KEY_FIRST = "vexa.preview.first";
const KEY_ANN = "vexa.preview.ann";
const KEY_SLOW = "vexa.preview.slow";

function params(): URLSearchParams {
  try {
    return new URLSearchParams(window.location.search);
  } catch {
    return new URLSearchParams();
  }
}

/** Applies the session-kept switches of the current address; called on every read. */
function applySessionSwitches(p: URLSearchParams): void {
  const first = p.get("first");
  if (first === "1" || first === "fail") writeStore("session", KEY_FIRST, first);
  if (p.has("ann")) writeStore("session", KEY_ANN, "1");
  const slow = p.get("slow");
  if (slow === "1") writeStore("session", KEY_SLOW, "1");
  else if (slow === "0") removeStore("session", KEY_SLOW);
}

export function previewFirstFlag(): "1" | "fail" | null {
  applySessionSwitches(params());
  const v = readStore("session", KEY_FIRST);
  return v === "1" || v === "fail" ? v : null;
}

export function previewSlow(): boolean {
  applySessionSwitches(params());
  return readStore("session", KEY_SLOW) === "1";
}

function previewAnnouncements(): boolean {
  applySessionSwitches(params());
  return readStore("session", KEY_ANN) === "1";
}

/** The answer of a screen read in preview, or undefined when the path has no sample. */
export async function previewData(path: string, body: object = {}): Promise<unknown> {
  const p = params();
  applySessionSwitches(p);
  switch (path) {
    case "local/first-run":
      return { done: previewFirstFlag() === null };
    case "local/first-run-done":
      removeStore("session", KEY_FIRST);
      return { ok: true };
    case "local/active-exam":
      return { ok: true };
  }
  const sample = await loadSamples();
  if (!sample) return undefined;
  const empty = p.get("empty") === "1";
  const b = body as Record<string, unknown>;
  const now = new Date();
  switch (path) {
    case "local/announcements":
      return previewAnnouncements() ? sample.announcements(now) : undefined;
    case "local/library":
      return sample.library(now);
    case "local/study":
      return sample.study(now, { empty, remote: p.has("remote"), random: b.random === true });
    case "local/home":
      return sample.home(now, empty);
    case "local/analytics":
      return sample.analytics(now, empty);
    case "local/settings":
      return { settings: { dailyGoal: 20, theme: "system", textScale: 1, targetExamDate: sample.isoDay(now, 74) } };
    case "local/bayanihan":
      return sample.bayanihan(now);
    case "local/bayanihan/listing":
      return sample.bayanihanListing(now, typeof b.id === "string" ? b.id : null);
    case "local/duel":
      return sample.duel(now);
    case "local/duel/ladder":
      return sample.ladder();
    case "local/credits":
      return sample.credits(now);
    case "local/quiz":
      return sample.quiz(now, typeof b.id === "string" ? b.id : "preview-quiz");
    case "local/tutor":
      return sample.tutor(now, empty);
    case "local/tutor/conversation":
      return sample.conversation(now, typeof b.id === "string" ? b.id : sample.FIRST_CONVERSATION);
    default:
      return undefined;
  }
}

export type PreviewAccessState =
  | "signed_out"
  | "signing_in"
  | "paired"
  | "phone_required"
  | "update_required"
  | "paused"
  | "offline"
  | "error";

/** The account status of preview mode: "?access=" picks the state (default "paired"). */
export function previewAccount() {
  const state = params().get("access") || "paired";
  const access: Record<string, unknown> = { state };
  if (state === "signed_out") access.reason = null;
  if (state === "update_required") access.min_version = "1.0.0";
  if (state === "error") access.code = "preview";
  const user =
    state === "signed_out"
      ? null
      : { id: "preview", email: "reviewer@example.com", name: "Reviewer", provider: "google" };
  return { user, access };
}

export interface FirstRunProgress {
  phase: string;
  done: number;
  total: number;
}

const progressListeners = new Set<(p: FirstRunProgress) => void>();

/** Subscribes to the preview first sync's progress; returns the unsubscribe function. */
export function onPreviewProgress(callback: (p: FirstRunProgress) => void): () => void {
  progressListeners.add(callback);
  return () => progressListeners.delete(callback);
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Stands in for `first_sync` outside the shell. */
export async function previewFirstSync() {
  await wait(1500);
  if (previewFirstFlag() === "fail") return { result: "offline", pendingPictures: 0, suggestedExam: null };
  for (let done = 0; done <= 840; done += 120) {
    for (const cb of [...progressListeners]) cb({ phase: "pictures", done, total: 840 });
    await wait(350);
  }
  const sample = await loadSamples();
  return { result: "ok", pendingPictures: 0, suggestedExam: sample ? sample.EXAMS[0].code : null };
}
