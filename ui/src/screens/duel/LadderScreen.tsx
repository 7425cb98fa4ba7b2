// "/study/duel/ladder" ("Top Duelists"): the season's ranked ladder of the active exam: the
// reigning champion, the tiers of the Scholar's Path with the learner's place, the ranked list
// and the learner's own row when they are outside it.

import { plural } from "../../components/format";
import { Link } from "../../components/nav";
import { LoadError } from "../../components/LoadError";
import { PageSkeleton } from "../../components/skeleton";
import { RouteError, useRoute } from "../../frame/route";
import { NotFoundPage } from "../../components/NotFoundPage";
import { OfflinePage } from "./DuelScreen";
import { TIER_NAMES, TierCrest, TierStars, tierIndex, tierName } from "./ranks";
import { seasonLeft } from "./sentences";
import s from "./duel.module.css";

export interface LadderEntry {
  rank: number;
  name: string;
  tier: number;
  stars: number;
  wins: number;
  losses: number;
  me: boolean;
}

interface LadderReply {
  exam: { id: string; shortName: string };
  data: {
    entries?: LadderEntry[];
    me?: { tier?: number; stars?: number; rank?: number | null; seasonOrdinal?: number | null; seasonEndsAt?: string | null };
  };
}

/** round(100 × wins / games) %, or nothing before any game. */
export function winRate(wins: number, losses: number): string | null {
  const games = wins + losses;
  return games > 0 ? `${Math.round((100 * wins) / games)}%` : null;
}

export function LadderScreen() {
  const read = useRoute<LadderReply>("local/duel/ladder");
  if (read.isPending) return <PageSkeleton page="ladder" />;
  if (read.error) {
    const code = read.error instanceof RouteError ? read.error.code : "failed";
    if (code === "not_found") return <NotFoundPage notFound />;
    if (code === "offline") return <OfflinePage title="Top Duelists" />;
    return <LoadError onRetry={() => void read.refetch()} />;
  }
  const { exam, data } = read.data;
  const entries = data.entries ?? [];
  const me = data.me ?? {};
  const left = seasonLeft(me.seasonEndsAt, Date.now());
  const champion = entries[0];
  const myTier = tierIndex(me.tier);
  const listed = entries.some((e) => e.me);
  return (
    <div className="page">
      <Link className="crumb" href="/study/duel">Duel</Link>
      <div className={s.ladderHead}>
        <div>
          <div className="kicker">GLOBAL LADDER · {typeof me.seasonOrdinal === "number" ? `SEASON ${me.seasonOrdinal}` : "THIS SEASON"}</div>
          <h1 className="serif page-title">Top Duelists</h1>
        </div>
        <div className={s.seasonLeft}>
          {left ? (
            <>
              <strong>{left}</strong>
              <div className={s.small}>SEASON ENDS</div>
            </>
          ) : (
            <strong>{exam.shortName.toUpperCase()}</strong>
          )}
        </div>
      </div>
      {champion && (
        <section className={s.champion} aria-label="Reigning champion">
          <span className={s.bigRank}>1</span>
          <TierCrest tier={champion.tier} size={64} />
          <div>
            <div className={s.small}>{"\u25c6"} REIGNING CHAMPION</div>
            <div className="serif">{champion.name} {champion.me && <span className={s.you}>YOU</span>}</div>
            <div className={s.small}>{tierName(champion.tier)}</div>
          </div>
          <div className={s.figure}><div className={s.small}>STARS</div><TierStars tier={champion.tier} stars={champion.stars} /></div>
          {winRate(champion.wins, champion.losses) && (
            <div className={s.figure}><div className={s.small}>WIN RATE</div><strong>{winRate(champion.wins, champion.losses)}</strong></div>
          )}
          <div className={s.figure}><div className={s.small}>RECORD</div><strong>{champion.wins}{"\u2013"}{champion.losses}</strong></div>
        </section>
      )}
      <section className={s.card}>
        <h2 className="serif">Scholar's Path</h2>
        <p>Win a ranked duel for a star, lose one for losing one. Five stars move you up a tier, and you never fall below a tier you've earned.</p>
        <ol className={s.path}>
          {TIER_NAMES.map((name, t) => (
            <li key={name} className={t > myTier ? s.ahead : ""}>
              <TierCrest tier={t} size={36} />
              <span>{name}</span>
              <span className={s.small}>{t === myTier ? "YOU ARE HERE" : t === 5 ? "UNLIMITED \u2605" : "5 \u2605"}</span>
            </li>
          ))}
        </ol>
      </section>
      <section className={s.card} aria-label="Ladder">
        <div className={s.ladderTitle}>
          <span className="kicker">LADDER</span>
          <span className={s.small}>{plural(entries.length, "DUELIST", "DUELISTS")}</span>
        </div>
        {entries.length === 0 && <p>Nobody has played a ranked duel this season yet. Be the first.</p>}
        <ul className={s.ladder}>
          {entries.slice(1).map((e) => (
            <LadderRow key={`${e.rank}-${e.name}`} entry={e} />
          ))}
        </ul>
        {!listed && (typeof me.rank === "number" ? (
          <>
            <div className={s.gap} aria-hidden="true">{"\u00b7 \u00b7 \u00b7"}</div>
            <ul className={s.ladder}>
              <LadderRow entry={{ rank: me.rank, name: "You", tier: me.tier ?? 0, stars: me.stars ?? 0, wins: 0, losses: 0, me: true }} own />
            </ul>
          </>
        ) : (
          <p className={s.small}>Play a ranked duel to join the ladder.</p>
        ))}
      </section>
      <p className={s.small}>Ranked by tier, then stars. The ladder resets each season.</p>
      <Link className="btn" href="/study/duel">Play a ranked duel</Link>
    </div>
  );
}

function LadderRow({ entry, own = false }: { entry: LadderEntry; own?: boolean }) {
  return (
    <li className={entry.me ? s.mine : ""}>
      <span className={s.rankCell}>#{entry.rank}</span>
      <TierCrest tier={entry.tier} size={28} />
      <span className={s.nameCell}>
        {entry.name} {entry.me && <span className={s.you}>YOU</span>}
        <span className={s.small}>{own ? tierName(entry.tier) : `${tierName(entry.tier)} \u00b7 ${entry.wins}W ${entry.losses}L`}</span>
      </span>
      <TierStars tier={entry.tier} stars={entry.stars} size={12} />
    </li>
  );
}
