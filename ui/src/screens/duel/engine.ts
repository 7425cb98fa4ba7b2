// The duel client: a state machine kept in step with the backend, which referees the match. It
// polls the match's actions, follows the match's event stream and keeps the local clock in line
// with the server's. Screens only draw `getState()` and call the operations.
//
// Everything is asynchronous and overlapping: the epoch makes late replies of an abandoned
// attempt harmless, the open match id drops replies of a closed match, the refreshing flag keeps
// views from overlapping and the seen-id set makes stream and refresh delivery idempotent.

import type { DuelTransport } from "./transport";

export interface DuelRules {
  questionCount: number;
  perQuestionMs: number;
  basePoints: number;
  speedPoints: number;
  confirmMs: number;
  countdownMs: number;
  revealMs: number;
  pointsMs: number;
  broadcastGraceMs: number;
}

export type DuelPhase = "hub" | "admitting" | "searching" | "share" | "confirming" | "active" | "finished" | "error";

export interface RankChange {
  tierBefore: number;
  tierAfter: number;
  starsBefore: number;
  starsAfter: number;
}

export interface Side {
  earned: number;
  possible: number;
  isCorrect: boolean;
  delta: number;
  total: number;
}

export interface DuelQuestion {
  type: string;
  selectCount?: number | null;
  labelStyle?: string | null;
  subject?: string;
  stem: string;
  stemImages?: string[];
  options: { id: string; text: string; images?: string[] }[];
}

export interface DuelResult {
  outcome: "me" | "opponent" | "draw";
  reason: string | null;
  iLeft: boolean;
  rank: RankChange | null;
  myPoints: number;
  oppPoints: number;
}

export interface DuelState {
  phase: DuelPhase;
  ranked: boolean;
  ahead: number;
  code: string | null;
  error: string | null;
  notice: string | null;
  matchId: string | null;
  opponent: { name: string; tier: number; stars: number };
  confirmDeadline: number | null;
  iConfirmed: boolean;
  oppConfirmed: boolean;
  index: number;
  total: number;
  startsAt: number | null;
  deadline: number | null;
  question: DuelQuestion | null;
  picks: string[];
  answered: boolean;
  oppAnswered: boolean;
  revealStage: "none" | "answer" | "points";
  reveal: { correctIds: string[]; me: Side | null; opp: Side | null; timedOut: boolean } | null;
  myScore: number;
  oppScore: number;
  connectionLost: boolean;
  result: DuelResult | null;
}

export const DEFAULT_OPPONENT = "Kalaban";

export const INITIAL_STATE: DuelState = {
  phase: "hub",
  ranked: true,
  ahead: 0,
  code: null,
  error: null,
  notice: null,
  matchId: null,
  opponent: { name: DEFAULT_OPPONENT, tier: 0, stars: 0 },
  confirmDeadline: null,
  iConfirmed: false,
  oppConfirmed: false,
  index: -1,
  total: 10,
  startsAt: null,
  deadline: null,
  question: null,
  picks: [],
  answered: false,
  oppAnswered: false,
  revealStage: "none",
  reveal: null,
  myScore: 0,
  oppScore: 0,
  connectionLost: false,
  result: null,
};

export const HEARTBEAT_MS = 10_000;
export const ADMISSION_POLL_MS = 4_000;
export const QUEUE_POLL_MS = 2_500;
export const REFRESH_MS = 2_000;
export const FETCH_AHEAD_MS = 500;
export const AUTO_LOCK_MS = 750;
export const NUDGE_MS = 150;
export const OPPONENT_LEFT = "Opponent left \u2014 searching again\u2026";

type Obj = Record<string, unknown>;
type Starter = (epoch: number) => void;

const num = (v: unknown, d = 0) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const str = (v: unknown) => (typeof v === "string" ? v : null);

/** How many options a question takes. */
export function pickLimit(q: DuelQuestion): number {
  if (q.type === "single") return 1;
  if (q.type === "select_n") return typeof q.selectCount === "number" && q.selectCount > 0 ? q.selectCount : q.options.length;
  return q.options.length;
}

function rankOf(v: unknown): RankChange | null {
  if (!v || typeof v !== "object") return null;
  const r = v as Obj;
  return { tierBefore: num(r.tierBefore), tierAfter: num(r.tierAfter), starsBefore: num(r.starsBefore), starsAfter: num(r.starsAfter) };
}

