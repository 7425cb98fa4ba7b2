import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { DuelScreen } from "./DuelScreen";
import { INITIAL_STATE, type DuelResult } from "./engine";
import { ResultStage } from "./ResultStage";
import { navigation } from "../../frame/route";
import { duelTransport } from "./transport";

afterEach(() => {
  cleanup();
  queryClient.clear();
  delete window.__VEXA_SHELL__;
});

function show(element: ReactElement, at: string, answer: () => unknown) {
  installFakeBridge({ app_call: answer });
  const router = createMemoryRouter([{ path: "*", element }], { initialEntries: [at] });
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
}

describe("the duel screen", () => {
  it("has nothing to show without an exam that takes part in duels", async () => {
    show(<DuelScreen />, "/study/duel", () => ({ status: 404, body: { error: "not_found" } }));
    expect(await screen.findByText("Nothing here.")).toBeInTheDocument();
  });
});

describe("the result", () => {
  // [ranked, the result, title, line]
  const cases: [boolean, Partial<DuelResult>, string, string][] = [
    [true, { outcome: "me", reason: "afk" }, "Victory", "Bea left the duel."],
    [true, { outcome: "me", reason: "forfeit" }, "Victory", "Bea forfeited."],
    [false, { outcome: "me", reason: "score" }, "Victory", "You out-scored Bea."],
    [true, { outcome: "opponent", reason: "forfeit", iLeft: true }, "Defeat", "You forfeited."],
    [true, { outcome: "opponent", reason: "forfeit", iLeft: false }, "Defeat", "Bea edged you out."],
    [true, { outcome: "draw", reason: "score" }, "Draw", "Dead even \u2014 no ground gained."],
  ];
  it.each(cases)("ranked %s, %j: %s", (ranked, result, title, line) => {
    const state = { ...INITIAL_STATE, phase: "finished" as const, ranked, opponent: { name: "Bea", tier: 0, stars: 0 },
      result: { outcome: "me" as const, reason: null, iLeft: false, rank: null, myPoints: 420, oppPoints: 380, ...result } };
    render(<ResultStage state={state} rank={{ tier: 1, stars: 2 }} onRematch={() => {}} onDone={() => {}} />);
    expect(screen.getByRole("heading", { name: title })).toBeInTheDocument();
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.getByText(ranked ? "RANKED DUEL \u00b7 FINAL" : "FRIENDLY MATCH \u00b7 FINAL")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: ranked ? "Rematch" : "Ranked match" })).toBeInTheDocument();
  });
});

describe("the duel's event stream", () => {
  const handlers = { onSync: () => {}, onEvent: () => {} };

  it("asks from the cursor it has, reads every message and answers the cursor reached", async () => {
    const bodies: Record<string, unknown>[] = [];
    const synced: unknown[] = [];
    const bridge = installFakeBridge({
      duel_events: (args) => {
        const { body, events } = args as { body: Record<string, unknown>; events: string };
        bodies.push(body);
        const id = Number(events.split(":")[1]);
        const send = (index: number, message: unknown) => bridge.deliver(id, JSON.stringify({ index, message }));
        send(0, { event: "sync", data: { cursor: "0005" } });
        send(1, { event: "sync", data: { now: 7, cursor: "0006" } });
        send(2, { event: "event", data: { id: "e", at: "0002" } });
        send(3, { event: "done", data: { cursor: "0004" } });
        return { ok: true };
      },
    });
    const h = { onSync: (now: number, cursor: string) => synced.push([now, cursor]), onEvent: (e: Record<string, unknown>) => synced.push(e.id) };
    // The first sync names the start when none is known; events and the end only move it forward.
    expect(await duelTransport.events("m1", null, h, new AbortController().signal)).toEqual({ ok: true, cursor: "0005" });
    expect(await duelTransport.events("m1", "0003", h, new AbortController().signal)).toEqual({ ok: true, cursor: "0004" });
    expect(bodies.map(({ token, ...rest }) => [/^s\d+-\d+$/.test(String(token)), rest])).toEqual([
      [true, { match_id: "m1" }],
      [true, { match_id: "m1", since: "0003" }],
    ]);
    expect(synced).toEqual([[7, "0006"], "e", [7, "0006"], "e"]);
  });

  it.each([
    [{ ok: false, error: "not_found" }, { ok: false, cursor: "c1", error: "not_found" }],
    [{ ok: false }, { ok: false, cursor: "c1", error: "failed" }],
    [{ ok: false, error: "signed_out" }, { ok: false, cursor: "c1", error: "signed_out" }],
  ])("answers a stream ending %j as %j", async (end, result) => {
    vi.spyOn(navigation, "currentPath").mockReturnValue("/study/duel");
    const load = vi.spyOn(navigation, "load").mockImplementation(() => {});
    installFakeBridge({ duel_events: () => end });
    expect(await duelTransport.events("m1", "c1", handlers, new AbortController().signal)).toEqual(result);
    expect(load.mock.calls).toEqual((end as { error?: string }).error === "signed_out" ? [["/sign-in?next=%2Fstudy%2Fduel"]] : []);
    vi.restoreAllMocks();
  });

  it("fails a stream that reported an error, and answers aborted once stopped", async () => {
    let bridge = installFakeBridge({
      duel_events: (args) => {
        bridge.deliver(Number(String((args as { events: string }).events).split(":")[1]), JSON.stringify({ index: 0, message: { event: "error", data: {} } }));
        return { ok: true };
      },
    });
    expect(await duelTransport.events("m1", null, handlers, new AbortController().signal)).toEqual({ ok: false, cursor: null, error: "failed" });
    let finish: (v: unknown) => void = () => {};
    bridge = installFakeBridge({ duel_events: () => new Promise((r) => (finish = r)), duel_cancel: () => ({}) });
    const stop = new AbortController();
    const run = duelTransport.events("m1", "c2", handlers, stop.signal);
    await vi.waitFor(() => expect(bridge.posted.some((p) => p.includes("duel_events"))).toBe(true));
    stop.abort();
    finish({ ok: true });
    expect(await run).toEqual({ ok: false, cursor: "c2", error: "aborted" });
    const token = JSON.parse(bridge.posted.find((p) => p.includes("duel_events"))!).args.body.token;
    await vi.waitFor(() => expect(bridge.posted.map((p) => JSON.parse(p)).filter((p) => p.cmd === "duel_cancel")).toEqual([{ cmd: "duel_cancel", args: { token } }]));
  });
});
