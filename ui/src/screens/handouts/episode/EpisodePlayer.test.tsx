import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../../../frame/test-bridge";
import { EpisodeBar, EpisodePanel } from "./EpisodePlayer";
import { useEpisode } from "./useEpisode";

afterEach(() => {
  cleanup();
  delete window.__VEXA_SHELL__;
});

const H = "3b241101-e2bb-4255-8caf-4136c566a962";

function Player({ wide = false }: { wide?: boolean }) {
  const episode = useEpisode(H, "Fluids");
  return wide ? <EpisodePanel episode={episode} indexDurationMs={720_000} /> : <EpisodeBar episode={episode} indexDurationMs={720_000} />;
}

/** A shell whose audio_load waits until the test answers it. */
function shell(reply: unknown) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let release: () => void = () => {};
  const loaded = new Promise<void>((r) => (release = r));
  const bridge: FakeBridge = installFakeBridge({
    audio_events: (a) => void calls.push({ cmd: "audio_events", args: a as Record<string, unknown> }),
    audio_load: async (a) => {
      calls.push({ cmd: "audio_load", args: a as Record<string, unknown> });
      await loaded;
      return reply;
    },
    audio_play: () => void calls.push({ cmd: "audio_play", args: {} }),
    audio_seek: (a) => void calls.push({ cmd: "audio_seek", args: a as Record<string, unknown> }),
    audio_stop: () => void calls.push({ cmd: "audio_stop", args: {} }),
    audio_rate: (a) => void calls.push({ cmd: "audio_rate", args: a as Record<string, unknown> }),
  });
  const channel = (cmd: string, name: string) => Number(String(calls.find((c) => c.cmd === cmd)!.args[name]).split(":")[1]);
  let sent = 0;
  const send = (cmd: string, name: string, message: unknown) =>
    act(() => bridge.deliver(channel(cmd, name), JSON.stringify({ index: sent++, message })));
  return { bridge, calls, release, channel, send };
}

const status = (over: object) => ({
  handoutId: H, loaded: true, playing: false, positionMs: 61_000, durationMs: 720_000, rate: 1.25,
  ended: false, naturalEnd: false, error: null, block: null, ...over,
});

describe("narrated episode player", () => {
  it("downloads with progress, then plays and shows the controls", async () => {
    const s = shell({ ok: true, durationMs: 720_000, cues: { cues: [{ t: 1, block: "b" }] }, startMs: 0, rate: 1, stale: false, examCode: "NX" });
    render(<Player />);
    expect(screen.getByRole("button", { name: "Listen · 12 min" })).toBeEnabled();
    fireEvent.click(screen.getByRole("button", { name: "Listen · 12 min" }));
    await waitFor(() => expect(s.calls.some((c) => c.cmd === "audio_load")).toBe(true));
    expect(screen.getByRole("button", { name: "Getting the episode…" })).toBeDisabled();
    let index = 0;
    act(() => s.bridge.deliver(s.channel("audio_load", "progress"), JSON.stringify({ index: index++, message: { received: 400, total: 1000 } })));
    expect(screen.getByRole("button", { name: "Downloading… 40%" })).toBeDisabled();
    s.release();
    await waitFor(() => expect(s.calls.some((c) => c.cmd === "audio_play")).toBe(true));

    // Statuses of another handout are ignored; this one's show the controls.
    act(() => s.bridge.deliver(s.channel("audio_events", "events"), JSON.stringify({ index: 0, message: status({ handoutId: "other" }) })));
    expect(screen.queryByRole("region", { name: "Handout audio" })).toBeNull();
    act(() => s.bridge.deliver(s.channel("audio_events", "events"), JSON.stringify({ index: 1, message: status({ error: "device_lost" }) })));
    expect(screen.getByRole("region", { name: "Handout audio" })).toBeInTheDocument();
    expect(screen.getByText("1:01")).toBeInTheDocument();
    expect(screen.getByText("Paused: the audio output changed.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Back 15 seconds" }));
    expect(s.calls.at(-1)).toEqual({ cmd: "audio_seek", args: { ms: 46_000 } });
    cleanup();
    expect(s.calls.at(-1)?.cmd).toBe("audio_stop");
  });

  it("shows load errors in the user's words, with a retry where it can help", async () => {
    const s = shell({ ok: false, error: "no_audio" });
    render(<Player />);
    fireEvent.click(screen.getByRole("button", { name: "Listen · 12 min" }));
    s.release();
    expect(await screen.findByText("This handout has no audio right now.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
  });

  it("marks the speed in effect in the panel", async () => {
    const s = shell({ ok: true, durationMs: 720_000, cues: { cues: [] } });
    render(<Player wide />);
    act(() => s.bridge.deliver(s.channel("audio_events", "events"), JSON.stringify({ index: 0, message: status({ playing: true }) })));
    expect(screen.getByText("NOW PLAYING")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "1.25×" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(screen.getByRole("button", { name: "1.5×" }));
    expect(s.calls.at(-1)).toEqual({ cmd: "audio_rate", args: { rate: 1.5 } });
  });
});