function sideOf(v: unknown): Side | null {
  if (!v || typeof v !== "object") return null;
  const s = v as Obj;
  return { earned: num(s.earned), possible: num(s.possible), isCorrect: s.isCorrect === true, delta: num(s.delta), total: num(s.total) };
}

function outcomeOf(v: unknown): DuelResult["outcome"] {
  return v === "me" || v === "opponent" ? v : "draw";
}

interface QuestionStart {
  index: number;
  total: number;
  startsAt: number | null;
  deadline: number | null;
  answered?: boolean;
}

export class DuelEngine {
  #state: DuelState = INITIAL_STATE;
  #listeners = new Set<() => void>();
  #offset = 0;
  #cursor: string | null = null;
  #seen = new Set<string>();
  #busy = false;
  #admitted = false;
  #sessionToken: string | null = null;
  #starter: Starter | null = null;
  #waitingQuestion: QuestionStart | null = null;
  #waitingFinish: Omit<DuelResult, "myPoints" | "oppPoints"> & { myPoints?: number; oppPoints?: number } | null = null;
  #nudged = -1;
  #submitted = false;
  #failedRefreshes = 0;
  #refreshing = false;
  #epoch = 0;
  #openMatch: string | null = null;
  #timers = new Map<string, ReturnType<typeof setTimeout>>();
  #heartbeat: ReturnType<typeof setInterval> | null = null;
  #refresher: ReturnType<typeof setInterval> | null = null;
  #stream: AbortController | null = null;
  #graceArmed = false;
  #disposed = false;

  constructor(
    private readonly transport: DuelTransport,
    private readonly examId: string,
    private readonly rules: DuelRules,
    private readonly clock: { now(): number } = { now: () => Date.now() },
  ) {}

  // -- state ------------------------------------------------------------------------------------
  getState = (): DuelState => this.#state;

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  #set(patch: Partial<DuelState>) {
    if (this.#disposed) return;
    this.#state = { ...this.#state, ...patch };
    for (const l of [...this.#listeners]) l();
  }

  #local(iso: unknown): number | null {
    if (typeof iso !== "string") return null;
    const t = Date.parse(iso);
    return Number.isNaN(t) ? null : t - this.#offset;
  }

  #serverNow(now: unknown) {
    if (typeof now === "number" && Number.isFinite(now)) this.#offset = now - this.clock.now();
  }

