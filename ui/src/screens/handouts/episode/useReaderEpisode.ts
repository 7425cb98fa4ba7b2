// The narrated episode inside the reader: which block the narration is on, follow mode (the live
// block kept in view until the user takes over scrolling), the reading position handed to the
// reading tracker, worked problems and quick checks opened when the narration reaches their
// answers, "Play from here", and the read mark after a natural end.

import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { fieldText, type Block } from "../document";
import {
  blocksToOpen,
  cueMs,
  episodeChapters,
  firstCueFrom,
  revealTimes,
  type Chapter,
  type EpisodeBlock,
} from "./logic";
import { useEpisode, type Episode } from "./useEpisode";

/** Keys that move through the page without taking it away from the narration. */
const KEEP_FOLLOWING_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);
/** On narrow windows the episode bar covers the bottom of the view. */
export const NARROW_BAR_PX = 96;
export const NARROW_QUERY = "(max-width: 960px)";
/** Marks the audio controls: input there never turns follow mode off. */
export const AUDIO_CONTROLS_ATTR = "data-audio-controls";

export function episodeBlocks(blocks: Block[]): EpisodeBlock[] {
  return blocks
    .filter((b): b is Block & { id: string } => typeof b.id === "string")
    .map((b) => ({
      id: b.id,
      kind: b.type === "heading" ? "heading" : String(b.type ?? ""),
      level: typeof b.level === "number" ? b.level : undefined,
      text: b.type === "heading" ? (fieldText(b, "text") ?? "") : undefined,
    }));
}

export function useMediaQuery(query: string): boolean {
  const get = () => typeof window !== "undefined" && !!window.matchMedia?.(query).matches;
  const [matches, setMatches] = useState(get);
  useEffect(() => {
    const list = window.matchMedia?.(query);
    if (!list) return;
    const on = () => setMatches(list.matches);
    on();
    list.addEventListener("change", on);
    return () => list.removeEventListener("change", on);
  }, [query]);
  return matches;
}

export interface ReaderEpisodeOptions {
  handoutId: string;
  title: string;
  blocks: Block[];
  container: RefObject<HTMLElement | null>;
  autoplay: boolean;
  narrow: boolean;
  /** A popover or dialog of the reader is open: the view is left where it is. */
  overlayOpen: boolean;
  /** Hands the block the user listened to over to the reading tracker. */
  savePosition: (blockId: string) => void;
  /** Scrolls a block into view, rendering it first when the document shows only part of itself. */
  scrollToBlock?: (blockId: string, where: ScrollLogicalPosition, behavior?: ScrollBehavior) => void;
  /** Opens a block's worked problem or quick check, rendered now or later. */
  openReveal?: (blockId: string) => void;
  /** The first natural end since the reader opened or playback was last started here. */
  onNaturalEnd: () => void;
}

export interface ReaderEpisode {
  episode: Episode;
  liveBlock: string | null;
  following: boolean;
  setFollowing: (on: boolean) => void;
  backToAudio: () => void;
  chapters: Chapter[];
  /** Plays from the first narrated block at or after this one (follow mode on). */
  playFromBlock: (blockId: string) => void;
}

