// The reader's link to the native player: the narration index, the episode's load state and the
// player's status stream, and the commands that drive it.

import { useCallback, useEffect, useRef, useState } from "react";
import { Channel, inShell, invoke } from "../../../frame/bridge";
import { useRoute } from "../../../frame/route";
import { readCues, type Cue, type EpisodeStatus } from "./logic";

export interface AudioIndexEntry {
  durationMs: number;
  stale?: boolean;
}

/** Which handouts have an episode (empty outside the shell or when the read fails). */
export function useAudioIndex(): Record<string, AudioIndexEntry> {
  const shell = inShell();
  const q = useRoute<{ audio?: Record<string, AudioIndexEntry> }>("local/handout-audio-index", {}, { enabled: shell });
  return (shell && q.data?.audio) || {};
}

export type LoadState =
  | { kind: "idle" }
  | { kind: "loading"; received: number; total: number }
  | { kind: "ready"; durationMs: number; cues: Cue[] }
  | { kind: "error"; error: string };

interface LoadReply {
  ok: boolean;
  error?: string;
  durationMs?: number;
  cues?: unknown;
}

export interface Episode {
  load: LoadState;
  status: EpisodeStatus | null;
  loadEpisode(): Promise<Cue[] | null>;
  play(): Promise<void>;
  pause(): void;
  seek(ms: number): void;
  setRate(rate: number): void;
  playFrom(pick: (cues: Cue[]) => number | null | undefined): Promise<void>;
}

const ignore = () => {};

export function useEpisode(handoutId: string, title: string, options: { autoplay?: boolean } = {}): Episode {
  const [load, setLoad] = useState<LoadState>({ kind: "idle" });
  const [status, setStatus] = useState<EpisodeStatus | null>(null);
  const loadRef = useRef(load);
  loadRef.current = load;
  const statusRef = useRef(status);
  statusRef.current = status;
  const running = useRef<Promise<Cue[] | null> | null>(null);

  // One status channel per handout; leaving the handout stops playback.
  useEffect(() => {
    // (Already idle on a first mount: nothing is rendered again for it.)
    setLoad((l) => (l.kind === "idle" ? l : { kind: "idle" }));
    setStatus(null);
    running.current = null;
    if (!inShell()) return;
    const events = new Channel<EpisodeStatus>((s) => {
      setStatus(s && s.handoutId === handoutId && s.loaded ? s : null);
    });
    invoke("audio_events", { events }).catch(ignore);
    return () => {
      events.onmessage = ignore;
      invoke("audio_stop").catch(ignore);
    };
  }, [handoutId]);

  const loadEpisode = useCallback(async (): Promise<Cue[] | null> => {
    const current = loadRef.current;
    if (current.kind === "ready" && statusRef.current) return current.cues;
    if (running.current || !inShell()) return null;
    const task = (async () => {
      setLoad({ kind: "loading", received: 0, total: 0 });
      const progress = new Channel<{ received: number; total: number }>((m) =>
        setLoad((s) => (s.kind === "loading" ? { kind: "loading", received: m.received, total: m.total } : s)),
      );
      try {
        const reply = await invoke<LoadReply>("audio_load", { handoutId, title, progress });
        if (!reply.ok) {
          setLoad({ kind: "error", error: reply.error || "failed" });
          return null;
        }
        const cues = readCues(reply.cues);
        setLoad({ kind: "ready", durationMs: reply.durationMs ?? 0, cues });
        return cues;
      } catch {
        setLoad({ kind: "error", error: "failed" });
        return null;
      } finally {
        running.current = null;
      }
    })();
    running.current = task;
    return task;
  }, [handoutId, title]);

  const play = useCallback(async () => {
    const cues = await loadEpisode();
    if (cues) await invoke("audio_play").catch(ignore);
  }, [loadEpisode]);

  const pause = useCallback(() => void invoke("audio_pause").catch(ignore), []);
  const seek = useCallback((ms: number) => void invoke("audio_seek", { ms: Math.max(0, Math.round(ms)) }).catch(ignore), []);
  const setRate = useCallback((rate: number) => void invoke("audio_rate", { rate }).catch(ignore), []);

  const playFrom = useCallback(
    async (pick: (cues: Cue[]) => number | null | undefined) => {
      const cues = await loadEpisode();
      if (!cues) return;
      const ms = pick(cues);
      if (ms == null) return;
      await invoke("audio_seek", { ms: Math.max(0, Math.round(ms)) }).catch(ignore);
      await invoke("audio_play").catch(ignore);
    },
    [loadEpisode],
  );

  // Autoplay once per handout (continuing with the next handout).
  const autoplayed = useRef<string | null>(null);
  useEffect(() => {
    if (!options.autoplay || autoplayed.current === handoutId) return;
    autoplayed.current = handoutId;
    void play();
  }, [options.autoplay, handoutId, play]);

  return { load, status, loadEpisode, play, pause, seek, setRate, playFrom };
}
