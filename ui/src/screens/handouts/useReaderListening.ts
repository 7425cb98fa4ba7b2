// The narrated episode as the reader uses it: a reader opened with {listen: true} (continuing
// from the previous handout) starts it by itself, a natural end marks the handout read, and while
// it plays a plain click on the previous or next handout continues listening there.

import { useRef, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { useLocation, useNavigate } from "react-router";
import { useToast } from "../../components/toast";
import { useAudioIndex } from "./episode/useEpisode";
import { NARROW_QUERY, useMediaQuery, useReaderEpisode } from "./episode/useReaderEpisode";
import type { HandoutView } from "./types";
import type { BlockWindow } from "./useBlockWindow";

interface ListeningOptions {
  handout: HandoutView;
  container: RefObject<HTMLElement | null>;
  view: BlockWindow;
  read: boolean;
  setRead: (read: boolean) => void;
  overlayOpen: boolean;
  /** Hands the block listened to over to the reading tracker. */
  savePosition: (blockId: string) => void;
  /** Saves the reading position now (before leaving for another page). */
  flush: () => void;
}

export function useReaderListening({ handout, container, view, read, setRead, overlayOpen, savePosition, flush }: ListeningOptions) {
  const toast = useToast();
  const location = useLocation();
  const navigate = useNavigate();
  const audioIndex = useAudioIndex();
  const narrow = useMediaQuery(NARROW_QUERY);
  const readRef = useRef(read);
  readRef.current = read;
  const reader = useReaderEpisode({
    handoutId: handout.id,
    title: handout.title,
    blocks: handout.doc.blocks,
    container,
    autoplay: (location.state as { listen?: unknown } | null)?.listen === true,
    narrow,
    overlayOpen,
    savePosition,
    scrollToBlock: view.scrollToBlock,
    openReveal: view.openReveal,
    onNaturalEnd: () => {
      // The native side stores the read state itself.
      if (readRef.current) return;
      setRead(true);
      toast("Finished listening. Marked as read");
    },
  });
  const episode = reader.episode;
  const hasAudio = !!audioIndex[handout.id] || episode.load.kind !== "idle";
  const playFromBlock = useRef(reader.playFromBlock);
  playFromBlock.current = reader.playFromBlock;
  const finished = !!episode.status?.ended && !!episode.status.naturalEnd;
  const next = handout.next;
  const upNext = finished && next && audioIndex[next.id] ? { title: next.title, open: () => void navigate(`/handouts/${next.id}`, { state: { listen: true } }) } : null;
  const continueTo = (href: string) => (e: ReactMouseEvent) => {
    flush();
    if (!episode.status?.playing || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    void navigate(href, { state: { listen: true } });
  };
  return { reader, episode, narrow, hasAudio, playFromBlock, upNext, continueTo, indexDurationMs: audioIndex[handout.id]?.durationMs };
}

export type ReaderListening = ReturnType<typeof useReaderListening>;
