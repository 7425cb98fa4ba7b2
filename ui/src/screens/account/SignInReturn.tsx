// "/sign-in?next=<path>": where the window goes when a mutation finds the account signed out.
// The layout shows the account gate here as on any path; once the account is ready again this
// page sends the user back to `next`, but only to a path of this application.

import { Navigate, useSearchParams } from "react-router";

const MAX_NEXT = 2048;

/** `next` when it is a path inside the application ("/..." without a scheme, host, backslash or
 * control character, and not the sign-in page itself); Home otherwise. */
export function safeNextPath(next: string | null | undefined): string {
  if (typeof next !== "string" || next.length === 0 || next.length > MAX_NEXT) return "/";
  if (!next.startsWith("/") || next.startsWith("//")) return "/"; // "//host" would leave the app
  for (const ch of next) {
    const c = ch.codePointAt(0) ?? 0;
    if (ch === "\\" || c < 0x20 || c === 0x7f) return "/";
  }
  const path = next.split(/[?#]/)[0];
  if (path === "/sign-in" || path.startsWith("/sign-in/")) return "/";
  return next;
}

export function SignInReturn() {
  const [params] = useSearchParams();
  return <Navigate to={safeNextPath(params.get("next"))} replace />;
}
