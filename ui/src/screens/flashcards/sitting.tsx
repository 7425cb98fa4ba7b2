// What the review and cram sittings share: the card of a sitting, the card direction, picture
// cards with their hidden region, the flip card and the full-window frame.

import { useEffect, useRef, type ReactNode, type Ref } from "react";
import { useLandingFocus } from "../../components/focus";
import { fnv1a } from "../../components/format";
import { Link } from "../../components/nav";
import { RichText } from "../../components/richtext";
import s from "./flashcards.module.css";

export interface SittingCard {
  id: string;
  deckTitle: string;
  front: string;
  back: string;
  cardType: string;
  occlusionImagePath?: string | null;
  occlusionMaskJson?: string | null;
  targetMaskId?: string | null;
  lastReview: number | null;
  state?: number | null;
  stability?: number | null;
}

export type Direction = "forward" | "reverse" | "mixed";
export const DIRECTIONS: { value: Direction; label: string }[] = [
  { value: "forward", label: "Front first" },
  { value: "reverse", label: "Back first" },
  { value: "mixed", label: "Mixed" },
];
export const normalDirection = (d: unknown): Direction => (d === "reverse" || d === "mixed" ? d : "forward");

export const isPicture = (card: SittingCard) => card.cardType === "occlusion";

/** Whether the card starts from its back: picture cards never; "mixed" by the seed's hash. */
export function showBack(direction: Direction, cardId: string, seed: number | null, picture: boolean): boolean {
  if (picture) return false;
  if (direction === "reverse") return true;
  if (direction === "mixed" && seed !== null) return fnv1a(`${cardId}:${seed}`) % 2 === 1;
  return false;
}

export interface MaskRegion {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  answer?: string;
}

/** The regions of a picture card's mask; an unreadable mask has none. */
export function maskRegions(json: string | null | undefined): MaskRegion[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(json ?? "");
  } catch {
    return [];
  }
  const regions = (parsed as { regions?: unknown } | null)?.regions;
  if (!Array.isArray(regions)) return [];
  const num = (v: unknown) => typeof v === "number" && Number.isFinite(v);
  return regions
    .filter((r) => r && typeof r.id === "string" && num(r.x) && num(r.y) && num(r.w) && num(r.h))
    .map((r) => ({ id: r.id, x: r.x, y: r.y, w: r.w, h: r.h, answer: typeof r.answer === "string" ? r.answer : undefined }));
}

/** Not reached by the page's own key handling: typing in a field. */
export function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
}

/**
 * The keys of a sitting while a card is on screen: Space flips (unless the card itself has the
 * focus: it flips by itself), and with the answer shown the digits 1 to `choices` answer it.
 * Typing in a field and modified keys are left alone.
 */
export function useSittingKeys(active: boolean, shown: boolean, choices: number, flip: () => void, choose: (n: number) => void) {
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (isTextField(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === " ") {
        if ((e.target as HTMLElement | null)?.dataset?.flip === "1") return;
        e.preventDefault();
        flip();
        return;
      }
      const n = Number(e.key);
      if (shown && /^[1-9]$/.test(e.key) && n <= choices) {
        e.preventDefault();
        choose(n);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, shown, choices, flip, choose]);
}

export function CardText({ text, images }: { text: string; images: Record<string, string> }) {
  return <RichText text={text || "—"} images={images} />;
}

export function PictureCard({ url, region, revealed }: { url: string | null; region: MaskRegion | null; revealed: boolean }) {
  if (!url) return <p>This picture isn't available here right now.</p>;
  return (
    <div className={s.picture}>
      <div className={s.pictureFrame}>
        <img src={url} alt="Picture card" referrerPolicy="no-referrer" />
        {region && (
          <span
            className={revealed ? s.regionShown : s.regionHidden}
            style={{ left: `${region.x * 100}%`, top: `${region.y * 100}%`, width: `${region.w * 100}%`, height: `${region.h * 100}%` }}
          />
        )}
      </div>
      {revealed && region?.answer && <RichText text={region.answer} inline />}
    </div>
  );
}

