// "/flashcards/review": grades the cards that are due in a deck, a folder or all decks. Space
// shows the answer (and flips back); with the answer shown, 1 to 4 grade it. The native
// scheduler decides when each card returns; the summary sets out what the sitting did.

import { useCallback, useEffect, useRef, useState } from "react";
import { useSearchParams } from "react-router";
import { two } from "../../components/format";
import { Link, NotFoundError } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { StatTile } from "../../components/StatTile";
import { useToast } from "../../components/toast";
import { callRoute, errorText, readRoute, useRoute } from "../../frame/route";
import { isItemId } from "../common/ids";
import { ReadFailure } from "../common/ReadFailure";
import { isMastered, libraryErrorText } from "../common/library";
import {
  DIRECTIONS, FlipCard, isPicture, normalDirection, oneLine, showBack, SittingFrame, useCardFocus, useSittingKeys, useSummaryFocus, type Direction,
  type SittingCard,
} from "./sitting";
import s from "./flashcards.module.css";

export interface ReviewReply {
  cards: SittingCard[];
  total: number;
  label: string;
  scope?: { kind: string; id?: string | null } | null;
  images: Record<string, string>;
  direction?: string | null;
}

/** What the grade route answers for a graded card (or its current state when it changed). */
export interface GradeResult {
  kind?: string;
  due?: number | null;
  returns?: string | null;
  state?: number | null;
  stability?: number | null;
}
interface GradeReply extends GradeResult {
  changed?: boolean;
  current?: GradeResult | null;
}

export interface Graded {
  card: SittingCard;
  rating: number;
  result: GradeResult;
}

export const RATINGS = [
  { rating: 1, label: "Again" },
  { rating: 2, label: "Hard" },
  { rating: 3, label: "Good" },
  { rating: 4, label: "Easy" },
] as const;

/** Cards shown in one sitting at most; a larger scope offers the next ones after the summary. */
const SITTING_MAX = 300;

/** The summary's figures: when the first card returns, cards newly mastered, counts per rating. */
export function ledger(graded: Graded[]) {
  let first: GradeResult | null = null;
  for (const g of graded) {
    if (typeof g.result.due === "number" && g.result.returns && (first === null || g.result.due < (first.due as number))) first = g.result;
  }
  const returns = first?.returns ? first.returns.charAt(0).toUpperCase() + first.returns.slice(1) : null;
  const mastered = graded.filter((g) => !isMastered(g.card.state, g.card.stability) && isMastered(g.result.state, g.result.stability)).length;
  const counts = RATINGS.map(({ rating }) => graded.filter((g) => g.rating === rating).length);
  return { returns, mastered, counts };
}

