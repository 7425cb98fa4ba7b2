// "/review/history": the ledger of finished sessions, filtered through the address, grouped by
// day, with the selected session's record, its star and a retry of what it missed.
// "/review": a redirect to the history or to a review list.
// "/quiz/session/:id" (`SessionReviewScreen`, in SessionReview.tsx) is loaded with them.

import { useEffect, useState } from "react";
import { Navigate } from "react-router";
import { Icon } from "../../components/Icon";
import { Link, NotFoundError, useNav, useQueryParams } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useToast } from "../../components/toast";
import { callRoute, useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import { two } from "../../components/format";
import { dayGroup, historyEmpty, historyFilters, historyHref, sessionTime, type HistoryFilters, type SessionSummary } from "./logic";
import { SessionCard } from "./SessionCard";
import { SessionRecord, type Outline } from "./SessionRecord";
import s from "./history.module.css";

export { SessionReviewScreen } from "./SessionReview";

interface HistoryReply {
  exam: { id: string; name: string } | null;
  page?: { sessions: SessionSummary[]; next: number | null; outline: Outline | null } | null;
  selected?: SessionSummary | null;
}

/** The clock reading once the screen has mounted (times are local and computed on the client). */
function useMounted(): Date | null {
  const [now, setNow] = useState<Date | null>(null);
  useEffect(() => setNow(new Date()), []);
  return now;
}

export function ReviewRedirect() {
  const params = useQueryParams();
  const tab = params.get("tab");
  const keep = (names: string[]) => {
    const q = new URLSearchParams();
    for (const n of names) {
      const v = params.get(n);
      if (v !== null) q.set(n, v);
    }
    const text = q.toString();
    return text ? `?${text}` : "";
  };
  const to = tab === "bookmarks" || tab === "mistakes" ? `/review/${tab}${keep(["subject", "q"])}` : `/review/history${keep(["id"])}`;
  return <Navigate to={to} replace />;
}

export function HistoryScreen() {
  const f = historyFilters(useQueryParams());
  const body: Record<string, unknown> = { starred: f.starred, before: f.before };
  if (f.mode) body.mode = f.mode;
  if (f.beforeId) body.beforeId = f.beforeId;
  if (f.id) body.id = f.id;
  const read = useRoute<HistoryReply>("local/history", body, { keepPrevious: true });
  if (read.isPending) return <PageSkeleton page="history" />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Session history" />;
  if (!read.data.exam) throw new NotFoundError();
  return <Ledger reply={read.data} f={f} updatedAt={read.dataUpdatedAt} />;
}

function Ledger({ reply, f, updatedAt }: { reply: HistoryReply; f: HistoryFilters; updatedAt: number }) {
  const now = useMounted();
  const exam = reply.exam!;
  const sessions = reply.page?.sessions ?? [];
  const next = reply.page?.next ?? null;
  const selected = reply.selected ?? null;
  const outline = reply.page?.outline && selected && reply.page.outline.id === selected.id ? reply.page.outline : null;
  const { starred, star } = useSessionStars(updatedAt);
  const last = sessions[sessions.length - 1];

  return (
    <div className={`page ${s.page}`} data-skel-page="history">
      <Link href="/study" className="crumb">
        <Icon name="back" size={15} /> Study
      </Link>
      <div className="kicker">THE LEDGER</div>
      <h1 className="serif page-title">Session history</h1>
      <FilterBar f={f} />
      <div className={s.layout}>
        <div className={s.list}>
          <SessionGroups sessions={sessions} f={f} now={now} selectedId={selected?.id ?? null} starred={starred} />
          {next !== null && last && (
            <Link href={historyHref({ mode: f.mode, starred: f.starred, before: next, beforeId: last.id })} className={`btn-ghost ${s.older}`}>
              Older sessions
            </Link>
          )}
        </div>
        <aside className={s.pane} aria-label="Session record">
          {selected ? (
            <SessionRecord key={selected.id} x={selected} examId={exam.id} outline={outline} now={now} starred={starred(selected)} onStar={() => void star(selected)} />
          ) : (
            <div className={s.nothing}>
              <span className="kicker">NO SESSION PICKED</span>
              <p className={s.emptyLine}>Finish a drill and it lands here, with its score and every answer.</p>
            </div>
          )}
        </aside>
      </div>
    </div>
  );
}

/** The star of a session flips at once; a failed call puts it back. Fresh data replace the local flips. */
function useSessionStars(updatedAt: number) {
  const [stars, setStars] = useState<Record<string, boolean>>({});
  useEffect(() => setStars({}), [updatedAt]);
  const starred = (x: SessionSummary) => stars[x.id] ?? x.starred === true;
  const toast = useToast();
  const nav = useNav();
  const star = async (x: SessionSummary) => {
    const on = !starred(x);
    setStars((m) => ({ ...m, [x.id]: on }));
    const r = await callRoute("/api/vexa/session-star", { id: x.id, on });
    if (!r.ok) {
      setStars((m) => ({ ...m, [x.id]: !on }));
      toast.failed(r.error);
      return;
    }
    nav.refresh();
  };
  return { starred, star };
}

/** The mode segments and the starred toggle, each a link to the filtered address. */
function FilterBar({ f }: { f: HistoryFilters }) {
  return (
    <nav className={s.filters} aria-label="Filters">
      <div className={f.starred ? `${s.segments} ${s.dimmed}` : s.segments}>
        {(["", "practice", "random", "mock", "guided"] as const).map((m) => {
          const on = !f.starred && (f.mode ?? "") === m;
          return (
            <Link key={m} href={historyHref({ mode: m || null })} className={on ? `${s.segment} ${s.segmentOn}` : s.segment} aria-current={on ? "page" : undefined}>
              {m ? m.toUpperCase() : "ALL"}
            </Link>
          );
        })}
      </div>
      <Link
        href={f.starred ? "/review/history" : historyHref({ starred: true })}
        className={f.starred ? `${s.starToggle} ${s.starOn}` : s.starToggle}
        aria-label={f.starred ? "Show all sessions" : "Show starred sessions"}
        title={f.starred ? "Show all sessions" : "Show starred sessions"}
      >
        <Icon name="star" size={18} />
      </Link>
    </nav>
  );
}

/** The sessions grouped by day, or what the filter has when it has none. */
function SessionGroups({ sessions, f, now, selectedId, starred }: { sessions: SessionSummary[]; f: HistoryFilters; now: Date | null; selectedId: string | null; starred: (x: SessionSummary) => boolean }) {
  if (sessions.length === 0) {
    const empty = historyEmpty(f);
    return (
      <div className={`card ${s.empty}`}>
        <span className="kicker">{empty.kicker}</span>
        <p className={s.emptyLine}>{empty.line}</p>
        {!f.mode && !f.starred && (
          <Link href="/study" className="btn">
            Start a drill
          </Link>
        )}
      </div>
    );
  }
  const groups: { label: string; items: SessionSummary[] }[] = [];
  for (const x of sessions) {
    const label = now ? dayGroup(sessionTime(x), now) : "";
    const g = groups[groups.length - 1];
    if (g && g.label === label) g.items.push(x);
    else groups.push({ label, items: [x] });
  }
  return groups.map((g, gi) => (
    <section key={`${g.label}-${gi}`} className={s.group} aria-label={g.label || "Sessions"}>
      <h2 className={s.groupHead}>
        <span>{g.label.toUpperCase()}</span>
        <span className={s.groupRule} aria-hidden="true" />
        <span className={s.groupCount}>{two(g.items.length)}</span>
      </h2>
      <ul className={s.cards}>
        {g.items.map((x) => (
          <li key={x.id}>
            <SessionCard x={x} f={f} now={now} current={selectedId === x.id} starred={starred(x)} />
          </li>
        ))}
      </ul>
    </section>
  ));
}
