import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CallResult } from "../../frame/route";
import { DuelEngine, OPPONENT_LEFT, type DuelRules } from "./engine";
import { applyStreamMessage, type DuelTransport, type StreamHandlers } from "./transport";

const RULES: DuelRules = {
  questionCount: 3, perQuestionMs: 10_000, basePoints: 100, speedPoints: 50, confirmMs: 15_000,
  countdownMs: 2_000, revealMs: 1_000, pointsMs: 1_000, broadcastGraceMs: 5_000,
};

type Reply = CallResult<Record<string, unknown>>;
const ok = (data: Record<string, unknown> = {}): Reply => ({ ok: true, data });
const iso = (ms: number) => new Date(ms).toISOString();

/** A transport whose actions answer from `answers` (by action name) and whose stream stays open. */
class FakeTransport implements DuelTransport {
  sent: Record<string, unknown>[] = [];
  answers: Record<string, (body: Record<string, unknown>) => Reply | Promise<Reply>> = {};
  handlers: StreamHandlers | null = null;
  action = async (body: Record<string, unknown>) => {
    this.sent.push(body);
    const answer = this.answers[String(body.action)];
    return answer ? answer(body) : ok();
  };
  question = async () => ok({ type: "sata", labelStyle: "letter", stem: "Pick", options: [{ id: "a", text: "A" }, { id: "b", text: "B" }, { id: "c", text: "C" }] });
  events = (_m: string, cursor: string | null, handlers: StreamHandlers, signal: AbortSignal) => {
    this.handlers = handlers;
    return new Promise<{ ok: boolean; cursor: string | null; error?: string }>((resolve) => {
      signal.addEventListener("abort", () => resolve({ ok: false, cursor, error: "aborted" }));
    });
  };
  names = () => this.sent.map((b) => b.action);
  emit = (e: Record<string, unknown>) => this.handlers?.onEvent(e);
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("the duel engine", () => {
  let t: FakeTransport;
  let engine: DuelEngine;
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
    t = new FakeTransport();
    t.answers.admission = () => ok({ admitted: true, sessionToken: "st" });
    engine = new DuelEngine(t, "exam-1", RULES);
  });
  afterEach(() => {
    engine.dispose();
    vi.useRealTimers();
  });

  // Starts a ranked match that is paired with match "m1" and both sides accepted.
  async function activeMatch() {
    t.answers.enqueue = () => ok({ status: "matched", matchId: "m1", opponentName: "Bot" });
    t.answers.view = () => ok({ status: "pairing", serverNow: Date.now(), confirmDeadline: iso(Date.now() + 15_000) });
    engine.startRanked();
    await flush();
    expect(engine.getState().phase).toBe("confirming");
    await engine.confirm(true);
  }

  it("ignores a queue reply that arrives after Cancel", async () => {
    let answer: (r: Reply) => void = () => {};
    t.answers.enqueue = () => new Promise<Reply>((r) => (answer = r));
    engine.startRanked();
    await flush();
    engine.leave(null);
    answer(ok({ status: "matched", matchId: "m1" }));
    await flush();
    expect(engine.getState().phase).toBe("hub");
    expect(t.names()).not.toContain("view");
  });

