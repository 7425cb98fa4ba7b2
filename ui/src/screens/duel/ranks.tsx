// The ranks of the Scholar's Path: tier names, crests and stars, shared by the lobby, the match
// result and the ladder.

import s from "./duel.module.css";

/** The learner's place on the ladder of the active exam, as "local/duel" reads it. */
export interface DuelRank {
  tier?: number;
  stars?: number;
  rank?: number | null;
  seasonOrdinal?: number | null;
  seasonEndsAt?: string | null;
}

export const TIER_NAMES = ["Apprentice", "Adept", "Expert", "Master", "Grandmaster", "Luminary"];
const GLYPHS = ["I", "II", "III", "IV", "V", "\u221e"];
const TOP = 5;

/** The tier rounded down and clamped to 0..5; anything not a number is 0. */
export function tierIndex(tier: unknown): number {
  if (typeof tier !== "number" || !Number.isFinite(tier)) return 0;
  return Math.min(TOP, Math.max(0, Math.floor(tier)));
}

export const tierName = (tier: unknown) => TIER_NAMES[tierIndex(tier)];

function crestPath(t: number): string {
  switch (t) {
    case 1: // pennant
      return "M20 8h60v64l-30 20-30-20z";
    case 2: // hexagon
      return "M50 6l38 22v44L50 94 12 72V28z";
    case 5: // disc
      return "M50 6a44 44 0 1 0 0.01 0z";
    default: // shield
      return "M50 6l38 12v30c0 24-18 38-38 46C30 86 12 72 12 48V18z";
  }
}

export function TierCrest({ tier, size = 48, float = false, label = false }: { tier: unknown; size?: number; float?: boolean; label?: boolean }) {
  const t = tierIndex(tier);
  return (
    <svg
      className={`${s.crest} ${s[`tier${t}`]} ${float ? s.floating : ""}`}
      width={size}
      height={size}
      viewBox="0 0 100 100"
      role={label ? "img" : undefined}
      aria-label={label ? `${TIER_NAMES[t]} crest` : undefined}
      aria-hidden={label ? undefined : true}
    >
      <path d={crestPath(t)} />
      <text x="50" y="58" textAnchor="middle">{GLYPHS[t]}</text>
    </svg>
  );
}

export function TierStars({ tier, stars, size = 14, pop = false, drain = false, muted = false }: {
  tier: unknown; stars: unknown; size?: number; pop?: boolean; drain?: boolean; muted?: boolean;
}) {
  const n = typeof stars === "number" && Number.isFinite(stars) ? Math.max(0, Math.floor(stars)) : 0;
  if (tierIndex(tier) === TOP) {
    return (
      <span className={`${s.stars} ${muted ? s.muted : ""}`} style={{ fontSize: size }} role="img" aria-label={`${n} stars`}>
        {"\u2605"} {n}
      </span>
    );
  }
  const lit = Math.min(n, 5);
  return (
    <span className={`${s.stars} ${muted ? s.muted : ""}`} style={{ fontSize: size }} role="img" aria-label={`${lit} of 5 stars`}>
      {Array.from({ length: 5 }, (_, i) => {
        const animated = (pop && i === lit - 1) || (drain && i === lit);
        const cls = [i < lit ? s.lit : s.dim, animated && pop ? s.pop : "", animated && drain ? s.drain : ""].join(" ");
        return (
          <span key={i} className={cls} aria-hidden="true">
            {"\u2605"}
          </span>
        );
      })}
    </span>
  );
}
