// "/study/duel": the duel lobby of the active exam (the learner's rank, the ways to start a
// match, the rules) and, once a match forms, the full-window stages that draw the engine's state:
// accepting, answering, reveals and the result.

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { Link } from "../../components/nav";
import { ConfirmDialog, Dialog, Spinner } from "../../components/dialogs";
import { LoadError } from "../../components/LoadError";
import { PageSkeleton } from "../../components/skeleton";
import { OptionButton, QuestionImages, SelectHint, type OptionState } from "../../components/question";
import { RichText } from "../../components/richtext";
import { optionLabel, plural } from "../../components/format";
import { useToast } from "../../components/toast";
import { RouteError, useRoute } from "../../frame/route";
import { NotFoundPage } from "../../components/NotFoundPage";
import { DuelEngine, type DuelRules, type DuelState } from "./engine";
import { TierCrest, TierStars, tierName } from "./ranks";
import { cleanCode, duelErrorText, seeded } from "./sentences";
import { duelTransport } from "./transport";
import s from "./duel.module.css";

interface DuelRank {
  tier?: number;
  stars?: number;
  rank?: number | null;
  seasonOrdinal?: number | null;
  seasonEndsAt?: string | null;
}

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

function useNow(every: number, on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    const t = setInterval(() => setNow(Date.now()), every);
    return () => clearInterval(t);
  }, [every, on]);
  return now;
}

const MOTES = (() => {
  const r = seeded(41);
  return Array.from({ length: 16 }, () => ({ size: 1.5 + 2.5 * r(), left: 8 + 84 * r(), duration: 9 + 9 * r(), delay: -18 * r() }));
})();

function Lobby({ reply, rules }: { reply: DuelReply; rules: DuelRules }) {
  const engine = useMemo(() => new DuelEngine(duelTransport, reply.exam.id, rules), [reply.exam.id, rules.questionCount]); // eslint-disable-line react-hooks/exhaustive-deps
  const state = useSyncExternalStore(engine.subscribe, engine.getState);
  const [rank, setRank] = useState<DuelRank>(reply.data.rank ?? {});
  const [joining, setJoining] = useState(false);
  useEffect(() => () => engine.dispose(), [engine]);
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

  const short = reply.exam.shortName;
  const enabled = reply.data.enabled !== false;
  return (
    <div className={`page ${s.lobby}`}>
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
      {!enabled ? (
        <section className={s.card}>
          <h2 className="serif">Duels are resting</h2>
          <p>Duels are temporarily unavailable. Check back soon.</p>
        </section>
      ) : state.phase === "admitting" || state.phase === "searching" ? (
        <Searching state={state} onCancel={() => engine.leave(null)} />
      ) : state.phase === "share" ? (
        <Share code={state.code} onCancel={() => engine.leave(null)} />
      ) : state.phase === "error" ? (
        <section className={s.card} role="alert">
          <h2 className="serif">Couldn't start the duel</h2>
          <p>{duelErrorText(state.error)}</p>
          <div className={s.row}>
            <button type="button" className="btn" onClick={engine.retry}>Try again</button>
            <button type="button" className="btn-ghost" onClick={() => engine.leave(null)}>Back</button>
          </div>
        </section>
      ) : (
        <Hub rank={rank} rules={rules} onRanked={engine.startRanked} onFriend={engine.startFriend} onJoin={() => setJoining(true)} />
      )}
      {joining && (
        <JoinDialog
          onClose={() => setJoining(false)}
          onJoin={(code) => {
            setJoining(false);
            engine.join(code);
          }}
        />
      )}
      {(state.phase === "confirming" || state.phase === "active" || state.phase === "finished") && (
        <div className={s.stage} role="region" aria-label="Duel">
          {state.phase === "confirming" && <AcceptStage state={state} rules={rules} rank={rank} onConfirm={engine.confirm} />}
          {state.phase === "active" && <QuestionStage state={state} engine={engine} short={short} />}
          {state.phase === "finished" && <ResultStage state={state} rank={rank} onRematch={engine.rematch} onDone={() => engine.leave(null)} />}
        </div>
      )}
    </div>
  );
}