/** A duration as "3m 07s". */
export const sittingTime = (ms: number) => {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}m ${two(total % 60)}s`;
};

const timeZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || undefined;

export function ReviewRoute() {
  const [params] = useSearchParams();
  const deck = params.get("deck");
  const folder = params.get("folder");
  if ((deck !== null && !isItemId(deck)) || (folder !== null && !isItemId(folder))) throw new NotFoundError();
  const body = deck ? { deck } : folder ? { folder } : {};
  const exitHref = deck ? `/library?shelf=decks&sel=${deck}` : folder ? `/library?shelf=decks&folder=${folder}` : "/library?shelf=decks";
  const read = useRoute<ReviewReply>("local/flashcards/review", body);
  const toast = useToast();
  // The first reply is kept for the sitting: a refetch after a sync never changes a running one.
  const [kept, setKept] = useState<{ reply: ReviewReply; n: number } | null>(null);
  const [loadingNext, setLoadingNext] = useState(false);
  useEffect(() => {
    if (read.data && !kept) setKept({ reply: read.data, n: 0 });
  }, [read.data, kept]);
  const next = async () => {
    setLoadingNext(true);
    try {
      const reply = await readRoute<ReviewReply>("local/flashcards/review", body);
      setKept((k) => ({ reply, n: (k?.n ?? 0) + 1 }));
    } catch (e) {
      toast(errorText((e as Error).message), "bad");
    } finally {
      setLoadingNext(false);
    }
  };
  if (loadingNext) return <PageSkeleton page="flashcards" />;
  if (kept) return <ReviewSitting key={kept.n} sitting={kept.reply} exitHref={exitHref} onNext={() => void next()} />;
  if (read.isPending || read.data) return <PageSkeleton page="flashcards" />;
  if (read.error?.status === 404) throw new NotFoundError();
  return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Your flashcards" back={{ href: exitHref, label: "Back to Library" }} />;
}

export function ReviewSitting({ sitting, exitHref, onNext }: { sitting: ReviewReply; exitHref: string; onNext?: () => void }) {
  const run = useReviewSitting(sitting);
  const { n, card } = run;
  const scopeKind = sitting.scope?.kind === "deck" || sitting.scope?.kind === "folder" ? sitting.scope.kind : null;
  const scopeId = sitting.scope?.id ?? null;
  const cram = scopeKind && scopeId
    ? { href: `/flashcards/cram?${scopeKind}=${encodeURIComponent(scopeId)}`, label: scopeKind === "deck" ? "Cram this deck" : "Cram this folder" }
    : null;
  return (
    <SittingFrame label={sitting.label} exitHref={exitHref} progress={n === 0 ? 100 : (100 * run.at) / n} tools={n > 0 && card && <DirectionMenu run={run} />}>
      {n === 0 ? (
        <NothingDue cram={cram} exitHref={exitHref} />
      ) : card ? (
        <CardStep run={run} card={card} sitting={sitting} />
      ) : (
        <SittingSummary run={run} sitting={sitting} scopeKind={scopeKind} cram={cram} exitHref={exitHref} onNext={onNext} />
      )}
    </SittingFrame>
  );
}

/** The sitting's state and actions: the card at hand, flipping, grading (a card changed on another
 *  device is skipped), the direction chosen for the cards, and the keys. */
function useReviewSitting(sitting: ReviewReply) {
  const toast = useToast();
  const [at, setAt] = useState(0);
  const [shown, setShown] = useState(false);
  const [grading, setGrading] = useState(false);
  const [graded, setGraded] = useState<Graded[]>([]);
  const [skipped, setSkipped] = useState(0);
  const [direction, setDirection] = useState<Direction>(() => normalDirection(sitting.direction));
  const [menuOpen, setMenuOpen] = useState(false);
  // Chosen after mounting, so the first render (and the recorded skeleton) reverses nothing.
  const [mirror, setMirror] = useState<number | null>(null);
  const [started] = useState(() => Date.now());
  const [finished, setFinished] = useState<number | null>(null);
  // Cards whose last grade failed: a later "changed" for them means the failed one did land.
  const failed = useRef(new Set<string>());
  useEffect(() => setMirror(Math.floor(Math.random() * 2 ** 31)), []);

  const n = sitting.cards.length;
  const card = at < n ? sitting.cards[at] : null;


  const flip = useCallback(() => {
    setShown((v) => !v);
    setMenuOpen(false);
  }, []);
  const advance = useCallback(() => {
    setShown(false);
    if (at + 1 >= n) setFinished(Date.now());
    setAt(at + 1);
  }, [at, n]);

  const grade = useCallback(
    async (rating: number) => {
      if (!card || grading) return;
      setGrading(true);
      const res = await callRoute<GradeReply>("/api/vexa/flashcards/grade", { id: card.id, rating, lastReview: card.lastReview, tz: timeZone() });
      setGrading(false);
      const skip = () => {
        toast("That card changed on another device — skipped.", "bad");
        setSkipped((k) => k + 1);
        advance();
      };
      if (res.ok && res.data.changed) {
        if (failed.current.has(card.id) && res.data.current) {
          setGraded((g) => [...g, { card, rating, result: { ...res.data.current, kind: "ok" } }]);
          advance();
        } else skip();
      } else if (res.ok) {
        setGraded((g) => [...g, { card, rating, result: res.data }]);
        advance();
      } else if (res.error === "not_found") {
        skip();
      } else {
        failed.current.add(card.id);
        toast(libraryErrorText(res.error, res.reason, errorText), "bad");
      }
    },
    [card, grading, toast, advance],
  );

  useSittingKeys(!!card, shown && !grading, 4, flip, (k) => void grade(k));

  const choose = (d: Direction) => {
    setDirection(d);
    setMenuOpen(false);
    setShown(false);
    void callRoute("/api/vexa/settings", { fields: { flashcardDirection: d } }).then((res) => {
      if (!res.ok) toast(libraryErrorText(res.error, res.reason, errorText), "bad");
    });
  };
  return { n, card, at, shown, setShown, grading, graded, skipped, direction, menuOpen, setMenuOpen, mirror, started, finished, flip, grade, choose };
}

type Sitting = ReturnType<typeof useReviewSitting>;
type CramLink = { href: string; label: string } | null;

function DirectionMenu({ run }: { run: Sitting }) {
  const { direction, menuOpen, setMenuOpen, choose } = run;
  return (
    <div className={s.directionWrap}>
      <button type="button" className="btn btn-ghost btn-sm" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((v) => !v)}>
        {DIRECTIONS.find((d) => d.value === direction)!.label}
      </button>
      {menuOpen && (
        <div role="menu" aria-label="Card direction" className={s.directionMenu}>
          {DIRECTIONS.map((d) => (
            <button key={d.value} type="button" role="menuitemradio" aria-checked={d.value === direction} onClick={() => choose(d.value)}>{d.label}</button>
          ))}
        </div>
      )}
    </div>
  );
}

function NothingDue({ cram, exitHref }: { cram: CramLink; exitHref: string }) {
  return (
    <section className={s.center}>
      <div className="kicker">NOTHING DUE</div>
      <h2>You're all caught up.</h2>
      <p>New and due cards show up here as their day comes.</p>
      <div className={s.actions}>
        {cram && <Link href={cram.href} className="btn">{cram.label}</Link>}
        <Link href={exitHref} className={cram ? "btn btn-ghost" : "btn"}>Done</Link>
      </div>
    </section>
  );
}

function CardStep({ run, card, sitting }: { run: Sitting; card: SittingCard; sitting: ReviewReply }) {
  const { at, n, shown, setShown, grading, grade, flip } = run;
  const reversed = showBack(run.direction, card.id, run.mirror, isPicture(card));
  const focus = useCardFocus(at, shown, grading);
  return (
    <section className={s.center}>
      <div className={s.meta}>
        CARD {at + 1} OF {n}
        {sitting.total > n ? ` · ${sitting.total} DUE` : ""} · {shown ? "GRADE YOUR RECALL" : "RECALL THE ANSWER"}
      </div>
      <FlipCard ref={focus.card} card={card} images={sitting.images} reversed={reversed} shown={shown} onFlip={flip} promptLine
        labels={{ shown: "Answer shown. Flip back to the question", hidden: "Question shown. Flip to see the answer" }}
        hint="CLICK OR PRESS SPACE TO FLIP" />
      {shown ? (
        <div role="group" aria-label="Grade your recall" className={s.grades}>
          {RATINGS.map(({ rating, label }) => (
            <button key={rating} type="button" className={`btn-ghost ${s[`r${rating}`]}`} disabled={grading} onClick={() => void grade(rating)}>
              {label} <small>Press {rating}</small>
            </button>
          ))}
        </div>
      ) : (
        <button ref={focus.showAnswer} type="button" className="btn" onClick={() => setShown(true)}>Show answer</button>
      )}
      <div className={s.deck}>{card.deckTitle}</div>
    </section>
  );
}

interface SummaryProps {
  run: Sitting;
  sitting: ReviewReply;
  scopeKind: string | null;
  cram: CramLink;
  exitHref: string;
  onNext?: () => void;
}

/** The ledger of the sitting: counts per rating, when the cards return, the record, card by card. */
function SittingSummary({ run, sitting, scopeKind, cram, exitHref, onNext }: SummaryProps) {
  const { graded, skipped, finished, started, n } = run;
  const { returns, mastered, counts } = ledger(graded);
  const remaining = sitting.total - n;
  const scopeLabel = scopeKind === "folder" ? "Folder" : scopeKind === "deck" ? "Deck" : "Decks";
  const cards = (k: number) => `${k} card${k === 1 ? "" : "s"}`;
  const actions = useSummaryFocus();
  return (
    <section className={s.center} aria-label="Summary">
      <div className="kicker">THE LEDGER</div>
      <h2>Queue cleared — <em>{cards(graded.length)}</em></h2>
      <div className={s.strip} aria-hidden="true">
        {graded.map((g, i) => <span key={i} className={s[`swatch${g.rating}`]} />)}
      </div>
      <ul className={s.ledger}>
        {RATINGS.map(({ rating, label }, i) => <li key={rating}><span className={`${s.dot} ${s[`swatch${rating}`]}`} />{counts[i]} {label.toLowerCase()}</li>)}
      </ul>
      <div className={s.tiles}>
        {returns && <StatTile value={returns} label="THEY RETURN" />}
        {mastered > 0 && <StatTile value={`+${mastered}`} label="MASTERED" />}
      </div>
      <div className={s.byCard}>
        <div className="kicker">SITTING RECORD</div>
        <dl className={s.record} aria-label="Sitting record">
        <div><dt>{scopeLabel}</dt><dd>{sitting.label}</dd></div>
        <div><dt>Graded</dt><dd>{cards(graded.length)}{skipped > 0 ? ` · ${skipped} skipped` : ""}</dd></div>
        <div><dt>Time</dt><dd>{sittingTime((finished ?? Date.now()) - started)}</dd></div>
        </dl>
      </div>
      {graded.length > 0 && (
        <div className={s.byCard}>
          <div className="kicker">CARD BY CARD</div>
          <ol aria-label="Card by card">
            {graded.map((g, i) => (
              <li key={i}>
                <span className={s.byCardText}>{isPicture(g.card) ? "Picture card" : oneLine(g.card.front, "🖼") || "—"}</span>
                <span className={`${s.byCardRating} ${s[`t${g.rating}`]}`}>{RATINGS[g.rating - 1].label.toUpperCase()}</span>
              </li>
            ))}
          </ol>
        </div>
      )}
      <div className={s.actions} ref={actions}>
        {remaining > 0 ? (
          <button type="button" className="btn" onClick={onNext}>Next {Math.min(remaining, SITTING_MAX)} due cards</button>
        ) : (
          <Link href={exitHref} className="btn">Done</Link>
        )}
        {cram && <Link href={cram.href} className="btn btn-ghost">{cram.label}</Link>}
      </div>
    </section>
  );
}

export default ReviewRoute;
