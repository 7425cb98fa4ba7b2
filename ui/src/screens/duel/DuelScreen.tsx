// "/study/duel": the duel lobby of the active exam (the learner's rank, the ways to start a
// match, the rules) and, once a match forms, the full-window stages that draw the engine's state:
// accepting, answering, reveals and the result. This file lays out the lobby; its cards and the
// stages are beside it.

import { useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from "react";
import { useInertOutside, useLandingFocus } from "../../components/focus";
import { Link } from "../../components/nav";
import { LoadError } from "../../components/LoadError";
import { PageSkeleton } from "../../components/skeleton";
import { RouteError, useRoute } from "../../frame/route";
import { NotFoundPage } from "../../components/NotFoundPage";
import { AcceptStage } from "./AcceptStage";
import { DuelEngine, type DuelRules, type DuelState } from "./engine";
import { Hub, JoinDialog, Searching, Share } from "./LobbyCards";
import { QuestionStage } from "./QuestionStage";
import { ResultStage } from "./ResultStage";
import type { DuelRank } from "./ranks";
import { duelErrorText, seeded } from "./sentences";
import { duelTransport } from "./transport";
import s from "./duel.module.css";

interface DuelReply {
  exam: { id: string; shortName: string };
  data: { enabled?: boolean; rules?: Partial<DuelRules>; rank?: DuelRank };
}

const DEFAULT_RULES: DuelRules = {
  questionCount: 10, perQuestionMs: 20_000, basePoints: 100, speedPoints: 50, confirmMs: 15_000,
  countdownMs: 3_000, revealMs: 2_500, pointsMs: 2_000, broadcastGraceMs: 8_000,
};

export function OfflinePage({ title }: { title: string }) {
  return (
    <div className="page">
      <h1 className="serif page-title">{title}</h1>
      <p className="lede">Duels need a connection. Connect to the internet, then try again.</p>
      <Link className="btn" href="/study">Back to Study</Link>
    </div>
  );
}

export function DuelScreen() {
  const read = useRoute<DuelReply>("local/duel");
  if (read.isPending) return <PageSkeleton page="duel" />;
  if (read.error) {
    const code = read.error instanceof RouteError ? read.error.code : "failed";
    if (code === "not_found") return <NotFoundPage notFound />;
    if (code === "offline") return <OfflinePage title="Duel" />;
    return <LoadError onRetry={() => void read.refetch()} />;
  }
  const rules = { ...DEFAULT_RULES, ...(read.data.data.rules ?? {}) };
  return <Lobby key={read.data.exam.id} reply={read.data} rules={rules} />;
}

const MOTES = (() => {
  const r = seeded(41);
  return Array.from({ length: 16 }, () => ({ size: 1.5 + 2.5 * r(), left: 8 + 84 * r(), duration: 9 + 9 * r(), delay: -18 * r() }));
})();

function Lobby({ reply, rules }: { reply: DuelReply; rules: DuelRules }) {
  const { engine, state, rank } = useLobbyEngine(reply, rules);
  const [joining, setJoining] = useState(false);
  const short = reply.exam.shortName;
  const enabled = reply.data.enabled !== false;
  // A card that replaces another (the search its hub, the failure the search, the hub a finished
  // match) takes the focus with it: the focus goes to the new card's first control.
  const card = useRef<HTMLDivElement>(null);
  useLandingFocus(() => card.current?.querySelector<HTMLElement>("button:not([disabled]), a[href]"), [state.phase]);
  return (
    <div className={`page ${s.lobby}`}>
      {/* What the stage covers. */}
      <div>
        <div className={s.motes} aria-hidden="true">
          {MOTES.map((m, i) => (
            <span key={i} style={{ width: m.size, height: m.size, left: `${m.left}%`, animationDuration: `${m.duration}s`, animationDelay: `${m.delay}s` }} />
          ))}
        </div>
        <Link className="crumb" href="/study">Study</Link>
        <div className="kicker">COMPETE</div>
        <h1 className="serif page-title">Duel</h1>
        <p className={s.examLine}>
          {short.toUpperCase()}
          {typeof rank.seasonOrdinal === "number" ? ` \u00b7 SEASON ${rank.seasonOrdinal}` : ""}
        </p>
        {(state.phase === "hub" || state.phase === "searching") && state.notice && (
          <p className={s.notice} role="status">{state.notice}</p>
        )}
        <div ref={card}>
          <LobbyCard enabled={enabled} state={state} engine={engine} rank={rank} rules={rules} onJoin={() => setJoining(true)} />
        </div>
        {joining && (
          <JoinDialog
            onClose={() => setJoining(false)}
            onJoin={(code) => {
              setJoining(false);
              engine.join(code);
            }}
          />
        )}
      </div>
      <MatchStage state={state} engine={engine} rank={rank} rules={rules} short={short} />
    </div>
  );
}

interface CardProps {
  enabled: boolean;
  state: DuelState;
  engine: DuelEngine;
  rank: DuelRank;
  rules: DuelRules;
  onJoin: () => void;
}

/** What the lobby shows of the engine's state outside a match: the hub, the search, the code to
 *  share, or the failure to start. */
function LobbyCard({ enabled, state, engine, rank, rules, onJoin }: CardProps) {
  if (!enabled) {
    return (
      <section className={s.card}>
        <h2 className="serif">Duels are resting</h2>
        <p>Duels are temporarily unavailable. Check back soon.</p>
      </section>
    );
  }
  if (state.phase === "admitting" || state.phase === "searching") return <Searching state={state} onCancel={() => engine.leave(null)} />;
  if (state.phase === "share") return <Share code={state.code} onCancel={() => engine.leave(null)} />;
  if (state.phase === "error") {
    return (
      <section className={s.card} role="alert">
        <h2 className="serif">Couldn't start the duel</h2>
        <p>{duelErrorText(state.error)}</p>
        <div className={s.row}>
          <button type="button" className="btn" onClick={engine.retry}>Try again</button>
          <button type="button" className="btn-ghost" onClick={() => engine.leave(null)}>Back</button>
        </div>
      </section>
    );
  }
  return <Hub rank={rank} rules={rules} onRanked={engine.startRanked} onFriend={engine.startFriend} onJoin={onJoin} />;
}

/** The full-window stages of a match: accepting, answering with the reveals, the result. */
export function MatchStage({ state, engine, rank, rules, short }: { state: DuelState; engine: DuelEngine; rank: DuelRank; rules: DuelRules; short: string }) {
  const stage = useRef<HTMLDivElement>(null);
  const shown = state.phase === "confirming" || state.phase === "active" || state.phase === "finished";
  // The stage covers the whole window: the lobby and the app's frame under it are out of reach.
  useInertOutside(stage, shown);
  if (!shown) return null;
  return (
    <div ref={stage} className={s.stage} role="region" aria-label="Duel">
      {state.phase === "confirming" && <AcceptStage state={state} rules={rules} rank={rank} onConfirm={engine.confirm} />}
      {state.phase === "active" && <QuestionStage state={state} engine={engine} short={short} />}
      {state.phase === "finished" && <ResultStage state={state} rank={rank} onRematch={engine.rematch} onDone={() => engine.leave(null)} />}
    </div>
  );
}

/** The match engine of this lobby and its state: disposed with the lobby, told when the window
 *  shows again, the rank updated from a finished match; leaving the window mid-match asks first. */
function useLobbyEngine(reply: DuelReply, rules: DuelRules) {
  const [made, remake] = useReducer((n: number) => n + 1, 0);
  const engine = useMemo(() => new DuelEngine(duelTransport, reply.exam.id, rules), [reply.exam.id, rules.questionCount, made]); // eslint-disable-line react-hooks/exhaustive-deps
  const state = useSyncExternalStore(engine.subscribe, engine.getState);
  const [rank, setRank] = useState<DuelRank>(reply.data.rank ?? {});
  useEffect(() => {
    // An engine let go by an unmount that React undid (its development mode rehearses one on
    // mounting) is dead: the lobby that stays takes a new one.
    if (engine.disposed) return remake();
    return () => engine.dispose();
  }, [engine]);
  useEffect(() => {
    const r = state.result?.rank;
    if (state.phase === "finished" && r) setRank((old) => ({ ...old, tier: r.tierAfter, stars: r.starsAfter }));
  }, [state.phase, state.result]);
  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState === "visible") engine.resumed();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => document.removeEventListener("visibilitychange", onVisible);
  }, [engine]);
  const inMatch = state.phase === "confirming" || state.phase === "active";
  useEffect(() => {
    if (!inMatch) return;
    const ask = (e: BeforeUnloadEvent) => e.preventDefault();
    window.addEventListener("beforeunload", ask);
    return () => window.removeEventListener("beforeunload", ask);
  }, [inMatch]);
  return { engine, state, rank };
}
