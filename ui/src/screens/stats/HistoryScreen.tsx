// "/review/history": finished sessions newest first, fifty at a time, and "/quiz/session/:id":
// one past session's answers as they were shown.

import { useState } from "react";
import { useParams } from "react-router";
import { durationText, modeLabel } from "../../components/format";
import { Link, NotFoundError } from "../../components/nav";
import { isSessionId } from "../common/ids";
import { PageSkeleton } from "../../components/skeleton";
import { readRoute, useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import s from "./stats.module.css";

export interface SessionSummary {
  id: string;
  mode: string;
  subject: string | null;
  topic: string | null;
  startedAt: number;
  scoreCorrect: number;
  scoreTotal: number;
  pointsEarned: number;
  pointsPossible: number;
  durationMs: number | null;
  starred: boolean;
  passed: boolean;
}

interface HistoryReply {
  exam: { name: string } | null;
  page?: { sessions: SessionSummary[]; next: number | null; outline: { topics: { topic: string | null; count: number }[]; retryCount: number } | null } | null;
  selected?: SessionSummary | null;
}

const modes = ["", "practice", "random", "mock", "guided"];

function SessionLine({ session }: { session: SessionSummary }) {
  const percent = session.pointsPossible > 0 ? Math.round((session.pointsEarned * 100) / session.pointsPossible) : 0;
  return (
    <Link href={`/quiz/session/${session.id}`} className={s.itemButton} data-testid="history-session">
      <strong>{modeLabel(session.mode)}</strong> · {new Date(session.startedAt).toLocaleString()} · {session.scoreCorrect}/{session.scoreTotal} ({percent}%)
      {session.passed ? " · passed" : ""}
      {session.starred ? " ★" : ""}
      <div className={s.muted}>{[session.subject, session.topic].filter(Boolean).join(" · ") || "All subjects"}</div>
    </Link>
  );
}

export function HistoryScreen() {
  const [mode, setMode] = useState("");
  const [starred, setStarred] = useState(false);
  const body = { ...(mode ? { mode } : {}), ...(starred ? { starred: true } : {}) };
  const read = useRoute<HistoryReply>("local/history", body);
  const [more, setMore] = useState<{ key: string; sessions: SessionSummary[]; next: number | null; beforeId: string | null } | null>(null);
  if (read.isPending) return <PageSkeleton page="history" />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Session history" />;
  const page = read.data.page;
  const key = JSON.stringify(body);
  const extra = more && more.key === key ? more : null;
  const sessions = [...(page?.sessions ?? []), ...(extra?.sessions ?? [])];
  const next = extra ? extra.next : page?.next ?? null;
  const last = sessions[sessions.length - 1];
  const loadMore = async () => {
    if (next === null || !last) return;
    const reply = await readRoute<HistoryReply>("local/history", { ...body, before: next, beforeId: last.id });
    setMore({ key, sessions: [...(extra?.sessions ?? []), ...(reply.page?.sessions ?? [])], next: reply.page?.next ?? null, beforeId: null });
  };
  return (
    <div className="page" data-skel-page="history" data-testid="history-screen">
      <div className="kicker">Review</div>
      <h1 className="serif page-title">Session history</h1>
      <div className={s.row}>
        <label>
          Mode{" "}
          <select value={mode} onChange={(e) => setMode(e.target.value)}>
            {modes.map((m) => (
              <option key={m} value={m}>
                {m ? modeLabel(m) : "All"}
              </option>
            ))}
          </select>
        </label>
        <label>
          <input type="checkbox" checked={starred} onChange={(e) => setStarred(e.target.checked)} /> Starred only
        </label>
        <Link href="/review/mistakes" className="btn">Mistakes</Link>
        <Link href="/review/bookmarks" className="btn">Bookmarks</Link>
      </div>
      {!read.data.exam && <p className={s.muted}>No exam on this computer yet.</p>}
      <div className={s.split}>
        <ul className={`card ${s.list}`}>
          {sessions.length === 0 && <li className={s.muted}>No finished sessions yet.</li>}
          {sessions.map((x) => (
            <li key={x.id}>
              <SessionLine session={x} />
            </li>
          ))}
          {next !== null && (
            <li>
              <button type="button" className="btn" onClick={() => void loadMore()}>
                Show older sessions
              </button>
            </li>
          )}
        </ul>
        {page?.outline && (
          <section className={`card ${s.section}`}>
            <h2>Newest session by topic</h2>
            <ul className={s.list}>
              {page.outline.topics.map((t, i) => (
                <li key={i}>
                  {t.topic ?? "Removed questions"}: {t.count}
                </li>
              ))}
            </ul>
            <p className={s.muted}>{page.outline.retryCount} question(s) to retry</p>
          </section>
        )}
      </div>
    </div>
  );
}

interface SessionAnswer {
  index: number;
  questionId: string;
  stem: string;
  explanation: string;
  options: { id: string; text: string; isCorrect: boolean }[];
  picks: string[] | null;
  isCorrect: boolean | null;
  topic: string | null;
  keyHidden: boolean;
}

export function SessionReviewScreen() {
  const { id } = useParams();
  const valid = isSessionId(id);
  const read = useRoute<{ session: SessionSummary; answers: SessionAnswer[] }>("local/session", { id }, { enabled: valid });
  if (!valid) throw new NotFoundError();
  if (read.isPending) return <PageSkeleton page="session" />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="The session" back={{ href: "/review/history", label: "Back to history" }} />;
  const { session, answers } = read.data;
  return (
    <div className="page" data-skel-page="session" data-testid="session-screen">
      <div className="kicker">Review</div>
      <h1 className="serif page-title">
        {modeLabel(session.mode)} · {session.scoreCorrect}/{session.scoreTotal}
      </h1>
      <p className={s.muted}>
        {new Date(session.startedAt).toLocaleString()}
        {session.durationMs ? ` · ${durationText(session.durationMs)}` : ""}
      </p>
      <Link href="/review/history" className="btn">Back to history</Link>
      {answers.map((a) => (
        <section key={`${a.index}-${a.questionId}`} className={`card ${s.section}`} data-testid="session-answer">
          <h2>
            {a.index + 1}. {a.isCorrect === true ? "Correct" : a.isCorrect === false ? "Wrong" : "Not answered"}
            {a.topic ? ` · ${a.topic}` : ""}
          </h2>
          <p>{a.stem}</p>
          {a.options.map((o) => (
            <div key={o.id} className={`${s.option} ${o.isCorrect ? s.correct : ""} ${a.picks?.includes(o.id) ? s.picked : ""}`}>
              {o.text}
            </div>
          ))}
          {a.keyHidden ? <p className={s.muted}>The answer key stays hidden for unanswered questions.</p> : a.explanation && <p className={s.muted}>{a.explanation}</p>}
        </section>
      ))}
    </div>
  );
}
