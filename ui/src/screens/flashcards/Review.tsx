// "/flashcards/review": grades the cards that are due in a deck, a folder or all decks. Space
// shows the answer (and flips back); with the answer shown, 1 to 4 grade it.

import { useCallback, useEffect, useState } from "react";
import { useSearchParams } from "react-router";
import { Link, NotFoundError } from "../../components/nav";
import { RichText } from "../../components/richtext";
import { PageSkeleton } from "../../components/skeleton";
import { useToast } from "../../components/toast";
import { callRoute, errorText, useRoute } from "../../frame/route";
import { isItemId } from "../common/ids";
import { ReadFailure } from "../common/ReadFailure";
import { libraryErrorText } from "../test/logic";
import { useSittingKeys } from "./sitting";
import s from "./flashcards.module.css";

interface ReviewCard {
  id: string;
  deckTitle: string;
  front: string;
  back: string;
  cardType: string;
  lastReview: number | null;
}
interface ReviewReply {
  cards: ReviewCard[];
  total: number;
  label: string;
  images: Record<string, string>;
}
interface GradeReply {
  changed?: boolean;
  returns?: string;
}

const RATINGS = [
  { rating: 1, label: "Again" },
  { rating: 2, label: "Hard" },
  { rating: 3, label: "Good" },
  { rating: 4, label: "Easy" },
] as const;

export function ReviewRoute() {
  const [params] = useSearchParams();
  const deck = params.get("deck");
  const folder = params.get("folder");
  if ((deck !== null && !isItemId(deck)) || (folder !== null && !isItemId(folder))) throw new NotFoundError();
  const body = deck ? { deck } : folder ? { folder } : {};
  const exitHref = deck ? `/library?shelf=decks&sel=${deck}` : folder ? `/library?shelf=decks&folder=${folder}` : "/library?shelf=decks";
  const cram = deck ? { href: `/flashcards/cram?deck=${deck}`, label: "Cram this deck" } : folder ? { href: `/flashcards/cram?folder=${folder}`, label: "Cram this folder" } : null;
  const read = useRoute<ReviewReply>("local/flashcards/review", body);
  const [first, setFirst] = useState<ReviewReply | null>(null);
  useEffect(() => {
    if (read.data && !first) setFirst(read.data);
  }, [read.data, first]);
  if (first) return <ReviewSitting sitting={first} exitHref={exitHref} cram={cram} />;
  if (read.isPending) return <PageSkeleton page="flashcards" />;
  return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Your flashcards" back={{ href: exitHref, label: "Back to Library" }} />;
}

export function ReviewSitting({ sitting, exitHref, cram = null }: { sitting: ReviewReply; exitHref: string; cram?: { href: string; label: string } | null }) {
  const toast = useToast();
  const [at, setAt] = useState(0);
  const [shown, setShown] = useState(false);
  const [grading, setGrading] = useState(false);
  const [graded, setGraded] = useState<{ card: ReviewCard; rating: number; returns?: string }[]>([]);
  const n = sitting.cards.length;
  const card = at < n ? sitting.cards[at] : null;

  const flip = useCallback(() => setShown((v) => !v), []);
  const next = () => {
    setShown(false);
    setAt((i) => i + 1);
  };

  const grade = useCallback(
    async (rating: number) => {
      if (!card || grading) return;
      setGrading(true);
      const tz = Intl.DateTimeFormat().resolvedOptions().timeZone;
      const res = await callRoute<GradeReply>("/api/vexa/flashcards/grade", { id: card.id, rating, lastReview: card.lastReview, tz });
      setGrading(false);
      if (res.ok && !res.data.changed) {
        setGraded((g) => [...g, { card, rating, returns: res.data.returns }]);
        next();
      } else if ((res.ok && res.data.changed) || (!res.ok && res.error === "not_found")) {
        toast("That card changed on another device — skipped.", "bad");
        next();
      } else if (!res.ok) {
        toast(libraryErrorText(res.error, res.reason, errorText), "bad");
      }
    },
    [card, grading, toast],
  );

  useSittingKeys(!!card, shown, 4, flip, (n) => void grade(n));

  const progress = n === 0 ? 100 : Math.round((100 * at) / n);
  return (
    <div className={s.frame} data-skel-page="flashcards">
      <header className={s.top}>
        <Link href={exitHref} aria-label="Exit">Exit</Link>
        <span className="kicker">REVIEW</span>
        <span>Flashcards · {sitting.label}</span>
        <progress aria-label="Progress" max={100} value={progress} />
      </header>
      {n === 0 && (
        <section className={s.center}>
          <div className="kicker">NOTHING DUE</div>
          <h1>You're all caught up.</h1>
          <p>New and due cards show up here as their day comes.</p>
          {cram && <Link href={cram.href}>{cram.label}</Link>}
          <Link href={exitHref}>Done</Link>
        </section>
      )}
      {card && (
        <section className={s.center}>
          <div className={s.meta}>
            CARD {at + 1} OF {n}
            {sitting.total > n ? ` · ${sitting.total} DUE` : ""} · {shown ? "GRADE YOUR RECALL" : "RECALL THE ANSWER"}
          </div>
          <button
            className={s.card}
            data-flip="1"
            aria-live="polite"
            aria-label={shown ? "Answer shown. Flip back to the question" : "Question shown. Flip to see the answer"}
            onClick={flip}
          >
            <span className={s.side}>{shown ? "ANSWER" : "FRONT"}</span>
            <RichText text={(shown ? card.back : card.front) || "—"} images={sitting.images} />
            {!shown && <span className={s.hint}>CLICK OR PRESS SPACE TO FLIP</span>}
          </button>
          {shown ? (
            <div role="group" aria-label="Grade your recall" className={s.grades}>
              {RATINGS.map(({ rating, label }) => (
                <button key={rating} className={`btn-ghost ${s[`r${rating}`]}`} disabled={grading} onClick={() => void grade(rating)}>
                  {label} <small>Press {rating}</small>
                </button>
              ))}
            </div>
          ) : (
            <button onClick={() => setShown(true)}>Show answer</button>
          )}
          <div className={s.deck}>{card.deckTitle}</div>
        </section>
      )}
      {n > 0 && !card && (
        <section className={s.center} aria-label="Summary">
          <div className="kicker">THE LEDGER</div>
          <h1>
            Queue cleared — <em>{graded.length} card{graded.length === 1 ? "" : "s"}</em>
          </h1>
          <ul className={s.ledger}>
            {RATINGS.map(({ rating, label }) => (
              <li key={rating}>{graded.filter((g) => g.rating === rating).length} {label.toLowerCase()}</li>
            ))}
          </ul>
          <Link href={exitHref}>Done</Link>
          {cram && <Link href={cram.href}>{cram.label}</Link>}
        </section>
      )}
    </div>
  );
}

export default ReviewRoute;