export function useReaderEpisode(o: ReaderEpisodeOptions): ReaderEpisode {
  const base = useEpisode(o.handoutId, o.title, { autoplay: o.autoplay });
  const { status } = base;
  const blocks = useMemo(() => episodeBlocks(o.blocks), [o.blocks]);
  const cues = base.load.kind === "ready" ? base.load.cues : null;
  const chapters = useMemo(() => (cues ? episodeChapters(blocks, cues) : []), [blocks, cues]);
  const reveal = useMemo(() => (cues ? revealTimes(cues, blocks) : new Map<string, number>()), [blocks, cues]);
  const liveBlock = status?.block && blocks.some((b) => b.id === status.block) ? status.block : null;
  const playing = !!status?.playing;
  const [following, setFollowingState] = useState(true);

  // A natural end counts once until playback is started again from the reader.
  const endHandled = useRef(false);
  const arm = () => (endHandled.current = false);
  const episode = useMemo<Episode>(
    () => ({
      ...base,
      play: async () => {
        arm();
        await base.play();
      },
      playFrom: async (pick) => {
        arm();
        await base.playFrom(pick);
      },
    }),
    [base],
  );
  const onNaturalEnd = useRef(o.onNaturalEnd);
  onNaturalEnd.current = o.onNaturalEnd;
  useEffect(() => {
    if (status?.ended && status.naturalEnd && !endHandled.current) {
      endHandled.current = true;
      onNaturalEnd.current();
    }
  }, [status?.ended, status?.naturalEnd]);

  const blockElement = useCallback(
    (id: string) => o.container.current?.querySelector<HTMLElement>(`[data-block="${CSS.escape(id)}"]`) ?? null,
    [o.container],
  );
  const scrollToBlock = o.scrollToBlock;
  const centre = useCallback(
    (id: string) => (scrollToBlock ? scrollToBlock(id, "center", "smooth") : blockElement(id)?.scrollIntoView({ block: "center", behavior: "smooth" })),
    [scrollToBlock, blockElement],
  );
  const scrollToLive = useCallback(() => {
    if (liveBlock) centre(liveBlock);
  }, [liveBlock, centre]);

  const setFollowing = (on: boolean) => {
    setFollowingState(on);
    if (on) scrollToLive();
  };
  const backToAudio = () => {
    setFollowingState(true);
    scrollToLive();
  };

  // The user takes over: a wheel turn, a pointer press or a key outside the audio controls.
  useEffect(() => {
    if (!playing || !following) return;
    const inControls = (t: EventTarget | null) => t instanceof Element && !!t.closest(`[${AUDIO_CONTROLS_ATTR}]`);
    const off = (e: Event) => {
      if (inControls(e.target)) return;
      if (e instanceof KeyboardEvent && KEEP_FOLLOWING_KEYS.has(e.key)) return;
      setFollowingState(false);
    };
    const events = ["wheel", "pointerdown", "keydown"] as const;
    for (const name of events) window.addEventListener(name, off, { capture: true, passive: true });
    return () => {
      for (const name of events) window.removeEventListener(name, off, { capture: true });
    };
  }, [playing, following]);

  // Keeping the live block in view while following.
  const overlayOpen = useRef(o.overlayOpen);
  overlayOpen.current = o.overlayOpen;
  useEffect(() => {
    if (!liveBlock || !playing || !following || overlayOpen.current) return;
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed) return;
    // A block not in the page (a long document renders only what is near the view) is out of view.
    const el = blockElement(liveBlock);
    if (el) {
      const rect = el.getBoundingClientRect();
      const bottom = window.innerHeight - (o.narrow ? NARROW_BAR_PX : 0);
      if (rect.top >= 0 && rect.bottom <= bottom) return;
    } else if (!o.scrollToBlock) return;
    centre(liveBlock);
  }, [liveBlock]); // eslint-disable-line react-hooks/exhaustive-deps

  // The block listened to becomes the reading position when playback stops.
  const heard = useRef<string | null>(null);
  const savePosition = useRef(o.savePosition);
  savePosition.current = o.savePosition;
  useEffect(() => {
    if (playing && liveBlock && (following || document.visibilityState === "hidden")) heard.current = liveBlock;
    if (!playing && heard.current) {
      savePosition.current(heard.current);
      heard.current = null;
    }
  }, [playing, liveBlock, following]);

  // Answers open when the narration reaches them in the course of listening.
  const seen = useRef(new Set<string>());
  const previous = useRef<number | null>(null);
  useEffect(() => {
    if (!status) return;
    const open = blocksToOpen(reveal, seen.current, previous.current, status.positionMs, status.playing);
    previous.current = status.positionMs;
    for (const id of open) {
      if (o.openReveal) o.openReveal(id);
      else {
        const details = blockElement(id)?.querySelector("details");
        if (details) details.open = true;
      }
    }
  }, [status, reveal, blockElement]); // eslint-disable-line react-hooks/exhaustive-deps

  const playFromBlock = (blockId: string) => {
    const index = blocks.findIndex((b) => b.id === blockId);
    if (index < 0) return;
    setFollowingState(true);
    void episode.playFrom((all) => {
      const cue = firstCueFrom(all, blocks, index);
      return cue ? cueMs(cue) : null;
    });
  };

  return { episode, liveBlock, following, setFollowing, backToAudio, chapters, playFromBlock };
}
