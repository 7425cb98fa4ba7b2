// A dismissible notice at the top of a page. Tones other than "bad" leave by themselves after
// seven seconds of being seen (paused while hovered or focused).

import { useEffect, useRef, useState, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { Icon } from "./Icon";

export type NoticeTone = "bad" | "done" | "info";
export const NOTICE_STAY_MS = 7000;
const LEAVE_MS = 220;

export interface NoticeBannerProps {
  tone: NoticeTone;
  title: ReactNode;
  body?: ReactNode;
}

const ONE_SHOT_PARAMS = ["error", "ended", "signed_out"];

/** Drops the one-shot notice parameters from the address, without a history entry. */
function useStripNoticeParams() {
  const location = useLocation();
  const navigate = useNavigate();
  useEffect(() => {
    const params = new URLSearchParams(location.search);
    if (!ONE_SHOT_PARAMS.some((k) => params.has(k))) return;
    for (const k of ONE_SHOT_PARAMS) params.delete(k);
    const search = params.toString();
    void navigate({ pathname: location.pathname, search: search ? `?${search}` : "", hash: location.hash }, { replace: true, state: location.state });
    // Only when the banner mounts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

export function NoticeBanner({ tone, title, body }: NoticeBannerProps) {
  const [phase, setPhase] = useState<"shown" | "leaving" | "gone">("shown");
  const [paused, setPaused] = useState(false);
  const hover = useRef(false);
  const focus = useRef(false);
  const remaining = useRef(NOTICE_STAY_MS);

  useStripNoticeParams();

  const dismiss = () => setPhase((p) => (p === "shown" ? "leaving" : p));

  useEffect(() => {
    if (phase !== "leaving") return;
    const t = setTimeout(() => setPhase("gone"), LEAVE_MS);
    return () => clearTimeout(t);
  }, [phase]);

  useEffect(() => {
    if (tone === "bad" || phase !== "shown" || paused) return;
    const started = Date.now();
    const t = setTimeout(dismiss, remaining.current);
    return () => {
      clearTimeout(t);
      remaining.current = Math.max(0, remaining.current - (Date.now() - started));
    };
  }, [tone, phase, paused]);

  if (phase === "gone") return null;
  const sync = () => setPaused(hover.current || focus.current);
  const mark = tone === "bad" ? "!" : tone === "done" ? <Icon name="check" size={14} /> : "i";

  return (
    <div
      className={`notice notice-${tone}${phase === "leaving" ? " leaving" : ""}${paused ? " paused" : ""}`}
      role={tone === "bad" ? "alert" : "status"}
      style={{ ["--stay" as string]: `${NOTICE_STAY_MS}ms` }}
      onMouseEnter={() => { hover.current = true; sync(); }}
      onMouseLeave={() => { hover.current = false; sync(); }}
      onFocus={() => { focus.current = true; sync(); }}
      onBlur={() => { focus.current = false; sync(); }}
      onKeyDown={(e) => { if (e.key === "Escape") dismiss(); }}
    >
      <span className="notice-mark" aria-hidden="true">{mark}</span>
      <div className="notice-text">
        <strong>{title}</strong>
        {body != null && <span className="notice-body">{body}</span>}
      </div>
      <button type="button" className="icon-btn notice-close" aria-label="Dismiss" onClick={dismiss}>
        <Icon name="close" size={16} />
      </button>
      {tone !== "bad" && <span className="notice-time" aria-hidden="true" />}
    </div>
  );
}
