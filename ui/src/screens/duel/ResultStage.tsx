// The end of a match: victory, defeat or draw, the final points, the rank after it (a star won
// or lost, a promotion) and the way to a rematch.

import { useRef } from "react";
import { useLandingFocus } from "../../components/focus";
import type { DuelState } from "./engine";
import { TierCrest, TierStars, tierName, type DuelRank } from "./ranks";
import { seeded } from "./sentences";
import s from "./duel.module.css";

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

export function ResultStage({ state, rank, onRematch, onDone }: { state: DuelState; rank: DuelRank; onRematch: () => void; onDone: () => void }) {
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
  // The question stage that had the focus is gone: it goes to the first way on.
  const next = useRef<HTMLButtonElement>(null);
  useLandingFocus(() => next.current, []);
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
        <button ref={next} type="button" className="btn" onClick={onRematch}>{state.ranked ? "Rematch" : "Ranked match"}</button>
        <button type="button" className="btn-ghost" onClick={onDone}>Done</button>
      </div>
    </div>
  );
}