function Hub({ rank, rules, onRanked, onFriend, onJoin }: { rank: DuelRank; rules: DuelRules; onRanked: () => void; onFriend: () => void; onJoin: () => void }) {
  return (
    <>
      <section className={s.rankCard}>
        <TierCrest tier={rank.tier} size={120} float label />
        <div>
          <div className={s.tierName}>{tierName(rank.tier).toUpperCase()}</div>
          <TierStars tier={rank.tier} stars={rank.stars} size={18} />
          <div className={s.place}>{typeof rank.rank === "number" ? `#${rank.rank} ON THE LADDER` : "NOT RANKED YET THIS SEASON"}</div>
          <Link className={s.ladderLink} href="/study/duel/ladder">TOP DUELISTS</Link>
        </div>
      </section>
      <section className={s.card}>
        <div className="kicker">CHOOSE YOUR MATCH</div>
        <div className={s.choices}>
          <button type="button" className="btn" onClick={onRanked}>Ranked Match</button>
          <button type="button" className="btn-ghost" onClick={onFriend}>Challenge a Friend</button>
          <button type="button" className="btn-ghost" onClick={onJoin}>Join by Code</button>
        </div>
        <p className={s.small}>Ranked matches win or lose a star. Friend duels don't count toward your rank.</p>
      </section>
      <section className={s.rules} aria-label="Rules">
        <Rule label="QUESTIONS" value={String(rules.questionCount)} note="same set for both of you" />
        <Rule label="PER QUESTION" value={`${Math.round(rules.perQuestionMs / 1000)} s`} note="answers lock when time runs out" />
        <Rule label="POINTS" value={`${rules.basePoints} + ${rules.speedPoints}`} note={`for a correct answer, plus up to ${rules.speedPoints} for speed`} />
        <Rule label="SCHOLAR'S PATH" value="6 tiers" note="five stars each; you never drop below a tier you earned" />
      </section>
    </>
  );
}

function Rule({ label, value, note }: { label: string; value: string; note: string }) {
  return (
    <div className={s.rule}>
      <div className={s.ruleLabel}>{label}</div>
      <div className={s.ruleValue}>{value}</div>
      <div className={s.small}>{note}</div>
    </div>
  );
}

function Searching({ state, onCancel }: { state: DuelState; onCancel: () => void }) {
  const title = state.phase === "admitting" ? "Finding a duel\u2026" : state.ranked ? "Searching for an opponent\u2026" : "Joining the duel\u2026";
  return (
    <section className={s.card} aria-live="polite">
      <div className={s.radar} aria-hidden="true" />
      <h2 className="serif">{title}</h2>
      <p>{state.ranked ? "Matching you with a real examinee at your rank. Hang tight \u2014 worthy rivals are worth the wait." : "Setting up your friend's duel."}</p>
      {state.phase === "admitting" && state.ahead > 0 && <p className={s.small}>{plural(state.ahead, "player")} ahead of you</p>}
      <button type="button" className="btn-ghost" onClick={onCancel}>Cancel</button>
    </section>
  );
}

function Share({ code, onCancel }: { code: string | null; onCancel: () => void }) {
  const [copied, setCopied] = useState(false);
  const toast = useToast();
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1600);
    return () => clearTimeout(t);
  }, [copied]);
  const c = code ?? "";
  return (
    <section className={s.card}>
      <div className="kicker">CHALLENGE READY</div>
      <h2 className="serif">Send this code to a friend</h2>
      <div className={s.code}>
        <span className="sr-only">{`Challenge code ${c.split("").join(" ")}`}</span>
        <span aria-hidden="true" data-testid="challenge-code">{c}</span>
      </div>
      <button type="button" className="btn" onClick={() => {
        // "Copied!" only once the text is really on the clipboard.
        const done = navigator.clipboard ? navigator.clipboard.writeText(c) : Promise.reject(new Error("no clipboard"));
        done.then(() => setCopied(true), () => toast("Couldn't copy the code.", "bad"));
      }}>
        {copied ? "\u2713 Copied!" : "Copy code"}
      </button>
      <p className={s.small}>Waiting for your friend to join…</p>
      <button type="button" className="btn-ghost" onClick={onCancel}>Cancel</button>
    </section>
  );
}

