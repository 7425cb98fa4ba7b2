// @vitest-environment node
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

  it("ignores events that do not fit the match as it stands", async () => {
    t.answers.enqueue = () => ok({ status: "matched", matchId: "m1", opponentName: "Bot" });
    t.answers.view = () => ok({ status: "pairing" });
    engine.startRanked();
    await flush();
    t.emit({ id: "c0", type: "confirm", opponent: false });
    t.emit({ id: "d0", type: "declined", byMe: true, reason: "declined" });
    expect(engine.getState()).toMatchObject({ phase: "confirming", matchId: "m1", oppConfirmed: false });
    t.emit({ id: "c1", type: "confirm", opponent: true });
    expect(engine.getState().oppConfirmed).toBe(true);

    const now = Date.now();
    t.emit({ id: "q0", type: "question", index: 0, total: 3, startsAt: iso(now), deadline: iso(now + 10_000) });
    t.emit({ id: "o1", type: "opponent-answered", index: 1 });
    expect(engine.getState()).toMatchObject({ phase: "active", index: 0, oppAnswered: false });
    t.emit({ id: "o0", type: "opponent-answered", index: 0 });
    expect(engine.getState().oppAnswered).toBe(true);
    const side = (earned: number) => ({ earned, possible: 150, isCorrect: earned > 0, delta: earned, total: earned });
    t.emit({ id: "r1", type: "reveal", index: 1, correctIds: ["b"], me: side(50), opp: side(0) });
    expect(engine.getState().revealStage).toBe("none");
    t.emit({ id: "r0", type: "reveal", index: 0, correctIds: ["a"], me: side(120), opp: side(0), revealMs: 1000, pointsMs: 1000 });
    t.emit({ id: "r0b", type: "reveal", index: 0, correctIds: ["c"], me: side(0), opp: side(0), revealMs: 1000, pointsMs: 1000 });
    expect(engine.getState().reveal).toMatchObject({ correctIds: ["a"], me: { earned: 120 }, timedOut: true });
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.getState()).toMatchObject({ revealStage: "points", myScore: 120, oppScore: 0 });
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

    // A pick made after the automatic lock-in is sent when time runs out.
    const last = Date.now();
    t.emit({ id: "q2", type: "question", index: 2, total: 3, startsAt: iso(last), deadline: iso(last + 10_000) });
    await vi.advanceTimersByTimeAsync(10_000 - 500);
    engine.select("c");
    await vi.advanceTimersByTimeAsync(500);
    expect(t.sent.filter((b) => b.action === "submit").at(-1)).toEqual({ action: "submit", match_id: "m1", index: 2, picks: ["c"] });
  });

  it("takes picks only once the question has started, and no more than the question takes", async () => {
    await activeMatch();
    const options = ["a", "b", "c", "d"].map((id) => ({ id, text: id.toUpperCase() }));
    // [the question, picks tried in order, picks kept, whether it can be locked in]
    const cases: [Record<string, unknown>, string[], string[], boolean][] = [
      [{ type: "single" }, ["a", "c"], ["c"], true],
      [{ type: "select_n", selectCount: 2 }, ["a"], ["a"], false],
      [{ type: "select_n", selectCount: 2 }, ["a", "b", "c"], ["a", "b"], true],
      [{ type: "select_n", selectCount: 2 }, ["a", "b", "a"], ["b"], false],
      [{ type: "select_n" }, ["a", "b", "c", "d"], ["a", "b", "c", "d"], true],
      [{ type: "sata" }, ["d", "b"], ["d", "b"], true],
    ];
    for (const [index, [question, tries, kept, lockable]] of cases.entries()) {
      t.question = async () => ok({ labelStyle: "letter", stem: "Pick", options, ...question });
      const startsAt = Date.now() + 1_000;
      t.emit({ id: `q${index}`, type: "question", index, total: cases.length, startsAt: iso(startsAt), deadline: iso(startsAt + 10_000) });
      // Fetched half a second ahead, but not answerable before it starts.
      await vi.advanceTimersByTimeAsync(600);
      expect(engine.getState().question, `case ${index}`).not.toBeNull();
      engine.select("a");
      expect(engine.getState().picks, `case ${index}`).toEqual([]);
      await vi.advanceTimersByTimeAsync(400);
      for (const id of tries) engine.select(id);
      expect(engine.getState().picks, `case ${index}`).toEqual(kept);
      expect(engine.canLockIn(), `case ${index}`).toBe(lockable);
    }
  });

  it("waits its turn for admission, asking again every four seconds", async () => {
    let turns = 0;
    t.answers.admission = () => (++turns < 3 ? ok({ admitted: false, ahead: 4 - turns }) : ok({ admitted: true, sessionToken: "st" }));
    t.answers.enqueue = () => ok({ status: "queued" });
    engine.startRanked();
    await flush();
    expect(engine.getState()).toMatchObject({ phase: "admitting", ahead: 3 });
    await vi.advanceTimersByTimeAsync(3_999);
    expect(turns).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(engine.getState().ahead).toBe(2);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(t.names().slice(0, 4)).toEqual(["admission", "admission", "admission", "enqueue"]);
    expect(engine.getState().phase).toBe("searching");
  });

  it.each([
    ["no_questions", "no_questions"],
    ["closed", "failed"],
    ["matched", "failed"],
  ])("a queue answered %s fails with %s", async (status, code) => {
    t.answers.enqueue = () => ok({ status });
    engine.startRanked();
    await flush();
    expect(engine.getState()).toMatchObject({ phase: "error", error: code });
  });

  it("searches with one broadcast after the grace and a heartbeat every ten seconds", async () => {
    t.answers.enqueue = () => ok({ status: "queued" });
    const sent = (action: string) => t.sent.filter((b) => b.action === action);
    engine.startRanked();
    await flush();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(sent("broadcast")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent("broadcast")).toEqual([{ action: "broadcast", exam: "exam-1" }]);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(sent("heartbeat")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent("heartbeat")).toEqual([{ action: "heartbeat" }]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sent("broadcast")).toHaveLength(1);
    // Once a match is open the heartbeat names it.
    t.answers.enqueue = () => ok({ status: "matched", matchId: "m1" });
    await vi.advanceTimersByTimeAsync(2_500);
    expect(engine.getState().matchId).toBe("m1");
    await vi.advanceTimersByTimeAsync(7_500);
    expect(sent("heartbeat").at(-1)).toEqual({ action: "heartbeat", match_id: "m1" });
  });

  it("marks the connection lost after three failed refreshes and clears it on the next event", async () => {
    await activeMatch();
    t.answers.view = () => ({ ok: false, error: "offline", status: 503 });
    await vi.advanceTimersByTimeAsync(2000 * 3);
    expect(engine.getState().connectionLost).toBe(true);
    t.emit({ id: "x", type: "opponent-answered", index: 5 });
    expect(engine.getState().connectionLost).toBe(false);
  });

  it("keeps its own acceptance, loses the connection only at the third failed refresh and regains it on a good one", async () => {
    await activeMatch();
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.getState()).toMatchObject({ phase: "confirming", iConfirmed: true });
    t.answers.view = () => ({ ok: false, error: "offline", status: 503 });
    await vi.advanceTimersByTimeAsync(2000 * 2);
    expect(engine.getState().connectionLost).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.getState().connectionLost).toBe(true);
    t.answers.view = () => ok({ status: "active", myPoints: 0, oppPoints: 0 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.getState()).toMatchObject({ phase: "active", connectionLost: false });
    t.answers.view = () => ({ ok: false, error: "not_found", status: 404 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.getState()).toMatchObject({ phase: "error", error: "failed" });
  });

  it("finishes with the points the view reports, never below the running scores", async () => {
    await activeMatch();
    const now = Date.now();
    t.emit({ id: "q0", type: "question", index: 0, total: 3, startsAt: iso(now), deadline: iso(now + 10_000) });
    const side = (total: number) => ({ earned: total, possible: 150, isCorrect: true, delta: total, total });
    t.emit({ id: "r0", type: "reveal", index: 0, correctIds: ["a"], me: side(140), opp: side(90), revealMs: 1000, pointsMs: 1000 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.getState()).toMatchObject({ myScore: 140, oppScore: 90 });
    t.answers.view = () => ok({ status: "finished", outcome: "opponent", reason: "score", myPoints: 100, oppPoints: 230 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.getState()).toMatchObject({ phase: "finished", result: { outcome: "opponent", reason: "score", iLeft: false, myPoints: 140, oppPoints: 230 } });
    const record = t.sent.find((b) => b.action === "record");
    expect(record).toMatchObject({ action: "record", match_id: "m1", tz: Intl.DateTimeFormat().resolvedOptions().timeZone });
  });

  it("catches up from the view, but leaves the scores alone while a reveal runs", async () => {
    await activeMatch();
    const now = Date.now();
    t.answers.view = () => ok({ status: "active", index: 1, total: 3, startsAt: iso(now), deadline: iso(now + 10_000), answered: true, myPoints: 200, oppPoints: 50 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.getState()).toMatchObject({ phase: "active", index: 1, answered: true, myScore: 200, oppScore: 50 });
    t.answers.view = () => ok({ status: "active", myPoints: 999, oppPoints: 999 });
    await vi.advanceTimersByTimeAsync(10);
    const side = (total: number) => ({ earned: 100, possible: 150, isCorrect: true, delta: 100, total });
    t.emit({ id: "r1", type: "reveal", index: 1, correctIds: ["a"], me: side(300), opp: side(50), revealMs: 3000, pointsMs: 3000 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.getState()).toMatchObject({ revealStage: "answer", index: 1, myScore: 200, oppScore: 50 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.getState()).toMatchObject({ revealStage: "points", index: 1, myScore: 300, oppScore: 50 });
    // A view naming no question keeps the one shown.
    await vi.advanceTimersByTimeAsync(3000);
    expect(engine.getState()).toMatchObject({ revealStage: "none", index: 1, myScore: 999, oppScore: 999 });
  });

  it("fetches the question half a second ahead, again sooner when too early, twenty times at most", async () => {
    await activeMatch();
    const asked: number[] = [];
    t.question = async () => {
      asked.push(Date.now());
      return { ok: false, error: asked.length === 1 ? "too_early" : "failed", status: 409 };
    };
    const start = Date.now() + 1_000;
    t.emit({ id: "q0", type: "question", index: 0, total: 3, startsAt: iso(start), deadline: iso(start + 60_000) });
    await vi.advanceTimersByTimeAsync(499);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1 + 250 + 600);
    expect(asked.map((at) => at - start)).toEqual([-500, -250, 350]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(asked).toHaveLength(21);
  });

  it("asks for the view at once when the question or the answer is refused, but not for a rejected answer", async () => {
    await activeMatch();
    const views = () => t.names().filter((n) => n === "view").length;
    let before = views();
    t.question = async () => ({ ok: false, error: "answer_rejected", status: 409 });
    t.emit({ id: "q0", type: "question", index: 0, total: 3, startsAt: iso(Date.now() + 500), deadline: iso(Date.now() + 10_000) });
    await vi.advanceTimersByTimeAsync(10);
    expect(views()).toBe(before + 1);

    t.question = new FakeTransport().question;
    for (const [index, error, refreshed] of [[1, "offline", true], [2, "answer_rejected", false]] as const) {
      t.answers.submit = () => ({ ok: false, error, status: 409 });
      t.emit({ id: `q${index}`, type: "question", index, total: 3, startsAt: iso(Date.now()), deadline: iso(Date.now() + 10_000) });
      await vi.advanceTimersByTimeAsync(10);
      engine.select("a");
      before = views();
      await engine.lockIn();
      expect(views(), error).toBe(refreshed ? before + 1 : before);
    }
  });

  it("starts once, forfeits only a running match and looks again when the page comes back", async () => {
    t.answers.enqueue = () => ok({ status: "matched", matchId: "m1", opponentName: "Bot" });
    t.answers.view = () => ok({ status: "pairing" });
    const count = (action: string) => t.names().filter((n) => n === action).length;
    engine.resumed();
    engine.startRanked();
    engine.startRanked();
    await flush();
    expect([count("view"), count("admission"), count("enqueue")]).toEqual([1, 1, 1]);
    await engine.forfeit();
    expect(engine.getState().phase).toBe("confirming");
    expect(count("forfeit")).toBe(0);
    engine.resumed();
    expect(count("view")).toBe(2);
  });

  it("ends a match that finishes during a reveal only after the points stage", async () => {
    await activeMatch();
    const now = Date.now();
    t.emit({ id: "q0", type: "question", index: 0, total: 3, startsAt: iso(now), deadline: iso(now + 10_000) });
    const side = (total: number) => ({ earned: total, possible: 150, isCorrect: total > 0, delta: total, total });
    t.emit({ id: "r0", type: "reveal", index: 0, correctIds: ["a"], me: side(150), opp: side(0), revealMs: 1000, pointsMs: 1000 });
    t.emit({ id: "f", type: "finished", outcome: "me", reason: "score", iLeft: false, rank: { tierBefore: 1, tierAfter: 1, starsBefore: 2, starsAfter: 3 } });
    t.emit({ id: "q1", type: "question", index: 1, total: 3, startsAt: iso(now + 3000), deadline: iso(now + 13_000) });
    await vi.advanceTimersByTimeAsync(1999);
    expect(engine.getState()).toMatchObject({ phase: "active", revealStage: "points" });
    await vi.advanceTimersByTimeAsync(1);
    expect(engine.getState()).toMatchObject({ phase: "finished", index: 0, result: { outcome: "me", myPoints: 150, oppPoints: 0, rank: { starsAfter: 3 } } });
  });

  it.each([
    ["after accepting it searches again", true, { phase: "searching", notice: OPPONENT_LEFT }],
    ["before accepting it is called off", false, { phase: "hub", notice: "The duel was called off." }],
  ])("a ranked match abandoned while confirming: %s", async (_name, accepted, expected) => {
    t.answers.enqueue = () => ok({ status: "matched", matchId: "m1", opponentName: "Bot" });
    t.answers.view = () => ok({ status: "pairing" });
    engine.startRanked();
    await flush();
    if (accepted) await engine.confirm(true);
    t.answers.enqueue = () => ok({ status: "queued" });
    t.answers.view = () => ok({ status: "abandoned" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.getState()).toMatchObject({ ...expected, matchId: null });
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

describe("friend challenges", () => {
  let t: FakeTransport;
  let engine: DuelEngine;
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
    t = new FakeTransport();
    t.answers.admission = () => ok({ admitted: true, sessionToken: "st-1" });
    t.answers.create_challenge = () => ok({ code: "K7Q2ZX" });
    t.answers.view = () => ok({ status: "pairing", ranked: false });
    engine = new DuelEngine(t, "exam-1", RULES);
  });
  afterEach(() => {
    engine.dispose();
    vi.useRealTimers();
  });
  const polls = () => t.sent.filter((b) => b.action === "challenge_status");

  it("shares a fresh code and polls its status until a friend joins", async () => {
    let status: Record<string, unknown> = { status: "waiting" };
    t.answers.challenge_status = () => ok(status);
    engine.startFriend();
    await flush();
    expect(t.sent.slice(0, 2)).toEqual([{ action: "admission" }, { action: "create_challenge", exam: "exam-1" }]);
    expect(engine.getState()).toMatchObject({ phase: "share", code: "K7Q2ZX", ranked: false });
    await vi.advanceTimersByTimeAsync(2_499);
    expect(polls()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(2_500);
    expect(polls()).toEqual([{ action: "challenge_status", code: "K7Q2ZX" }, { action: "challenge_status", code: "K7Q2ZX" }]);
    expect(engine.getState().phase).toBe("share");
    status = { status: "accepted", matchId: "m9", opponentName: "Bea" };
    await vi.advanceTimersByTimeAsync(2_500);
    expect(engine.getState()).toMatchObject({ phase: "confirming", matchId: "m9", ranked: false, opponent: { name: "Bea" } });
    expect(t.handlers).not.toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls()).toHaveLength(3);
  });

  it.each(["expired", "cancelled"])("fails with an expired challenge when its status is %s", async (word) => {
    t.answers.challenge_status = () => ok({ status: word });
    engine.startFriend();
    await vi.advanceTimersByTimeAsync(2_500);
    expect(engine.getState()).toMatchObject({ phase: "error", error: "challenge_expired" });
    expect(t.names()).toContain("release");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls()).toHaveLength(1);
  });

  it("keeps polling through a failed status read", async () => {
    let n = 0;
    t.answers.challenge_status = () => (++n === 1 ? { ok: false, error: "offline", status: 503 } : ok({ status: "accepted", matchId: "m2" }));
    engine.startFriend();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(engine.getState()).toMatchObject({ phase: "confirming", matchId: "m2", opponent: { name: "Kalaban" } });
  });

  it("cancels while waiting: back to the lobby, the session released, a late status reply ignored", async () => {
    let answer: (r: Reply) => void = () => {};
    t.answers.challenge_status = () => new Promise<Reply>((r) => (answer = r));
    engine.startFriend();
    await vi.advanceTimersByTimeAsync(2_500);
    expect(polls()).toHaveLength(1);
    engine.leave(null);
    expect(engine.getState()).toMatchObject({ phase: "hub", code: null });
    expect(t.sent.filter((b) => b.action === "release")).toEqual([{ action: "release", session_token: "st-1" }]);
    answer(ok({ status: "accepted", matchId: "m3", opponentName: "Bea" }));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(engine.getState().phase).toBe("hub");
    expect(polls()).toHaveLength(1);
    expect(t.names()).not.toContain("view");
  });

  it("joins by code into an unranked confirmation", async () => {
    t.answers.accept_challenge = () => ok({ status: "matched", matchId: "m4", opponentName: "Carlo" });
    engine.join("AB12CD");
    await flush();
    expect(t.sent[1]).toEqual({ action: "accept_challenge", code: "AB12CD" });
    expect(engine.getState()).toMatchObject({ phase: "confirming", matchId: "m4", ranked: false, opponent: { name: "Carlo" } });
  });

  it.each<[string, Reply, string]>([
    ["self", ok({ status: "self" }), "join_self"],
    ["busy", ok({ status: "busy" }), "join_busy"],
    ["expired", ok({ status: "expired" }), "join_expired"],
    ["not found", ok({ status: "not_found" }), "join_not_found"],
    ["no questions", ok({ status: "no_questions" }), "join_no_questions"],
    ["a malformed code", { ok: false, error: "invalid_field", status: 400 }, "not_found"],
    ["offline", { ok: false, error: "offline", status: 503 }, "offline"],
    ["matched without a match", ok({ status: "matched" }), "join_matched"],
  ])("a join answered %s fails with its code", async (_name, reply, code) => {
    t.answers.accept_challenge = () => reply;
    engine.join("AB12CD");
    await flush();
    expect(engine.getState()).toMatchObject({ phase: "error", error: code });
    t.answers.accept_challenge = () => ok({ status: "matched", matchId: "m5" });
    engine.retry();
    expect(engine.getState()).toMatchObject({ phase: "admitting", ranked: false });
    await flush();
    expect(t.sent.filter((b) => b.action === "accept_challenge").map((b) => b.code)).toEqual(["AB12CD", "AB12CD"]);
    expect(engine.getState()).toMatchObject({ phase: "confirming", matchId: "m5", ranked: false });
  });

  it("leaves a declined friendly for the lobby with a notice, and ignores the stream after", async () => {
    t.answers.accept_challenge = () => ok({ status: "matched", matchId: "m6", opponentName: "Carlo" });
    engine.join("AB12CD");
    await flush();
    const stale = t.handlers!;
    t.emit({ id: "d1", type: "declined", byMe: false, reason: "declined" });
    expect(engine.getState()).toMatchObject({ phase: "hub", notice: "Your opponent declined the duel.", matchId: null });
    stale.onEvent({ id: "q0", type: "question", index: 0, total: 3, startsAt: iso(Date.now()), deadline: iso(Date.now() + 10_000) });
    stale.onEvent({ id: "f", type: "finished", outcome: "me", reason: "score" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(engine.getState()).toMatchObject({ phase: "hub", index: -1, result: null });
    expect(t.names()).not.toContain("record");
  });

  // A friendly never falls back to a search: however its confirmation ends, it is called off.
  // The deadline check looks again at most once before giving up, never in a tight loop.
  it.each<[string, (deadline: number) => void, number]>([
    ["the server abandons it", () => (t.answers.view = () => ok({ status: "abandoned", ranked: false })), 0],
    ["the accept is answered gone", () => (t.answers.confirm = () => ok({ status: "gone" })), 0],
    ["its deadline passes while the server still pairs", () => {}, 18_001],
  ])("calls off a friendly when %s", async (_name, arrange, calledOffAt) => {
    const start = Date.now();
    const deadline = start + 15_000;
    t.answers.view = () => ok({ status: "pairing", ranked: false, serverNow: Date.now(), confirmDeadline: iso(deadline) });
    t.answers.accept_challenge = () => ok({ status: "matched", matchId: "m8", opponentName: "Carlo" });
    engine.join("AB12CD");
    await flush();
    arrange(deadline);
    await engine.confirm(true);
    if (calledOffAt > 0) {
      await vi.advanceTimersByTimeAsync(calledOffAt - 1 - (Date.now() - start));
      expect(engine.getState().phase).toBe("confirming");
      const views = t.names().filter((n) => n === "view").length;
      expect(views).toBeLessThan(15);
    }
    await vi.advanceTimersByTimeAsync(2_000);
    expect(engine.getState()).toMatchObject({ phase: "hub", notice: "The duel was called off.", matchId: null });
    expect(t.names()).not.toContain("enqueue");
  });

  it("ignores the stream of a friendly the learner declined", async () => {
    t.answers.challenge_status = () => ok({ status: "accepted", matchId: "m7", opponentName: "Bea" });
    engine.startFriend();
    await vi.advanceTimersByTimeAsync(2_500);
    const stale = t.handlers!;
    await engine.confirm(false);
    expect(t.sent).toContainEqual({ action: "confirm", match_id: "m7", accept: false });
    expect(engine.getState()).toMatchObject({ phase: "hub", notice: null });
    stale.onEvent({ id: "c", type: "confirm", opponent: true });
    stale.onEvent({ id: "q0", type: "question", index: 0, total: 3, startsAt: iso(Date.now()), deadline: iso(Date.now() + 10_000) });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(engine.getState()).toMatchObject({ phase: "hub", oppConfirmed: false, index: -1 });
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
    // The stream's end names the cursor it reached; an older one, or none, keeps ours.
    expect(applyStreamMessage({ event: "done", data: { cursor: "3" } }, "2", h)).toEqual({ cursor: "3", failed: false });
    expect(applyStreamMessage({ event: "done", data: { cursor: "1" } }, "2", h).cursor).toBe("2");
    expect(applyStreamMessage({ event: "done", data: { at: "9" } }, "2", h).cursor).toBe("2");
    expect(seen).toEqual([["sync", 5, "0"], "a", "b"]);
  });
});
