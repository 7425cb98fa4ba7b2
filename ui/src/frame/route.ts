// The client of the route command `app_call`: screen reads (paths "local/...") and mutations
// (paths "/api/vexa/..."), with the error conventions every screen relies on.

import { keepPreviousData, useQuery, type UseQueryResult } from "@tanstack/react-query";
import { inShell, invoke } from "./bridge";
import { previewData, previewSlow } from "./preview";
import { queryClient } from "./query";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface RouteReply {
  status: number;
  body: unknown;
}

/** A failed screen read: the message is the route's error code. */
export class RouteError extends Error {
  readonly code: string;
  readonly status: number;
  constructor(code: string, status: number) {
    super(code);
    this.name = "RouteError";
    this.code = code;
    this.status = status;
  }
}

export type CallResult<T = unknown> =
  | { ok: true; data: T }
  | { ok: false; error: string; status: number; reason?: string };

const isSuccess = (status: number) => status >= 200 && status <= 299;

function errorCode(body: unknown): string {
  const e = body && typeof body === "object" ? (body as { error?: unknown }).error : undefined;
  return typeof e === "string" ? e : "failed";
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Reads a route and answers its body; throws `RouteError` on a failed status. */
export async function readRoute<T = unknown>(path: string, body: object = {}): Promise<T> {
  if (!inShell()) {
    if (previewSlow()) await sleep(1500);
    const answer = await previewData(path, body);
    if (answer === undefined) throw new RouteError("unavailable", 501);
    return answer as T;
  }
  const reply = await invoke<RouteReply>("app_call", { path, body });
  if (isSuccess(reply.status)) return reply.body as T;
  throw new RouteError(errorCode(reply.body), reply.status);
}

/** Where a full page load goes when the account turns out to be signed out. */
export function signInPath(currentPath: string): string {
  return `/sign-in?next=${encodeURIComponent(currentPath)}`;
}

/** Replaced in unit tests; a real full page load everywhere else. */
export const navigation = {
  currentPath: () => window.location.pathname,
  load: (href: string) => window.location.assign(href),
};

/** Applies a mutation; never rejects: failures are values. */
export async function callRoute<T = unknown>(path: string, body?: object | null): Promise<CallResult<T>> {
  if (!inShell()) return { ok: false, error: "unavailable", status: 0 };
  let reply: RouteReply;
  try {
    reply = await invoke<RouteReply>("app_call", { path, body: body ?? {} });
  } catch {
    return { ok: false, error: "failed", status: 0 };
  }
  const data = (reply?.body ?? {}) as T;
  const status = typeof reply?.status === "number" ? reply.status : 0;
  if (isSuccess(status)) return { ok: true, data };
  const error = errorCode(data);
  if (error === "signed_out") navigation.load(signInPath(navigation.currentPath()));
  const reason = (data as { reason?: unknown }).reason;
  return typeof reason === "string" ? { ok: false, error, status, reason } : { ok: false, error, status };
}

const MESSAGES: Record<string, string> = {
  offline: "You're offline. Check your connection and try again.",
  sync_paused: "Cloud sync is under maintenance. Try again in a few minutes.",
  busy: "Still saving your last change. Try again in a moment.",
  rate_limited: "That's a lot at once. Wait a moment and try again.",
  quota_exceeded: "Your Cloud sync storage is full.",
  reauth_required: "For your safety, sign in again to do that.",
  unavailable: "That isn't available in the desktop app yet.",
  rejected: "That report couldn't be accepted. Check it and try again.",
};

/** The learner-facing message for a mutation error code. */
export function errorText(code: string | null | undefined): string {
  return (code && Object.hasOwn(MESSAGES, code) && MESSAGES[code]) || "Couldn't save that. Please try again.";
}

/** Codes after which a screen shows nothing: the window is already on its way elsewhere. */
export function isSilentError(code: string): boolean {
  return code === "signed_out" || code === "reload";
}

export interface UseRouteOptions {
  enabled?: boolean;
  keepPrevious?: boolean;
  /**
   * Every visit of the screen starts this read ahead of it (`prefetchRoute`): a failure met by
   * that read stands, rather than being read again the moment the screen mounts.
   */
  readAhead?: boolean;
}

export function routeKey(path: string, body: object = {}) {
  return ["local", path, body] as const;
}

/** Starts a screen read ahead of the screen that shows it (the read and the screen's code then
 * load side by side); the screen's `useRoute` of the same path and body takes it over. */
export function prefetchRoute(path: string, body: object = {}): void {
  void queryClient.prefetchQuery({ queryKey: routeKey(path, body), queryFn: () => readRoute(path, body), retry: false });
}

/** A screen read through the one query cache: key ["local", path, body], no retries. */
export function useRoute<T = unknown>(
  path: string,
  body: object = {},
  options: UseRouteOptions = {},
): UseQueryResult<T, RouteError> {
  return useQuery<T, RouteError>({
    queryKey: routeKey(path, body),
    queryFn: () => readRoute<T>(path, body),
    retry: false,
    retryOnMount: !options.readAhead,
    enabled: options.enabled !== false,
    placeholderData: options.keepPrevious ? keepPreviousData : undefined,
  });
}
