// The match found: both players' banners, the seconds left to accept, and Accept or Decline.

import { useEffect, useRef } from "react";
import { useLandingFocus } from "../../components/focus";
import type { DuelRules, DuelState } from "./engine";
import { TierCrest, TierStars, type DuelRank } from "./ranks";
import { Ring, useNow } from "./StageClock";
import s from "./duel.module.css";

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

export function AcceptStage({ state, rules, rank, onConfirm }: { state: DuelState; rules: DuelRules; rank: DuelRank; onConfirm: (accept: boolean) => void }) {
  const now = useNow(250, true);
  const remaining = state.confirmDeadline === null ? rules.confirmMs : Math.max(0, state.confirmDeadline - now);
  const seconds = Math.ceil(remaining / 1000);
  const fraction = remaining / Math.max(remaining, rules.confirmMs);
  const urgent = seconds <= 3 && !state.iConfirmed;
  // The stage covers the lobby and the control that started the search: the focus goes to the
  // answer the learner now has to give.
  const accept = useRef<HTMLButtonElement>(null);
  useEffect(() => accept.current?.focus(), []);
  // Accepted, the buttons give way to the wait: the focus goes to what it says.
  const waiting = useRef<HTMLParagraphElement>(null);
  useLandingFocus(() => waiting.current, [state.iConfirmed]);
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
          <button ref={accept} type="button" className="btn" onClick={() => onConfirm(true)}>Accept</button>
        </div>
      ) : (
        <p ref={waiting} tabIndex={-1} role="status">{state.oppConfirmed ? "\u2713 Both locked in \u2014 starting duel" : `Waiting for ${state.opponent.name} to lock in\u2026`}</p>
      )}
    </div>
  );
}
