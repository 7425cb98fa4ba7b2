// "/flashcards/cram": unscheduled rounds of got-it / missed-it over a deck or a folder. The
// review schedule is never touched; each round is recorded once (its counts and duration) when
// its last card is answered, or with the answers so far when the screen closes.

import { useCallback, useEffect, useRef, useState } from "react";
import { useSearchParams } from "react-router";
import { fnv1a } from "../../components/format";
import { Link, NotFoundError, useNav } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { StatTile } from "../../components/StatTile";
import { callRoute, useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import {
  FlipCard, isPicture, normalDirection, showBack, SittingFrame, useCardFocus, useSittingKeys, useSummaryFocus, type Direction, type SittingCard,
} from "./sitting";
import s from "./flashcards.module.css";

const SCOPE_ID = /^[A-Za-z0-9_-]{1,100}$/;
/** Batches larger than this show where they sit in the scope. */
const BATCH = 300;
const DEFAULT_PASSING_PERCENT = 70;

export interface CramScope {
  kind: "deck" | "folder";
  id: string;
}

export interface CramReply {
  sitting: {
    label: string;
    cards: SittingCard[];
    images: Record<string, string>;
    total: number;
    seen: number;
    left: number;
    nextAfter: string | null;
  };
  seed: string;
  direction: string;
  passingPercent: number | null;
}

/** The scope a cram address names: exactly one of deck and folder, a plain id. */
export function cramScope(params: URLSearchParams): CramScope | null {
  const deck = params.get("deck");
  const folder = params.get("folder");
  if ((deck === null) === (folder === null)) return null;
  const id = (deck ?? folder)!;
  if (!SCOPE_ID.test(id)) return null;
  return { kind: deck !== null ? "deck" : "folder", id };
}

export const libraryHref = (scope: CramScope) =>
  scope.kind === "deck" ? `/library?shelf=decks&sel=${scope.id}` : `/library?shelf=decks&folder=${scope.id}`;

export const cramHref = (scope: CramScope, seed?: string, after?: string | null) => {
  const p = new URLSearchParams({ [scope.kind]: scope.id });
  if (seed) p.set("seed", seed);
  if (after) p.set("after", after);
  return `/flashcards/cram?${p}`;
};

/** The longest run of consecutive got-it answers. */
export function bestRun(answers: boolean[]): number {
  let best = 0;
  let run = 0;
  for (const got of answers) {
    run = got ? run + 1 : 0;
    best = Math.max(best, run);
  }
  return best;
}

/** Fisher-Yates with the browser's random numbers. */
function shuffled<T>(list: T[]): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

const newSeedText = () => crypto.randomUUID().replaceAll("-", "").slice(0, 16);
const timeZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || undefined;

export function CramRoute() {
  const [params] = useSearchParams();
  const scope = cramScope(params);
  if (!scope) throw new NotFoundError();
  const seed = params.get("seed") ?? "";
  const after = params.get("after") ?? "";
  const key = `${scope.kind}:${scope.id}:${seed}:${after}`;
  const read = useRoute<CramReply>("local/flashcards/cram", { [scope.kind]: scope.id, seed, after });
  // The first reply is kept for the sitting: a refetch after a sync never reshuffles a round.
  const [kept, setKept] = useState<{ key: string; reply: CramReply } | null>(null);
  useEffect(() => {
    if (read.data && kept?.key !== key) setKept({ key, reply: read.data });
  }, [read.data, kept, key]);
  const reply = kept?.key === key ? kept.reply : null;
  if (reply) {
    return (
      <CramSitting
        key={key}
        scope={scope}
        sitting={reply.sitting}
        seed={reply.seed}
        direction={normalDirection(reply.direction)}
        passingPercent={typeof reply.passingPercent === "number" ? reply.passingPercent : DEFAULT_PASSING_PERCENT}
      />
    );
  }
  if (read.isPending || read.data) return <PageSkeleton page="flashcards" />;
  if (read.error?.status === 404) throw new NotFoundError();
  return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Your flashcards" back={{ href: libraryHref(scope), label: "Back to Library" }} />;
}

interface Round {
  id: string;
  start: number;
  sent: boolean;
}
const newRound = (): Round => ({ id: crypto.randomUUID(), start: Date.now(), sent: false });

interface SittingProps {
  scope: CramScope;
  sitting: CramReply["sitting"];
  seed: string;
  direction: Direction;
  passingPercent: number;
}

export function CramSitting(props: SittingProps) {
  const { scope, sitting } = props;
  const run = useCramRound(scope, sitting, props.seed);
  const { n, card, at } = run;
  return (
    <SittingFrame label={sitting.label} exitHref={libraryHref(scope)} progress={n === 0 ? 100 : (100 * at) / n} kicker="Cram">
      {n === 0 ? <EmptyRound run={run} {...props} /> : card ? <CramCard run={run} card={card} {...props} /> : <RoundSummary run={run} {...props} />}
    </SittingFrame>
  );
}

/** The round's state and actions: its cards (reshuffled for another round), the answers so far,
 *  recording the round once, and the keys. */
function useCramRound(scope: CramScope, sitting: CramReply["sitting"], seed: string) {
  const nav = useNav();
  const [cards, setCards] = useState(sitting.cards);
  const [at, setAt] = useState(0);
  const [shown, setShown] = useState(false);
  const [answers, setAnswers] = useState<boolean[]>([]);
  const [mirror, setMirror] = useState(() => fnv1a(seed));
  const round = useRef<Round>(newRound());
  const answersRef = useRef(answers);
  answersRef.current = answers;
  const n = cards.length;
  const card = at < n ? cards[at] : null;

  // Records the round once, never without answers; not awaited (best effort).
  const record = useCallback(
    (given: boolean[]) => {
      const r = round.current;
      if (r.sent || given.length === 0) return;
      r.sent = true;
      void callRoute("/api/vexa/flashcards/cram", {
        id: r.id,
        [scope.kind === "deck" ? "deckId" : "folderId"]: scope.id,
        answered: given.length,
        correct: given.filter(Boolean).length,
        durationMs: Date.now() - r.start,
        tz: timeZone(),
      });
    },
    [scope.kind, scope.id],
  );
  useEffect(() => {
    const onHide = () => record(answersRef.current);
    window.addEventListener("pagehide", onHide);
    return () => {
      window.removeEventListener("pagehide", onHide);
      record(answersRef.current);
    };
  }, [record]);

  const flip = useCallback(() => setShown((v) => !v), []);
  const answer = useCallback(
    (got: boolean) => {
      if (!card) return;
      const next = [...answersRef.current, got];
      setAnswers(next);
      setShown(false);
      setAt((i) => i + 1);
      if (next.length >= n) record(next);
    },
    [card, n, record],
  );

  const again = () => {
    if (sitting.seen === 0 && sitting.left === 0 && sitting.cards.length > 0) {
      round.current = newRound();
      setCards(shuffled(sitting.cards));
      setAnswers([]);
      setAt(0);
      setShown(false);
      setMirror(Math.floor(Math.random() * 2 ** 31));
    } else {
      nav.replace(cramHref(scope, newSeedText()));
    }
  };

  useSittingKeys(!!card, shown, 2, flip, (n) => answer(n === 2));
  return { n, card, at, shown, setShown, answers, mirror, flip, answer, again };
}

type CramRun = ReturnType<typeof useCramRound>;

function EmptyRound({ run, scope, sitting }: SittingProps & { run: CramRun }) {
  const back = libraryHref(scope);
  const noun = scope.kind === "deck" ? "deck" : "folder";
  return (
    <section className={s.center}>
      {sitting.total > 0 ? (
        <>
          <h2>You've seen every card in this round.</h2>
          <div className={s.actions}>
            <button type="button" className="btn" onClick={run.again}>Shuffle and cram again</button>
            <Link href={back} className="btn btn-ghost">Back</Link>
          </div>
        </>
      ) : (
        <>
          <h2>This {noun} has no cards yet.</h2>
          <Link href={back} className="btn">Back</Link>
        </>
      )}
    </section>
  );
}

function CramCard({ run, card, sitting, direction }: SittingProps & { run: CramRun; card: SittingCard }) {
  const { at, n, shown, setShown, answers, flip, answer } = run;
  const got = answers.filter(Boolean).length;
  const missed = answers.length - got;
  const reversed = showBack(direction, card.id, run.mirror, isPicture(card));
  const focus = useCardFocus(at, shown);
  return (
    <section className={s.center}>
      <div className={s.metaRow}>
        <span className={s.meta}>
          CARD {at + 1} OF {n}
          {sitting.total > BATCH ? ` · ${sitting.seen + at + 1} OF ${sitting.total}` : ""}
        </span>
        <span className={s.meta}>{got} GOT · {missed} MISSED</span>
      </div>
      <FlipCard ref={focus.card} card={card} images={sitting.images} reversed={reversed} shown={shown} onFlip={flip}
        labels={{ shown: "Answer shown", hidden: "Question shown. Flip to see the answer" }} />
      {shown ? (
        <div role="group" aria-label="Did you know it?" className={s.grades}>
          <button type="button" className={`btn-ghost ${s.r1}`} onClick={() => answer(false)}>Missed it <small>Press 1</small></button>
          <button type="button" className={`btn-ghost ${s.r3}`} onClick={() => answer(true)}>Got it <small>Press 2</small></button>
        </div>
      ) : (
        <button ref={focus.showAnswer} type="button" className="btn" onClick={() => setShown(true)}>Show answer</button>
      )}
      <div className={s.deck}>{card.deckTitle}</div>
    </section>
  );
}

function RoundSummary({ run, scope, sitting, seed, passingPercent }: SittingProps & { run: CramRun }) {
  const { answers, n } = run;
  const back = libraryHref(scope);
  const noun = scope.kind === "deck" ? "deck" : "folder";
  const got = answers.filter(Boolean).length;
  const missed = answers.length - got;
  const percent = answers.length === 0 ? 0 : Math.round((100 * got) / answers.length);
  const more = sitting.left > 0 && !!sitting.nextAfter;
  const actions = useSummaryFocus();
  return (
    <section className={s.center} aria-label="Summary">
      <div className="kicker">CRAM</div>
      <h2>You knew <em>{got} of {n}</em></h2>
      <div className={s.strip} aria-hidden="true">
        {answers.map((a, i) => <span key={i} className={a ? s.swatchGot : s.swatchMissed} />)}
      </div>
      <div className={s.tiles}>
        <StatTile value={<span className={percent >= passingPercent ? s.good : undefined}>{percent}%</span>} label="GOT IT" />
        <StatTile value={missed} label="MISSED" />
        <StatTile value={bestRun(answers)} label="BEST RUN" />
      </div>
      {sitting.total > BATCH && (
        <p>Cards {sitting.seen + 1}–{sitting.seen + n} of {sitting.total} in this {noun}.</p>
      )}
      <p className={s.note}>Cram is practice — it leaves your review schedule untouched.</p>
      <div className={s.actions} ref={actions}>
        {more ? (
          <>
            <Link href={cramHref(scope, seed, sitting.nextAfter)} className="btn">Cram next batch ({sitting.left} left)</Link>
            <Link href={back} className="btn btn-ghost">Done</Link>
          </>
        ) : (
          <>
            <Link href={back} className="btn">Done</Link>
            <button type="button" className="btn btn-ghost" onClick={run.again}>Shuffle and cram again</button>
          </>
        )}
      </div>
    </section>
  );
}

export default CramRoute;