/**
 * Where the focus goes as a card's buttons give way to others: "Show answer" to the grades, with
 * the focus on the turned card (so a second Enter turns it back instead of grading it); a grade to
 * the next card, whose "Show answer" takes the focus. Answers the refs of the card and of "Show
 * answer".
 */
export function useCardFocus(at: number, shown: boolean, grading = false) {
  const card = useRef<HTMLButtonElement>(null);
  const showAnswer = useRef<HTMLButtonElement>(null);
  // While a grade runs its buttons are disabled (and lose the focus): the focus lands once it is
  // done, on the next card's "Show answer", or on this card when the grade failed.
  useLandingFocus(() => (grading ? null : shown ? card.current : showAnswer.current), [at, shown, grading]);
  return { card, showAnswer };
}

/** The first action of a sitting's summary takes the focus from the last card's buttons. */
export function useSummaryFocus() {
  const actions = useRef<HTMLDivElement>(null);
  useLandingFocus(() => actions.current?.querySelector<HTMLElement>("a[href], button:not([disabled])"), []);
  return actions;
}

/** The prompt and answer faces of a card, as a button that flips it. */
export function FlipCard({
  ref,
  card,
  images,
  reversed,
  shown,
  onFlip,
  labels,
  hint,
  promptLine,
}: {
  ref?: Ref<HTMLButtonElement>;
  card: SittingCard;
  images: Record<string, string>;
  reversed: boolean;
  shown: boolean;
  onFlip: () => void;
  labels: { shown: string; hidden: string };
  hint?: ReactNode;
  promptLine?: boolean;
}) {
  const picture = isPicture(card);
  const url = picture && card.occlusionImagePath ? (images[card.occlusionImagePath] ?? null) : null;
  const region = picture ? (maskRegions(card.occlusionMaskJson).find((r) => r.id === card.targetMaskId) ?? null) : null;
  const prompt = reversed ? card.back : card.front;
  const answer = reversed ? card.front : card.back;
  return (
    <button ref={ref} type="button" className={s.card} data-flip="1" aria-live="polite" aria-label={shown ? labels.shown : labels.hidden} onClick={onFlip}>
      {!shown ? (
        <>
          <span className={s.side}>{picture ? "PICTURE" : reversed ? "BACK" : "FRONT"}</span>
          {picture ? <PictureCard url={url} region={region} revealed={false} /> : <CardText text={prompt} images={images} />}
          {hint && <span className={s.hint}>{hint}</span>}
        </>
      ) : (
        <>
          <span className={s.side}>{picture ? "ANSWER" : reversed ? "FRONT" : "BACK"}</span>
          {picture ? <PictureCard url={url} region={region} revealed /> : <CardText text={answer} images={images} />}
          {promptLine && !picture && <span className={s.promptLine}>{oneLine(prompt)}</span>}
        </>
      )}
    </button>
  );
}

/** A card side on one line: pictures removed, white space collapsed. */
export const oneLine = (text: string, picture = "") => text.replace(/!\[[^\]]*\]\([^)]*\)/g, picture).replace(/\s+/g, " ").trim();

export function SittingFrame({
  label,
  exitHref,
  progress,
  tools,
  kicker = "Review",
  children,
}: {
  label: string;
  exitHref: string;
  progress: number;
  tools?: ReactNode;
  kicker?: string;
  children: ReactNode;
}) {
  return (
    <div className={s.frame} data-skel-page="flashcards">
      <header className={s.top}>
        <Link href={exitHref} aria-label="Exit">Exit</Link>
        <span className="kicker">{kicker.toUpperCase()}</span>
        <h1 className={s.title}>Flashcards · {label}</h1>
        {tools}
        <progress aria-label="Progress" max={100} value={Math.round(progress)} />
      </header>
      {children}
    </div>
  );
}