function JoinDialog({ onClose, onJoin }: { onClose: () => void; onJoin: (code: string) => void }) {
  const [code, setCode] = useState("");
  const ready = code.length === 6;
  return (
    <Dialog
      title="Join a duel"
      lede="Enter the 6-character code your friend shared."
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn-ghost" onClick={onClose}>Cancel</button>
          <button type="button" className="btn" disabled={!ready} onClick={() => onJoin(code)}>Join</button>
        </>
      }
    >
      <label className="field">
        <span>Challenge code</span>
        <input
          className="input"
          placeholder="ABC123"
          value={code}
          autoFocus
          onChange={(e) => setCode(cleanCode(e.target.value))}
          onKeyDown={(e) => {
            if (e.key === "Enter" && ready) onJoin(code);
          }}
        />
      </label>
    </Dialog>
  );
}

function Banner({ name, initial, tier, stars, ready }: { name: string; initial: string; tier: unknown; stars: unknown; ready: boolean }) {
  return (
    <div className={s.banner}>
      <span className={s.avatar} aria-hidden="true">{initial}</span>
      <div className={s.bannerName}>{name}</div>
      <TierCrest tier={tier} size={36} />
      <TierStars tier={tier} stars={stars} size={12} />
      <span className={ready ? s.sealReady : s.seal}>{ready ? "\u2713 READY" : "NOT READY"}</span>
    </div>
  );
}

const opponentInitial = (name: string) => (name.trim() ? String.fromCodePoint(name.trim().codePointAt(0) as number).toUpperCase() : "K");

function AcceptStage({ state, rules, rank, onConfirm }: { state: DuelState; rules: DuelRules; rank: DuelRank; onConfirm: (accept: boolean) => void }) {
  const now = useNow(250, true);
  const remaining = state.confirmDeadline === null ? rules.confirmMs : Math.max(0, state.confirmDeadline - now);
  const seconds = Math.ceil(remaining / 1000);
  const fraction = remaining / Math.max(remaining, rules.confirmMs);
  const urgent = seconds <= 3 && !state.iConfirmed;
  return (
    <div className={s.accept}>
      <div className="kicker">{state.ranked ? "RANKED DUEL" : "FRIENDLY MATCH"}</div>
      <div className={s.versus}>
        <Banner name="You" initial="Y" tier={rank.tier} stars={rank.stars} ready={state.iConfirmed} />
        <span className={s.vs}>VS</span>
        <Banner name={state.opponent.name} initial={opponentInitial(state.opponent.name)} tier={state.opponent.tier} stars={state.opponent.stars} ready={state.oppConfirmed} />
      </div>
      <Ring fraction={fraction} text={String(seconds)} urgent={urgent} label={`${seconds} seconds to accept`} />
      <div className={s.small}>TO ACCEPT</div>
      {!state.iConfirmed ? (
        <div className={s.row}>
          <button type="button" className="btn-ghost" onClick={() => onConfirm(false)}>Decline</button>
          <button type="button" className="btn" onClick={() => onConfirm(true)}>Accept</button>
        </div>
      ) : (
        <p role="status">{state.oppConfirmed ? "\u2713 Both locked in \u2014 starting duel" : `Waiting for ${state.opponent.name} to lock in\u2026`}</p>
      )}
    </div>
  );
}