  it("applies an event once, and a question during a reveal only after the points stage", async () => {
    await activeMatch();
    const now = Date.now();
    t.emit({ id: "e1", type: "question", index: 0, total: 3, startsAt: iso(now), deadline: iso(now + 10_000) });
    await flush();
    expect(engine.getState()).toMatchObject({ phase: "active", index: 0 });
    t.emit({ id: "e2", type: "opponent-answered", index: 0 });
    t.emit({ id: "e3", type: "reveal", index: 0, correctIds: ["a"], revealMs: 1000, pointsMs: 1000,
      me: { earned: 0, possible: 150, isCorrect: false, delta: 0, total: 0 }, opp: { earned: 140, possible: 150, isCorrect: true, delta: 140, total: 140 } });
    expect(engine.getState().revealStage).toBe("answer");
    t.emit({ id: "e4", type: "question", index: 1, total: 3, startsAt: iso(now + 5_000), deadline: iso(now + 15_000) });
    t.emit({ id: "e4", type: "question", index: 2, total: 3, startsAt: iso(now + 5_000), deadline: iso(now + 15_000) });
    expect(engine.getState().index).toBe(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.getState()).toMatchObject({ revealStage: "points", oppScore: 140 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.getState()).toMatchObject({ revealStage: "none", index: 1 });
  });

  it("locks in a lone pick before the deadline, and nudges after an unanswered one", async () => {
    await activeMatch();
    const now = Date.now();
    t.emit({ id: "q0", type: "question", index: 0, total: 3, startsAt: iso(now), deadline: iso(now + 10_000) });
    await vi.advanceTimersByTimeAsync(10);
    engine.select("b");
    await vi.advanceTimersByTimeAsync(10_000 - 750 - 10);
    expect(t.sent.filter((b) => b.action === "submit")).toEqual([{ action: "submit", match_id: "m1", index: 0, picks: ["b"] }]);

    const later = Date.now();
    t.emit({ id: "q1", type: "question", index: 1, total: 3, startsAt: iso(later), deadline: iso(later + 10_000) });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(engine.getState()).toMatchObject({ index: 1, answered: true });
    expect(t.names()).not.toContain("advance");
    await vi.advanceTimersByTimeAsync(150);
    expect(t.sent.filter((b) => b.action === "advance")).toEqual([{ action: "advance", match_id: "m1" }]);
  });

  it("marks the connection lost after three failed refreshes and clears it on the next event", async () => {
    await activeMatch();
    t.answers.view = () => ({ ok: false, error: "offline", status: 503 });
    await vi.advanceTimersByTimeAsync(2000 * 3);
    expect(engine.getState().connectionLost).toBe(true);
    t.emit({ id: "x", type: "opponent-answered", index: 5 });
    expect(engine.getState().connectionLost).toBe(false);
  });

  it("searches again when the opponent declines a ranked match", async () => {
    t.answers.enqueue = () => ok({ status: "matched", matchId: "m1", opponentName: "Bot" });
    t.answers.view = () => ok({ status: "pairing" });
    engine.startRanked();
    await flush();
    t.answers.enqueue = () => ok({ status: "queued" });
    t.emit({ id: "d", type: "declined", byMe: false, reason: "declined" });
    await flush();
    expect(engine.getState()).toMatchObject({ phase: "searching", notice: OPPONENT_LEFT });
  });

  it("forfeits at once as a defeat and records the match", async () => {
    await activeMatch();
    const now = Date.now();
    t.emit({ id: "q0", type: "question", index: 0, total: 3, startsAt: iso(now), deadline: iso(now + 10_000) });
    t.answers.view = () => ok({ status: "finished", rank: { tierBefore: 1, tierAfter: 1, starsBefore: 2, starsAfter: 1 } });
    await engine.forfeit();
    expect(engine.getState().result).toMatchObject({ outcome: "opponent", reason: "forfeit", iLeft: true, rank: { starsAfter: 1 } });
    expect(t.names()).toEqual(expect.arrayContaining(["record", "forfeit", "release"]));
  });
});

describe("stream messages", () => {
  it("moves the cursor only forward and reports errors", () => {
    const seen: unknown[] = [];
    const h: StreamHandlers = { onSync: (now, c) => seen.push(["sync", now, c]), onEvent: (e) => seen.push(e.id) };
    let r = applyStreamMessage({ event: "sync", data: { now: 5, cursor: "0" } }, null, h);
    expect(r.cursor).toBe("0");
    r = applyStreamMessage({ event: "event", data: { id: "a", at: "2" } }, r.cursor, h);
    r = applyStreamMessage({ event: "event", data: { id: "b", at: "1" } }, r.cursor, h);
    expect(r.cursor).toBe("2");
    expect(applyStreamMessage({ event: "event", data: 7 }, "2", h).cursor).toBe("2");
    expect(applyStreamMessage({ event: "error", data: {} }, "2", h).failed).toBe(true);
    expect(seen).toEqual([["sync", 5, "0"], "a", "b"]);
  });
});
