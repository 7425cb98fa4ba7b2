// The match stages' clock: a time that ticks while a stage shows, and the ring that counts a
// stage's seconds down.

import { useEffect, useState } from "react";
import s from "./duel.module.css";

export function useNow(every: number, on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    const t = setInterval(() => setNow(Date.now()), every);
    return () => clearInterval(t);
  }, [every, on]);
  return now;
}

export function Ring({ fraction, text, urgent, label, sub }: { fraction: number; text: string; urgent: boolean; label: string; sub?: string }) {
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
