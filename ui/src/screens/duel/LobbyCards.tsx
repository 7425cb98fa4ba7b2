// The duel lobby's cards: the learner's rank and the ways to start a match with the rules
// (`Hub`), the search for an opponent, the code to share with a friend and the dialog to join by
// code.

import { useEffect, useState } from "react";
import { Dialog } from "../../components/dialogs";
import { Link } from "../../components/nav";
import { useToast } from "../../components/toast";
import type { DuelRules, DuelState } from "./engine";
import { TierCrest, TierStars, tierName, type DuelRank } from "./ranks";
import { plural } from "../../components/format";
import { cleanCode } from "./sentences";
import s from "./duel.module.css";

export function Hub({ rank, rules, onRanked, onFriend, onJoin }: { rank: DuelRank; rules: DuelRules; onRanked: () => void; onFriend: () => void; onJoin: () => void }) {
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

export function Searching({ state, onCancel }: { state: DuelState; onCancel: () => void }) {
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

export function Share({ code, onCancel }: { code: string | null; onCancel: () => void }) {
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

export function JoinDialog({ onClose, onJoin }: { onClose: () => void; onJoin: (code: string) => void }) {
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
            if (e.key !== "Enter" || !ready) return;
            // Handled here: the key goes no further (in WebKit its keypress would press whatever
            // takes the focus once the dialog has closed, such as the search's "Cancel").
            e.preventDefault();
            onJoin(code);
          }}
        />
      </label>
    </Dialog>
  );
}
