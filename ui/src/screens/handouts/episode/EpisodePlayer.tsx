// The narrated episode's controls inside the handout reader: a bar under the document on narrow
// windows, a panel at the top of the side column on wide ones. Both show the load state until the
// player reports the episode, then the transport, the position and the speed.

import type { ReactNode } from "react";
import { Icon } from "../../../components/Icon";
import {
  clockText,
  currentChapter,
  loadErrorText,
  minutesText,
  SKIP_MS,
  speedFor,
  SPEEDS,
  statusErrorText,
  type Chapter,
} from "./logic";
import type { Episode } from "./useEpisode";
import styles from "./episode.module.css";

interface PlayerProps {
  episode: Episode;
  /** The duration the narration index gives (before the episode is loaded). */
  indexDurationMs?: number;
}

function listenLabel(episode: Episode, indexDurationMs?: number): string {
  const load = episode.load;
  if (load.kind === "loading") {
    if (load.total > 0) return `Downloading… ${Math.round((load.received / load.total) * 100)}%`;
    return "Getting the episode…";
  }
  return indexDurationMs != null ? `Listen · ${minutesText(indexDurationMs)}` : "Listen";
}

function Ring({ load }: { load: Episode["load"] }) {
  const p = load.kind === "loading" && load.total > 0 ? load.received / load.total : 0.25;
  return (
    <svg className={styles.ring} viewBox="0 0 20 20" aria-hidden="true">
      <circle cx="10" cy="10" r="8" className={styles.ringTrack} />
      <circle cx="10" cy="10" r="8" className={styles.ringFill} strokeDasharray={`${p * 50.3} 50.3`} />
    </svg>
  );
}

function Transport({ episode }: { episode: Episode }) {
  const s = episode.status!;
  return (
    <>
      <button type="button" className={styles.iconButton} aria-label="Back 15 seconds" onClick={() => episode.seek(s.positionMs - SKIP_MS)}>
        <Icon name="replay" />
      </button>
      {s.playing ? (
        <button type="button" className={styles.playButton} aria-label="Pause" onClick={episode.pause}>
          <Icon name="pause" />
        </button>
      ) : (
        <button type="button" className={styles.playButton} aria-label="Play" onClick={() => void episode.play()}>
          <Icon name="play" fill />
        </button>
      )}
      <button type="button" className={styles.iconButton} aria-label="Forward 15 seconds" onClick={() => episode.seek(s.positionMs + SKIP_MS)}>
        <Icon name="forward" />
      </button>
    </>
  );
}

function PositionSlider({ episode, valueText }: { episode: Episode; valueText?: string }) {
  const s = episode.status!;
  return (
    <input
      type="range"
      className={styles.slider}
      aria-label="Position"
      aria-valuetext={valueText}
      min={0}
      max={Math.max(1, s.durationMs)}
      step={1000}
      value={Math.min(s.positionMs, s.durationMs)}
      onChange={(e) => episode.seek(Number(e.currentTarget.value))}
    />
  );
}

function StatusError({ episode }: { episode: Episode }) {
  const text = statusErrorText(episode.status?.error ?? null);
  return text ? (
    <p className={styles.statusError} role="status">
      {text}
    </p>
  ) : null;
}

/** Narrow windows: one row under the document. */
export function EpisodeBar({
  episode,
  indexDurationMs,
  following = true,
  onBackToAudio,
}: PlayerProps & { following?: boolean; onBackToAudio?: () => void }) {
  const { load, status } = episode;
  if (load.kind === "error") {
    return (
      <div className={styles.bar} role="alert">
        <Icon name="listen" />
        <span className={styles.message}>{loadErrorText(load.error)}</span>
        {load.error !== "no_audio" && (
          <button type="button" className={styles.textButton} onClick={() => void episode.play()}>
            Try again
          </button>
        )}
      </div>
    );
  }
  if (!status) {
    return (
      <div className={styles.bar}>
        <button type="button" className={styles.listenButton} disabled={load.kind === "loading"} onClick={() => void episode.play()}>
          {load.kind === "loading" ? <Ring load={load} /> : <Icon name="listen" />}
          <span>{listenLabel(episode, indexDurationMs)}</span>
        </button>
      </div>
    );
  }
  return (
    <section className={styles.bar} aria-label="Handout audio">
      <Transport episode={episode} />
      <span className={styles.clock}>{clockText(status.positionMs)}</span>
      <PositionSlider episode={episode} />
      <span className={styles.clock}>{clockText(status.durationMs)}</span>
      <SpeedSelect episode={episode} />
      {!following && status.playing && onBackToAudio && (
        <button type="button" className={styles.chip} onClick={onBackToAudio}>
          Back to audio
        </button>
      )}
      <StatusError episode={episode} />
    </section>
  );
}

