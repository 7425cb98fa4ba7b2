// A finished session in the ledger: mode, time, verdict of a mock, star, title, score bar and
// figures. The selected card scrolls itself into view.

import { useEffect, useRef } from "react";
import { Icon } from "../../components/Icon";
import { Link } from "../../components/nav";
import { historyHref, modeTag, scoreText, sessionDuration, sessionPercent, sessionTime, sessionTimeText, sessionTitle, sessionTone, type HistoryFilters, type SessionSummary } from "./logic";
import s from "./history.module.css";

/** The score as a bar in the session's tone, with the passing line of a mock exam. */
export function Bar({ x, thick }: { x: SessionSummary; thick?: boolean }) {
  const p = sessionPercent(x);
  const tone = sessionTone(x);
  return (
    <span className={thick ? `${s.bar} ${s.barThick}` : s.bar} aria-hidden="true">
      <span className={`${s.fill} ${s[`tone_${tone}`]}`} style={{ width: `${Math.min(100, p)}%` }} />
      {x.mode === "mock" && <span className={s.marker} style={{ left: `${Math.min(100, Math.max(0, x.passingPercent))}%` }} />}
    </span>
  );
}

export function SessionCard({ x, f, now, current, starred }: { x: SessionSummary; f: HistoryFilters; now: Date | null; current: boolean; starred: boolean }) {
  const ref = useRef<HTMLAnchorElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!current || !el) return;
    const r = el.getBoundingClientRect();
    if (r.top < 0 || r.bottom > window.innerHeight) el.scrollIntoView({ block: "nearest" });
  }, [current]);
  const { title, subtitle } = sessionTitle(x);
  const p = sessionPercent(x);
  const duration = sessionDuration(x.durationMs);
  return (
    <Link
      ref={ref}
      href={historyHref({ mode: f.mode, starred: f.starred, before: f.before, beforeId: f.beforeId, id: x.id })}
      preventScrollReset
      className={current ? `${s.card} ${s.cardOn}` : s.card}
      aria-current={current ? "true" : undefined}
      data-mode={x.mode}
    >
      <span className={s.cardTop}>
        <span className={`tag ${s.modeTag}`}>{modeTag(x.mode)}</span>
        <span className={s.time}>{now ? sessionTimeText(sessionTime(x), now) : ""}</span>
        {x.mode === "mock" && <span className={`${s.verdict} ${x.passed ? s.pass : s.fail}`}>{x.passed ? "PASS" : "FAIL"}</span>}
        {starred && (
          <span className={s.starMark} title="Starred">
            <Icon name="star" size={14} fill />
            <span className="sr-only">Starred</span>
          </span>
        )}
      </span>
      <span className={`serif ${s.cardTitle}`}>{title}</span>
      {subtitle && <span className={s.cardSub}>{subtitle}</span>}
      <Bar x={x} />
      <span className={s.foot}>
        {`${scoreText(x)}   ·   ${p}%`}
        {duration ? `   ·   ${duration}` : ""}
      </span>
    </Link>
  );
}