  #timer(name: string, ms: number, fn: () => void) {
    this.#clear(name);
    this.#timers.set(name, setTimeout(() => {
      this.#timers.delete(name);
      fn();
    }, Math.max(0, ms)));
  }

  #clear(...names: string[]) {
    for (const n of names) {
      const t = this.#timers.get(n);
      if (t !== undefined) clearTimeout(t);
      this.#timers.delete(n);
    }
  }

  async #act(body: Obj) {
    return this.transport.action(body);
  }

  // -- starting ---------------------------------------------------------------------------------
  startRanked = () => this.#begin(true, (ep) => void this.#enqueue(ep));
  startFriend = () => this.#begin(false, (ep) => void this.#challenge(ep));
  join = (code: string) => this.#begin(false, (ep) => void this.#join(ep, code));
  retry = () => {
    const starter = this.#starter;
    if (starter) this.#begin(this.#state.ranked, starter);
  };
  rematch = () => {
    this.leave(null);
    this.startRanked();
  };

  #begin(ranked: boolean, starter: Starter) {
    if (this.#busy) return;
    this.#teardown();
    this.#busy = true;
    this.#starter = starter;
    const ep = this.#epoch;
    this.#set({ ...INITIAL_STATE, phase: "admitting", ranked });
    this.#heartbeat = setInterval(() => this.#beat(), HEARTBEAT_MS);
    void this.#admit(ep);
  }

  #beat() {
    const match = this.#openMatch;
    if (match && this.#state.phase !== "finished") void this.#act({ action: "heartbeat", match_id: match });
    else void this.#act({ action: "heartbeat" });
  }

  async #admit(ep: number) {
    const r = await this.#act({ action: "admission" });
    if (ep !== this.#epoch) return;
    if (!r.ok) return this.#fail(r.error);
    if (r.data.admitted === true) {
      this.#admitted = true;
      this.#sessionToken = str(r.data.sessionToken);
      this.#starter?.(ep);
      return;
    }
    this.#set({ ahead: num(r.data.ahead) });
    this.#timer("admission", ADMISSION_POLL_MS, () => void this.#admit(ep));
  }

  async #enqueue(ep: number) {
    const r = await this.#act({ action: "enqueue", exam: this.examId });
    if (ep !== this.#epoch) return;
    if (!r.ok) return this.#fail(r.error);
    const status = r.data.status;
    const match = str(r.data.matchId);
    if (status === "matched" && match) return this.#confirmation(match, str(r.data.opponentName));
    if (status === "queued") {
      this.#set({ phase: "searching" });
      this.#timer("queue", QUEUE_POLL_MS, () => void this.#enqueue(ep));
      if (!this.#graceArmed) {
        this.#graceArmed = true;
        this.#timer("grace", this.rules.broadcastGraceMs, () => {
          if (ep === this.#epoch && this.#state.phase === "searching") void this.#act({ action: "broadcast", exam: this.examId });
        });
      }
      return;
    }
    this.#fail(status === "no_questions" ? "no_questions" : "failed");
  }

  async #challenge(ep: number) {
    const r = await this.#act({ action: "create_challenge", exam: this.examId });
    if (ep !== this.#epoch) return;
    if (!r.ok) return this.#fail(r.error);
    this.#set({ phase: "share", code: str(r.data.code) });
    const poll = async () => {
      if (ep !== this.#epoch || this.#state.phase !== "share") return;
      const s = await this.#act({ action: "challenge_status", code: this.#state.code });
      if (ep !== this.#epoch || this.#state.phase !== "share") return;
      if (s.ok) {
        const match = str(s.data.matchId);
        if (match) return this.#confirmation(match, str(s.data.opponentName));
        if (s.data.status === "expired" || s.data.status === "cancelled") return this.#fail("challenge_expired");
      }
      this.#timer("challenge", QUEUE_POLL_MS, () => void poll());
    };
    this.#timer("challenge", QUEUE_POLL_MS, () => void poll());
  }

  async #join(ep: number, code: string) {
    const r = await this.#act({ action: "accept_challenge", code });
    if (ep !== this.#epoch) return;
    if (!r.ok) return this.#fail(r.error === "invalid_field" ? "not_found" : r.error);
    const match = str(r.data.matchId);
    if (r.data.status === "matched" && match) return this.#confirmation(match, str(r.data.opponentName));
    this.#fail(`join_${String(r.data.status)}`);
  }

  // -- the match --------------------------------------------------------------------------------
  #confirmation(matchId: string, opponentName: string | null) {
    this.#clear("admission", "queue", "grace", "challenge");
    this.#openMatch = matchId;
    this.#cursor = null;
    this.#seen.clear();
    this.#set({
      phase: "confirming",
      matchId,
      opponent: { name: opponentName || DEFAULT_OPPONENT, tier: 0, stars: 0 },
      iConfirmed: false,
      oppConfirmed: false,
      confirmDeadline: null,
      myScore: 0,
      oppScore: 0,
      index: -1,
      question: null,
      picks: [],
      answered: false,
      oppAnswered: false,
      revealStage: "none",
      reveal: null,
      result: null,
      notice: null,
    });
    void this.#streamLoop(matchId);
    this.#refresher = setInterval(() => void this.#refresh(), REFRESH_MS);
    void this.#refresh();
  }

  confirm = async (accept: boolean) => {
    const match = this.#openMatch;
    if (!match || this.#state.phase !== "confirming") return;
    if (!accept) {
      void this.#act({ action: "confirm", match_id: match, accept: false });
      this.leave(null);
      return;
    }
    if (this.#state.iConfirmed) return;
    this.#set({ iConfirmed: true });
    const r = await this.#act({ action: "confirm", match_id: match, accept: true });
    if (match !== this.#openMatch) return;
    if (r.ok && (r.data.status === "gone" || r.data.status === "expired")) this.#cancel("expired");
  };

  #armDeadline() {
    const deadline = this.#state.confirmDeadline;
    if (deadline === null) return;
    // One look a second after the deadline; a server still pairing then gets one more look
    // past the grace. Each refresh re-arms this, so aiming at "now" would poll without pause.
    const now = this.clock.now();
    const at = now < deadline + 1000 ? deadline + 1000 : deadline + 3001;
    this.#timer("confirm", at - now, async () => {
      await this.#refresh();
      if (this.#state.phase === "confirming" && this.clock.now() > deadline + 3000) this.#cancel("expired");
    });
  }

  #cancel(reason: string) {
    if (this.#state.phase !== "confirming") return;
    const ranked = this.#state.ranked;
    const iConfirmed = this.#state.iConfirmed;
    this.#closeMatch();
    if (ranked && (reason === "declined" || iConfirmed)) {
      this.#set({ ...INITIAL_STATE, phase: "searching", ranked: true, notice: OPPONENT_LEFT });
      void this.#enqueue(this.#epoch);
      return;
    }
    this.leave(reason === "declined" ? "Your opponent declined the duel." : "The duel was called off.");
  }

  async #streamLoop(matchId: string) {
    const abort = new AbortController();
    this.#stream = abort;
    let backoff = 500;
    while (!abort.signal.aborted && this.#openMatch === matchId) {
      const r = await this.transport.events(matchId, this.#cursor, {
        onSync: (now) => this.#serverNow(now),
        onEvent: (e) => this.#onEvent(matchId, e),
      }, abort.signal);
      if (r.cursor !== null) this.#cursor = r.cursor;
      if (abort.signal.aborted || this.#state.phase === "finished") return;
      if (r.error === "not_found" || r.error === "reload" || r.error === "signed_out") return;
      const wait = r.ok ? 1000 : backoff;
      backoff = r.ok ? 500 : Math.min(backoff * 2, 8000);
      await new Promise((resolve) => setTimeout(resolve, wait));
    }
  }

  #onEvent(matchId: string, e: Obj) {
    if (matchId !== this.#openMatch) return;
    const id = str(e.id);
    if (id !== null) {
      if (this.#seen.has(id)) return;
      this.#seen.add(id);
    }
    this.#failedRefreshes = 0;
    if (this.#state.connectionLost) this.#set({ connectionLost: false });
    this.#serverNow(e.now);
    const s = this.#state;
    switch (e.type) {
      case "confirm":
        if (e.opponent === true && s.phase === "confirming") this.#set({ oppConfirmed: true });
        break;
      case "declined":
        if (e.byMe !== true) this.#cancel(str(e.reason) ?? "declined");
        break;
      case "question":
        this.#questionOrWait({ index: num(e.index, -1), total: num(e.total, s.total), startsAt: this.#local(e.startsAt), deadline: this.#local(e.deadline) });
        break;
      case "opponent-answered":
        if (e.index === s.index) this.#set({ oppAnswered: true });
        break;
      case "reveal":
        if (e.index === s.index && s.revealStage === "none") {
          this.#reveal(e);
        }
        break;
      case "finished":
        this.#finishOrWait({ outcome: outcomeOf(e.outcome), reason: str(e.reason), iLeft: e.iLeft === true, rank: rankOf(e.rank) });
        break;
    }
  }

  async #refresh() {
    const match = this.#openMatch;
    if (this.#refreshing || !match) return;
    this.#refreshing = true;
    const r = await this.#act({ action: "view", match_id: match });
    this.#refreshing = false;
    if (match !== this.#openMatch) return;
    if (!r.ok) {
      if (r.error === "not_found") return this.#fail("failed");
      this.#failedRefreshes += 1;
      if (this.#failedRefreshes >= 3 && !this.#state.connectionLost) this.#set({ connectionLost: true });
      return;
    }
    this.#failedRefreshes = 0;
    if (this.#state.connectionLost) this.#set({ connectionLost: false });
    const v = r.data;
    this.#serverNow(v.serverNow);
    const opponent = v.opponent && typeof v.opponent === "object" ? (v.opponent as Obj) : {};
    const them = { name: str(opponent.name) || this.#state.opponent.name, tier: num(opponent.tier), stars: num(opponent.stars) };
    const s = this.#state;
    if (v.status === "finished" || v.status === "abandoned") {
      if (s.phase === "confirming" && v.status === "abandoned") return this.#cancel("expired");
      if (s.phase === "finished") {
        if (s.result && !s.result.rank && rankOf(v.rank)) this.#set({ result: { ...s.result, rank: rankOf(v.rank) } });
        return;
      }
      return this.#finishOrWait({
        outcome: outcomeOf(v.outcome), reason: str(v.reason), iLeft: v.iLeft === true, rank: rankOf(v.rank),
        myPoints: num(v.myPoints), oppPoints: num(v.oppPoints),
      });
    }
    if (v.status === "pairing") {
      this.#set({
        opponent: them, ranked: v.ranked !== false, total: num(v.total, s.total),
        confirmDeadline: this.#local(v.confirmDeadline), iConfirmed: s.iConfirmed || v.myConfirmed === true,
        oppConfirmed: v.oppConfirmed === true || s.oppConfirmed,
      });
      this.#armDeadline();
      return;
    }
    this.#set({ opponent: them, ranked: v.ranked !== false, total: num(v.total, s.total), ...(s.phase === "confirming" ? { phase: "active" as const } : {}) });
    if (this.#state.revealStage === "none") {
      this.#set({ myScore: num(v.myPoints, s.myScore), oppScore: num(v.oppPoints, s.oppScore) });
      const index = num(v.index, -1);
      if (index !== this.#state.index && index >= 0) {
        this.#applyQuestion({ index, total: num(v.total, s.total), startsAt: this.#local(v.startsAt), deadline: this.#local(v.deadline), answered: v.answered === true });
      }
    }
  }

  #questionOrWait(q: QuestionStart) {
    if (this.#state.revealStage !== "none") this.#waitingQuestion = q;
    else this.#applyQuestion(q);
  }

  #applyQuestion(q: QuestionStart) {
    const phase = this.#state.phase;
    if (phase !== "confirming" && phase !== "active") return;
    this.#clear("fetch", "lock", "timeout", "nudge");
    this.#waitingQuestion = null;
    this.#submitted = false;
    this.#set({
      phase: "active", index: q.index, total: q.total, startsAt: q.startsAt, deadline: q.deadline, question: null,
      picks: [], answered: q.answered === true, oppAnswered: false, reveal: null, revealStage: "none",
    });
    const match = this.#openMatch;
    const now = this.clock.now();
    const fetchIn = q.startsAt === null ? 0 : q.startsAt - FETCH_AHEAD_MS - now;
    this.#timer("fetch", fetchIn, () => void this.#fetchQuestion(match, q.index, 0));
    if (q.deadline !== null) {
      const deadline = q.deadline;
      this.#timer("lock", deadline - AUTO_LOCK_MS - now, () => {
        if (this.#state.picks.length > 0 && !this.#submitted) void this.lockIn();
      });
      this.#timer("timeout", deadline - now, () => this.#timeUp(q.index));
    }
  }

  async #fetchQuestion(match: string | null, index: number, tries: number) {
    if (!match) return;
    const r = await this.transport.question(match, index);
    if (match !== this.#openMatch || index !== this.#state.index) return;
    if (r.ok) return this.#set({ question: r.data as unknown as DuelQuestion });
    if (r.error === "answer_rejected") return void this.#refresh();
    if (tries >= 20) return;
    this.#timer("fetch", r.error === "too_early" ? 250 : 600, () => void this.#fetchQuestion(match, index, tries + 1));
  }

  // -- answering --------------------------------------------------------------------------------
  select = (optionId: string) => {
    const s = this.#state;
    if (s.phase !== "active" || s.answered || !s.question || s.revealStage !== "none") return;
    if (s.startsAt !== null && this.clock.now() < s.startsAt) return;
    if (s.question.type === "single") return this.#set({ picks: [optionId] });
    if (s.picks.includes(optionId)) return this.#set({ picks: s.picks.filter((p) => p !== optionId) });
    if (s.picks.length >= pickLimit(s.question)) return;
    this.#set({ picks: [...s.picks, optionId] });
  };

  canLockIn = (): boolean => {
    const s = this.#state;
    if (!s.question || s.answered || s.picks.length === 0) return false;
    return s.question.type !== "select_n" || s.picks.length === pickLimit(s.question);
  };

  lockIn = async () => {
    const s = this.#state;
    const match = this.#openMatch;
    if (!match || s.phase !== "active" || s.answered || s.picks.length === 0) return;
    if (s.startsAt !== null && this.clock.now() < s.startsAt) return;
    this.#clear("lock", "timeout");
    this.#submitted = true;
    this.#set({ answered: true });
    this.#armNudge();
    const index = s.index;
    const r = await this.#act({ action: "submit", match_id: match, index, picks: s.picks });
    if (!r.ok && r.error !== "answer_rejected" && match === this.#openMatch && this.#state.index === index && this.#state.revealStage === "none") {
      void this.#refresh();
    }
  };

  #timeUp(index: number) {
    const s = this.#state;
    if (s.index !== index || s.answered || s.phase !== "active") return;
    if (s.picks.length > 0) return void this.lockIn();
    this.#set({ answered: true });
    this.#armNudge();
  }

  #armNudge() {
    const { deadline, index } = this.#state;
    if (deadline === null) return;
    this.#timer("nudge", deadline + NUDGE_MS - this.clock.now(), () => {
      const match = this.#openMatch;
      if (!match || this.#nudged === index || this.#state.revealStage !== "none" || this.#state.index !== index) return;
      this.#nudged = index;
      void this.#act({ action: "advance", match_id: match });
    });
  }

  #reveal(e: Obj) {
    this.#clear("fetch", "lock", "timeout", "nudge");
    const me = sideOf(e.me);
    const opp = sideOf(e.opp);
    const correctIds = Array.isArray(e.correctIds) ? e.correctIds.filter((x): x is string => typeof x === "string") : [];
    this.#set({ answered: true, revealStage: "answer", reveal: { correctIds, me, opp, timedOut: !this.#submitted } });
    this.#timer("reveal", num(e.revealMs, this.rules.revealMs), () => {
      this.#set({ revealStage: "points", myScore: me ? me.total : this.#state.myScore, oppScore: opp ? opp.total : this.#state.oppScore });
      this.#timer("points", num(e.pointsMs, this.rules.pointsMs), () => {
        this.#set({ revealStage: "none" });
        const finish = this.#waitingFinish;
        const question = this.#waitingQuestion;
        if (finish) this.#finish(finish);
        else if (question) this.#applyQuestion(question);
        else void this.#refresh();
      });
    });
  }

  // -- the end ----------------------------------------------------------------------------------
  #finishOrWait(result: Omit<DuelResult, "myPoints" | "oppPoints"> & { myPoints?: number; oppPoints?: number }) {
    if (this.#state.revealStage !== "none") this.#waitingFinish = result;
    else this.#finish(result);
  }

  #finish(result: Omit<DuelResult, "myPoints" | "oppPoints"> & { myPoints?: number; oppPoints?: number }) {
    if (this.#state.phase === "finished") return;
    const match = this.#openMatch;
    const s = this.#state;
    this.#closeMatch();
    this.#set({
      phase: "finished",
      result: {
        outcome: result.outcome, reason: result.reason, iLeft: result.iLeft, rank: result.rank,
        myPoints: Math.max(result.myPoints ?? 0, s.myScore), oppPoints: Math.max(result.oppPoints ?? 0, s.oppScore),
      },
    });
    if (match) {
      let tz: string | undefined;
      try {
        tz = Intl.DateTimeFormat().resolvedOptions().timeZone;
      } catch {
        tz = undefined;
      }
      void this.#act(tz ? { action: "record", match_id: match, tz } : { action: "record", match_id: match });
    }
    this.#release();
  }

  forfeit = async () => {
    const match = this.#openMatch;
    if (!match || this.#state.phase !== "active") return;
    this.#finish({ outcome: "opponent", reason: "forfeit", iLeft: true, rank: null });
    await this.#act({ action: "forfeit", match_id: match });
    const v = await this.#act({ action: "view", match_id: match });
    const rank = v.ok ? rankOf(v.data.rank) : null;
    const s = this.#state;
    if (rank && s.phase === "finished" && s.result && s.matchId === match) this.#set({ result: { ...s.result, rank } });
  };

  resumed = () => {
    if (this.#state.phase === "confirming" || this.#state.phase === "active") void this.#refresh();
  };

  leave = (notice: string | null) => {
    this.#teardown();
    this.#set({ ...INITIAL_STATE, notice });
  };

  #fail(code: string) {
    this.#teardown();
    this.#set({ phase: "error", error: code });
  }

  #release() {
    if (this.#heartbeat !== null) clearInterval(this.#heartbeat);
    this.#heartbeat = null;
    if (this.#admitted) {
      void this.#act(this.#sessionToken ? { action: "release", session_token: this.#sessionToken } : { action: "release" });
    }
    this.#admitted = false;
    this.#sessionToken = null;
    this.#busy = false;
  }

  #closeMatch() {
    for (const t of this.#timers.values()) clearTimeout(t);
    this.#timers.clear();
    if (this.#refresher !== null) clearInterval(this.#refresher);
    this.#refresher = null;
    this.#stream?.abort();
    this.#stream = null;
    this.#openMatch = null;
    this.#waitingQuestion = null;
    this.#waitingFinish = null;
  }

  #teardown() {
    this.#epoch += 1;
    this.#closeMatch();
    this.#release();
    this.#graceArmed = false;
    this.#nudged = -1;
    this.#failedRefreshes = 0;
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  dispose = () => {
    this.#teardown();
    this.#listeners.clear();
    this.#disposed = true;
  };
}
