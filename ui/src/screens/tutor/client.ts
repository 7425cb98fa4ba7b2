// The page's client of the AI tutor: one streamed turn with cancellation, attachment uploads, the
// tutor routes and the sentences for their error codes. The tutor screens use nothing else.

import { Channel, inShell, invoke } from "../../frame/bridge";
import { callRoute, navigation, signInPath, type CallResult } from "../../frame/route";

export interface Usage {
  balance: number | null;
  contextTokens: number;
  maxContextTokens: number;
  full: boolean;
}

export interface TurnHandlers {
  onConversation?(id: string): void;
  onDelta?(text: string): void;
  onTool?(tool: string, status: string): void;
  onProgress?(message: string): void;
  onUsage?(usage: Usage): void;
  onHop?(): void;
  onError?(code: string): void;
}

export type TurnResult = { ok: true } | { ok: false; error: string; status: number };

interface StreamMessage {
  event?: unknown;
  data?: unknown;
}

const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** Hands one stream message to its handler by event name; other events are ignored. */
export function dispatchTurnEvent(message: StreamMessage, h: TurnHandlers): void {
  const data = (message?.data && typeof message.data === "object" ? message.data : {}) as Record<string, unknown>;
  switch (message?.event) {
    case "conversation":
      if (typeof data.id === "string") h.onConversation?.(data.id);
      return;
    case "delta":
      if (typeof data.t === "string") h.onDelta?.(data.t);
      return;
    case "tool":
      h.onTool?.(str(data.tool), str(data.status));
      return;
    case "progress":
      h.onProgress?.(str(data.message));
      return;
    case "usage":
      h.onUsage?.({
        balance: typeof data.balance === "number" && Number.isFinite(data.balance) ? data.balance : null,
        contextTokens: num(data.contextTokens),
        maxContextTokens: num(data.maxContextTokens),
        full: data.full === true,
      });
      return;
    case "hop":
      h.onHop?.();
      return;
    case "error":
      h.onError?.(str(data.code, "failed"));
      return;
  }
}

/** The most a turn's body may take as compact JSON text (UTF-8 bytes): the native side refuses more. */
export const TURN_BODY_LIMIT = 65_536;

/** Whether a turn body fits the native limit, measured as the text the bridge sends. */
export function turnBodyFits(body: object): boolean {
  return new TextEncoder().encode(JSON.stringify(body)).length <= TURN_BODY_LIMIT;
}

export const MESSAGE_TOO_LONG = "That message is too long to send. Shorten it or split it into two messages.";

/** Runs one turn; never rejects. An aborted turn answers {ok: true} whatever the command said. */
export async function runTutorTurn(body: object, handlers: TurnHandlers, signal?: AbortSignal): Promise<TurnResult> {
  if (!inShell()) return { ok: false, error: "unavailable", status: 0 };
  const channel = new Channel<StreamMessage>((m) => {
    if (!signal?.aborted) dispatchTurnEvent(m, handlers);
  });
  const onAbort = () => void invoke("tutor_cancel").catch(() => {});
  signal?.addEventListener("abort", onAbort, { once: true });
  let result: TurnResult;
  try {
    const reply = await invoke<{ ok?: boolean; error?: string; status?: number }>("tutor_turn", { body, events: channel });
    result = reply?.ok === true ? { ok: true } : { ok: false, error: str(reply?.error, "failed"), status: num(reply?.status) };
  } catch {
    result = { ok: false, error: "failed", status: 0 };
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
  if (signal?.aborted) return { ok: true };
  if (!result.ok && result.error === "signed_out") navigation.load(signInPath(navigation.currentPath()));
  return result;
}

export type UploadResult = { ok: true; id: string; balance: number | null } | { ok: false; error: string };

/** The file name as the header carries it: its first 120 characters, URI-component encoded. */
export function attachmentNameHeader(name: string): string {
  return encodeURIComponent(Array.from(name).slice(0, 120).join(""));
}

export async function uploadTutorAttachment(kind: "image" | "pdf", fileName: string, mimeType: string, file: Blob): Promise<UploadResult> {
  if (!inShell()) return { ok: false, error: "unavailable" };
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const reply = await invoke<{ status?: number; body?: Record<string, unknown> }>("tutor_attachment", bytes, {
      headers: { "x-kind": kind, "x-name": attachmentNameHeader(fileName), "x-type": mimeType },
    });
    const status = num(reply?.status);
    const body = reply?.body ?? {};
    if (status >= 200 && status <= 299 && typeof body.id === "string") {
      return { ok: true, id: body.id, balance: typeof body.balance === "number" ? body.balance : null };
    }
    return { ok: false, error: str(body.error, "failed") };
  } catch {
    return { ok: false, error: "failed" };
  }
}

export type TutorRouteName = "ask" | "thread" | "op" | "quiz" | "diagram";

export function tutorRoute<T = unknown>(name: TutorRouteName, body: object): Promise<CallResult<T>> {
  return callRoute<T>(`/api/vexa/tutor/${name}`, body);
}

// The sentences live with what the other screens share: the quiz's "Ask Velune" shows them too.
export { tutorErrorText } from "../common/tutor-errors";

const TOOL_LABELS: Record<string, string> = {
  web_search: "Searching the web",
  web_fetch: "Reading page",
  search_sources: "Searching references",
  read_more: "Reading the reference",
  list_documents: "Checking available references",
  python_calculator: "Calculating",
  generate_test: "Writing your test",
  generate_flashcards: "Writing your cards",
};

export function toolLabel(tool: string): string {
  return Object.hasOwn(TOOL_LABELS, tool) ? TOOL_LABELS[tool] : `Using ${tool}`;
}

// One request per distinct diagram code for the life of the page.
const diagrams = new Map<string, Promise<string | null>>();

export function diagramImage(code: string): Promise<string | null> {
  let p = diagrams.get(code);
  if (!p) {
    p = tutorRoute<{ src?: unknown }>("diagram", { code }).then((r) =>
      r.ok && typeof r.data.src === "string" && r.data.src.startsWith("data:image/png;base64,") ? r.data.src : null,
    );
    diagrams.set(code, p);
  }
  return p;
}

export const MAX_ATTACHMENT_BYTES = 10_485_760;

const IMAGE_TYPES = ["image/jpeg", "image/png", "image/webp", "image/heic"];
const IMAGE_EXTENSIONS: Record<string, string> = { jpg: "image/jpeg", jpeg: "image/jpeg", png: "image/png", webp: "image/webp", heic: "image/heic" };

/** The MIME type a chosen file is sent with, or null when the kind does not take it. */
export function attachmentType(kind: "image" | "pdf", name: string, browserType: string): string | null {
  const ext = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1).toLowerCase() : "";
  if (kind === "pdf") return browserType === "application/pdf" || ext === "pdf" ? "application/pdf" : null;
  if (IMAGE_TYPES.includes(browserType)) return browserType;
  return Object.hasOwn(IMAGE_EXTENSIONS, ext) ? IMAGE_EXTENSIONS[ext] : null;
}
