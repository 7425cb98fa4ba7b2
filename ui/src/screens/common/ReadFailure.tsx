// What a screen shows when its read ended without data: the not-found page for status 404, an
// honest "not in this app yet" card when the route does not exist in this build (501
// "unavailable"), otherwise the error card with "Try again".

import { LoadError } from "../../components/LoadError";
import { Link, NotFoundError } from "../../components/nav";
import type { RouteError } from "../../frame/route";
import s from "./common.module.css";

export interface ReadFailureProps {
  error: RouteError | null | undefined;
  onRetry: () => void;
  /** What the screen shows, for the unavailable card ("The study overview"). */
  what: string;
  /** A way out from the unavailable card. */
  back?: { href: string; label: string };
}

export function isUnavailable(error: { code?: string; status?: number } | null | undefined): boolean {
  return !!error && (error.code === "unavailable" || error.status === 501);
}

export function ReadFailure({ error, onRetry, what, back }: ReadFailureProps) {
  if (error?.status === 404) throw new NotFoundError();
  if (isUnavailable(error)) return <Unavailable what={what} onRetry={onRetry} back={back} />;
  return <LoadError onRetry={onRetry} />;
}

export function Unavailable({ what, onRetry, back }: { what: string; onRetry?: () => void; back?: { href: string; label: string } }) {
  return (
    <div className={`page ${s.unavailable}`}>
      <div className={`card ${s.unavailableCard}`} role="alert" data-state="unavailable">
        <div className="kicker">NOT IN THIS VERSION YET</div>
        <h1 className={`serif ${s.unavailableTitle}`}>{what} isn’t available in the desktop app yet.</h1>
        <p className={s.unavailableText}>
          Everything else keeps working, and nothing of your progress is lost. It appears here once this computer’s app can build it.
        </p>
        <div className={s.actions}>
          {onRetry && (
            <button type="button" className="btn" onClick={onRetry}>
              Try again
            </button>
          )}
          {back && (
            <Link href={back.href} className="btn-ghost">
              {back.label}
            </Link>
          )}
        </div>
      </div>
    </div>
  );
}