function Ring({ fraction, text, urgent, label, sub }: { fraction: number; text: string; urgent: boolean; label: string; sub?: string }) {
  const c = 2 * Math.PI * 44;
  return (
    <div className={`${s.ring} ${urgent ? s.urgent : ""}`} role="timer" aria-label={label}>
      <svg viewBox="0 0 100 100" width="110" height="110" aria-hidden="true">
        <circle cx="50" cy="50" r="44" className={s.ringTrack} />
        <circle cx="50" cy="50" r="44" className={s.ringFill} strokeDasharray={c} strokeDashoffset={c * (1 - Math.max(0, Math.min(1, fraction)))} />
      </svg>
      <span className={s.ringText}>{text}</span>
      {sub && <span className={s.ringSub}>{sub}</span>}
    </div>
  );
}

function optionState(state: DuelState, id: string, multi: boolean): OptionState {
  const picked = state.picks.includes(id);
  if (state.revealStage === "none" || !state.reveal) return picked ? "picked" : "idle";
  const correct = state.reveal.correctIds.includes(id);
  if (correct) return picked || !multi ? "correct" : "missed";
  return picked ? "wrong" : "dim";
}

function QuestionStage({ state, engine, short }: { state: DuelState; engine: DuelEngine; short: string }) {
  const now = useNow(200, true);
  const [forfeiting, setForfeiting] = useState(false);
  const q = state.question;
  const multi = q ? q.type !== "single" : false;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (forfeiting || e.ctrlKey || e.altKey || e.metaKey) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
      if (e.key >= "1" && e.key <= "9" && q) {
        const option = q.options[Number(e.key) - 1];
        if (option) engine.select(option.id);
      } else if (e.key === "Enter" && engine.canLockIn()) {
        e.preventDefault();
        void engine.lockIn();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [engine, q, forfeiting]);

  const before = state.startsAt !== null && now < state.startsAt && state.revealStage === "none";
  if (before) {
    const left = (state.startsAt as number) - now;
    return (
      <div className={s.countdown} aria-live="polite">
        <div className="kicker">QUESTION {state.index + 1} OF {state.total}</div>
        <div className="serif">Get ready</div>
        <div className={s.count}>{left <= 450 ? "Go!" : String(Math.min(3, Math.ceil(left / 1000)))}</div>
      </div>
    );
  }
  const running = state.revealStage === "none" && !state.answered;
  const leftMs = state.deadline === null ? 0 : Math.max(0, state.deadline - now);
  const span = state.deadline !== null && state.startsAt !== null ? state.deadline - state.startsAt : 1;
  const secs = running ? Math.ceil(leftMs / 1000) : 0;
  const opp = state.opponent.name;
  return (
    <div className={s.play}>
      <div className={s.bar}>
        <span>{state.ranked ? "Ranked duel" : "Friendly match"} · {short}</span>
        {state.connectionLost ? <span className={s.lost}>RECONNECTING</span> : <span className={s.live}>LIVE</span>}
      </div>
      {state.connectionLost && <p className={s.notice} role="status">Connection lost — reconnecting…</p>}
      <div className={s.scoreboard}>
        <div>
          <div className={s.small}>QUESTION {state.index + 1} / {state.total}</div>
          <div className={s.side}>YOU <strong data-testid="my-score">{state.myScore}</strong></div>
        </div>
        <Ring fraction={running ? leftMs / Math.max(1, span) : 0} text={running ? String(secs) : "0"} urgent={running && secs <= 5} label={`${secs} seconds left`} sub="SEC" />
        <div>
          <div className={s.side}>{opp.toUpperCase()} <strong data-testid="opp-score">{state.oppScore}</strong></div>
          {state.oppAnswered && <div className={s.small}>{opp} answered ✓</div>}
          <button type="button" className="btn-ghost" onClick={() => setForfeiting(true)}>Forfeit</button>
        </div>
      </div>
      {!q ? (
        <div className={s.loading}><Spinner /></div>
      ) : (
        <div className={s.question}>
          {q.subject && <div className="kicker">{q.subject.toUpperCase()}</div>}
          <RichText text={q.stem} />
          <QuestionImages urls={q.stemImages} label="Question" />
          {multi && <SelectHint type={q.type} selectCount={q.selectCount} keys={q.options.length} picks={state.picks.length} />}
          <div className={s.options} role={multi ? "group" : "radiogroup"} aria-label="Answer options">
            {q.options.map((o, i) => {
              const limitReached = q.type === "select_n" && state.picks.length >= (q.selectCount ?? q.options.length) && !state.picks.includes(o.id);
              return (
                <OptionButton key={o.id} index={i} labelStyle={q.labelStyle} text={o.text} images={o.images}
                  state={optionState(state, o.id, multi)} multi={multi} checked={state.picks.includes(o.id)}
                  disabled={state.answered || limitReached} onClick={() => engine.select(o.id)} />
              );
            })}
          </div>
          {!state.answered ? (
            <button type="button" className="btn" disabled={!engine.canLockIn()} onClick={() => void engine.lockIn()}>
              {state.picks.length === 0 ? "Select an answer" : "Lock in answer"}
            </button>
          ) : state.revealStage === "none" ? (
            <p role="status">{state.picks.length > 0 ? `Answer locked \u2014 waiting for ${opp}\u2026` : `Time's up \u2014 waiting for ${opp}\u2026`}</p>
          ) : null}
        </div>
      )}
      {state.revealStage !== "none" && state.reveal && <RevealOverlay state={state} />}
      {forfeiting && (
        <ConfirmDialog
          title="Forfeit duel?"
          message={state.ranked ? "You\u2019ll lose the match and a star. Your opponent wins." : "You\u2019ll lose the match. Your opponent wins."}
          confirmLabel="Forfeit"
          danger
          onClose={() => setForfeiting(false)}
          onConfirm={() => {
            setForfeiting(false);
            void engine.forfeit();
          }}
        />
      )}
    </div>
  );
}