function SpeedSelect({ episode }: { episode: Episode }) {
  const current = speedFor(episode.status?.rate) ?? 1;
  return (
    <select className={styles.speedSelect} aria-label="Speed" value={current} onChange={(e) => episode.setRate(Number(e.currentTarget.value))}>
      {SPEEDS.map((s) => (
        <option key={s} value={s}>
          {s}×
        </option>
      ))}
    </select>
  );
}

/** Wide windows: the panel at the top of the side column. */
export function EpisodePanel({
  episode,
  indexDurationMs,
  chapters = [],
  following = true,
  onFollowChange,
  upNext,
}: PlayerProps & {
  chapters?: Chapter[];
  following?: boolean;
  onFollowChange?: (on: boolean) => void;
  /** After a natural end: the next handout that has an episode. */
  upNext?: { title: string; open: () => void } | null;
}) {
  const { load, status } = episode;
  let body: ReactNode;
  if (load.kind === "error") {
    body = (
      <div role="alert">
        <p className={styles.message}>{loadErrorText(load.error)}</p>
        {load.error !== "no_audio" && load.error !== "handout_gone" && (
          <button type="button" className={styles.textButton} onClick={() => void episode.play()}>
            Try again
          </button>
        )}
      </div>
    );
  } else if (!status) {
    body = (
      <>
        <p className={styles.kicker}>NARRATED EPISODE</p>
        <div className={styles.panelRow}>
          <span className={styles.label}>{listenLabel(episode, indexDurationMs)}</span>
          <button type="button" className={styles.roundButton} aria-label="Listen" disabled={load.kind === "loading"} onClick={() => void episode.play()}>
            {load.kind === "loading" ? <Ring load={load} /> : <Icon name="play" fill />}
          </button>
        </div>
      </>
    );
  } else {
    const finished = status.ended && status.naturalEnd;
    const chapter = currentChapter(chapters, status.positionMs);
    const pressed = speedFor(status.rate);
    body = (
      <>
        <p className={styles.kicker}>{finished ? "FINISHED" : status.playing ? "NOW PLAYING" : "PAUSED"}</p>
        <PositionSlider episode={episode} valueText={`${clockText(status.positionMs)} of ${clockText(status.durationMs)}`} />
        <div className={styles.times}>
          <span>{clockText(status.positionMs)}</span>
          <span>−{clockText(Math.max(0, status.durationMs - status.positionMs))}</span>
        </div>
        <div className={styles.transport}>
          <Transport episode={episode} />
        </div>
        <div className={styles.speeds} role="group" aria-label="Speed">
          {SPEEDS.map((s) => (
            <button key={s} type="button" className={styles.speed} aria-pressed={pressed === s} onClick={() => episode.setRate(s)}>
              {s}×
            </button>
          ))}
        </div>
        <label className={styles.follow}>
          <input type="checkbox" role="switch" checked={following} onChange={(e) => onFollowChange?.(e.currentTarget.checked)} />
          Follow along in the text
        </label>
        <StatusError episode={episode} />
        {finished && upNext && (
          <button type="button" className={styles.upNext} onClick={upNext.open}>
            <span className={styles.kicker}>UP NEXT</span>
            <span>{upNext.title}</span>
          </button>
        )}
        {chapters.length > 1 && (
          <nav aria-label="IN THIS EPISODE">
            <p className={styles.kicker}>IN THIS EPISODE</p>
            <ol className={styles.chapters}>
              {chapters.map((c) => (
                <li key={c.blockId}>
                  <button
                    type="button"
                    className={styles.chapter}
                    aria-current={chapter?.blockId === c.blockId ? "true" : undefined}
                    onClick={() => void episode.playFrom(() => c.ms)}
                  >
                    <span>{c.title}</span>
                    <span className={styles.clock}>{clockText(c.ms)}</span>
                  </button>
                </li>
              ))}
            </ol>
          </nav>
        )}
      </>
    );
  }
  return <aside className={styles.panel}>{body}</aside>;
}