function RevealOverlay({ state }: { state: DuelState }) {
  const r = state.reveal!;
  const me = r.me;
  const q = state.question;
  if (state.revealStage === "answer") {
    const earned = me?.earned ?? 0;
    const possible = me?.possible ?? 0;
    const verdict = r.timedOut && earned === 0 ? ["Time\u2019s up", s.gold] : me?.isCorrect ? ["Correct", s.green]
      : earned > 0 && earned < possible ? ["Partial", s.gold] : ["Incorrect", s.red];
    const correct = q ? q.options.map((o, i) => ({ o, i })).filter(({ o }) => r.correctIds.includes(o.id)) : [];
    return (
      <div className={s.overlay} role="status" aria-live="assertive">
        <div className={`${s.verdict} ${verdict[1]}`}>{verdict[0]}</div>
        {possible > 1 && <div>{earned} of {possible} points</div>}
        <div className="kicker">{correct.length > 1 ? "CORRECT ANSWERS" : "CORRECT ANSWER"}</div>
        {correct.map(({ o, i }) => (
          <div key={o.id}>{optionLabel(q?.labelStyle, i)}. {o.text}</div>
        ))}
      </div>
    );
  }
  const rows = [
    { name: "YOU", side: me, total: state.myScore, mine: true },
    { name: state.opponent.name.toUpperCase(), side: r.opp, total: state.oppScore, mine: false },
  ].sort((a, b) => b.total - a.total || (a.mine ? -1 : 1));
  const tied = state.myScore === state.oppScore;
  return (
    <div className={s.overlay} role="status">
      <div className="kicker">SCORE</div>
      {rows.map((row, i) => (
        <div key={row.name} className={`${s.scoreRow} ${i === 0 && !tied ? s.leader : ""}`}>
          <span>{row.name}</span>
          {row.side && !row.side.isCorrect && row.side.earned > 0 && <span className={s.small}>PARTIAL</span>}
          <span>+{row.side?.delta ?? 0}</span>
          <strong>{row.total}</strong>
        </div>
      ))}
    </div>
  );
}

const CONFETTI = (() => {
  const r = seeded(7);
  const colours = ["var(--accent)", "var(--green)", "var(--gold)", "var(--red)", "var(--ink2)"];
  return Array.from({ length: 44 }, () => ({
    left: 100 * r(), colour: colours[Math.floor(r() * 5) % 5], w: 5 + 5 * r(), h: 8 + 8 * r(), delay: 0.8 * r(),
    duration: 2.2 + 1.2 * r(), rotate: -360 + 720 * r(), drift: -80 + 160 * r(),
  }));
})();

export function resultNote(state: DuelState): string | null {
  const res = state.result;
  if (!res) return null;
  if (!state.ranked) return "FRIENDLY MATCH \u00b7 UNRANKED";
  const r = res.rank;
  if (!r) return res.outcome === "draw" ? "NO CHANGE" : null;
  if (r.tierAfter > r.tierBefore) return `PROMOTED \u00b7 ${tierName(r.tierAfter).toUpperCase()}`;
  if (r.tierAfter === r.tierBefore && r.starsAfter > r.starsBefore) return "+1 STAR";
  if (r.tierAfter === r.tierBefore && r.starsAfter < r.starsBefore) return "\u22121 STAR";
  if (res.outcome === "opponent") return "TIER FLOOR HOLDS \u00b7 NO STAR LOST";
  return "NO CHANGE";
}

function ResultStage({ state, rank, onRematch, onDone }: { state: DuelState; rank: DuelRank; onRematch: () => void; onDone: () => void }) {
  const res = state.result!;
  const opp = state.opponent.name;
  const [title, tone, line] = res.outcome === "me"
    ? ["Victory", s.green, res.reason === "afk" ? `${opp} left the duel.` : res.reason === "forfeit" ? `${opp} forfeited.` : `You out-scored ${opp}.`]
    : res.outcome === "opponent"
      ? ["Defeat", s.red, res.reason === "forfeit" && res.iLeft ? "You forfeited." : `${opp} edged you out.`]
      : ["Draw", s.gold, "Dead even \u2014 no ground gained."];
  const r = res.rank;
  const tier = r ? r.tierAfter : rank.tier;
  const stars = r ? r.starsAfter : rank.stars;
  const pop = !!r && r.tierAfter === r.tierBefore && r.starsAfter > r.starsBefore;
  const drain = !!r && r.tierAfter === r.tierBefore && r.starsAfter < r.starsBefore;
  const note = resultNote(state);
  return (
    <div className={s.result}>
      {res.outcome === "me" && (
        <div className={s.confetti} aria-hidden="true">
          {CONFETTI.map((c, i) => (
            <span key={i} style={{ left: `${c.left}%`, background: c.colour, width: c.w, height: c.h, animationDelay: `${c.delay}s`,
              animationDuration: `${c.duration}s`, ["--rot" as string]: `${c.rotate}deg`, ["--drift" as string]: `${c.drift}px` }} />
          ))}
        </div>
      )}
      <div className="kicker">{state.ranked ? "RANKED DUEL \u00b7 FINAL" : "FRIENDLY MATCH \u00b7 FINAL"}</div>
      <h2 className={`serif ${s.outcome} ${tone}`}>{title}</h2>
      <p>{line}</p>
      <div className={s.points} data-testid="final-points">{res.myPoints} {"\u2013"} {res.oppPoints}</div>
      <TierCrest tier={tier} size={72} label />
      <TierStars tier={tier} stars={stars} size={18} pop={pop} drain={drain} />
      {note && <div className={s.small}>{note}</div>}
      <div className={s.row}>
        <button type="button" className="btn" onClick={onRematch}>{state.ranked ? "Rematch" : "Ranked match"}</button>
        <button type="button" className="btn-ghost" onClick={onDone}>Done</button>
      </div>
    </div>
  );
}
