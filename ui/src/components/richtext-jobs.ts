// Where a rich text is parsed, and what the page shows of one that takes too long. A short text is
// parsed on the page as it renders (it costs less than a frame, and shows with its screen). A long
// one is parsed by a worker, one text at a time, while the page goes on answering: each bound of the
// cost model (bounds.ts, formulas.ts) was fitted on the shapes known when it was made, and each
// wave met a shape it missed (processing instructions never closed, thousands of colour commands
// inside each other), so the work itself is bounded too. A long text shows as written while its
// parse takes more than a moment; one whose parse is not done within PARSE_DEADLINE_MS stays so:
// the worker is ended and the next text gets a fresh one.
// Where no worker can run (no Worker in the page, or its script fails to load), every text is
// parsed on the page.

import { parseRichText, type ParsedText } from "./richtext-parse";

/** A parse's outcome: the tree, or "plain" (the text shows as written). */
export type Parsed = ParsedText | "plain";

/** Texts up to this long are parsed on the page, so the options of a question or a card's side show
 *  with their screen: an ordinary one in a few milliseconds, the costliest known shapes of this
 *  length in about 0.1 s (processing instructions never closed, whose parse grows with the square
 *  of the length; 0.12 s in node). */
export const PAGE_PARSE_LIMIT = 2000;
/** How long a long text waits for its parse before it shows as written meanwhile: ordinary long
 *  texts take the worker up to a second or two on two busy cores (a 30 x 150 table, 4,100 plain
 *  lines: 0.4 to 0.9 s in the parser alone), and their first screen comes no later for it. */
export const SHOW_AS_WRITTEN_MS = 700;
/** How long the worker may take over one text (its parse, formulas typeset and slices cut) before
 *  it is ended and the text stays as written. */
export const PARSE_DEADLINE_MS = 5000;
/** How long a new worker may take to start before texts are parsed on the page instead. */
const START_DEADLINE_MS = 10_000;

// ---------------------------------------------------------------- parsed texts, kept

// The texts parsed, by mode and text, the oldest leaving first once there are too many or they are
// too long together (a tree holds its formulas' markup: a long reply's takes a few megabytes).
const KEEP = 500;
const KEEP_UNITS = 1_000_000;
const kept = new Map<string, Parsed>();
let keptUnits = 0;

const keyOf = (text: string, inline: boolean) => `${inline ? "i" : "b"}\u0000${text}`;

/** The outcome of a text parsed before, if any. */
export function keptParse(text: string, inline: boolean): Parsed | undefined {
  const key = keyOf(text, inline);
  const hit = kept.get(key);
  if (hit !== undefined) {
    kept.delete(key);
    kept.set(key, hit);
  }
  return hit;
}

function keep(key: string, parsed: Parsed): void {
  if (kept.has(key)) return;
  kept.set(key, parsed);
  keptUnits += key.length;
  while (kept.size > KEEP || (keptUnits > KEEP_UNITS && kept.size > 1)) {
    const oldest = kept.keys().next().value as string;
    kept.delete(oldest);
    keptUnits -= oldest.length;
  }
}

/** Parses a text on the page, now, and keeps its outcome. */
export function parseHere(text: string, inline: boolean): Parsed {
  const parsed = parseRichText(text, inline);
  keep(keyOf(text, inline), parsed);
  return parsed;
}

/** Whether a text is parsed on the page as it renders (else by the worker, when there is one). */
export function parsedHere(text: string): boolean {
  return text.length <= PAGE_PARSE_LIMIT || !workers.usable();
}

// ---------------------------------------------------------------- the worker

/** What the page needs of a worker (tests hand in their own). */
export interface ParseWorker {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export type WorkerFactory = () => ParseWorker | null;

const defaultFactory: WorkerFactory = () =>
  typeof Worker === "undefined" ? null : (new Worker(new URL("./richtext.worker.ts", import.meta.url), { type: "module" }) as unknown as ParseWorker);

/** A request from the worker's side: {ready} once it runs, then {id, parsed} or {id, failed}. */
interface Reply {
  ready?: boolean;
  id?: number;
  parsed?: ParsedText;
  failed?: boolean;
}

interface Job {
  id: number;
  key: string;
  text: string;
  inline: boolean;
  waiting: Set<(parsed: Parsed) => void>;
}

class Workers {
  private factory: WorkerFactory = defaultFactory;
  private worker: ParseWorker | null = null;
  private ready = false;
  private broken = false;
  private queue: Job[] = [];
  private running: Job | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private next = 1;

  /** Whether texts go to a worker: one can be made and none failed to start. */
  usable(): boolean {
    return !this.broken && (this.worker !== null || typeof Worker !== "undefined" || this.factory !== defaultFactory);
  }

  use(factory: WorkerFactory | null): void {
    this.end();
    this.factory = factory ?? defaultFactory;
    this.broken = false;
    for (const job of [...this.queue, ...(this.running ? [this.running] : [])]) this.settle(job, "plain");
    this.queue = [];
    this.running = null;
  }

  /** Asks for a text's parse; `done` gets its outcome (at once when kept). The returned function
   *  withdraws the request unless its parse has begun (then `done` still gets it). */
  request(text: string, inline: boolean, done: (parsed: Parsed) => void): () => void {
    const key = keyOf(text, inline);
    const hit = keptParse(text, inline);
    if (hit !== undefined) {
      done(hit);
      return () => {};
    }
    let job = this.running?.key === key ? this.running : this.queue.find((j) => j.key === key);
    if (!job) {
      job = { id: this.next++, key, text, inline, waiting: new Set() };
      this.queue.push(job);
    }
    job.waiting.add(done);
    const mine = job;
    this.pump();
    return () => {
      if (mine === this.running) return;
      mine.waiting.delete(done);
      if (mine.waiting.size === 0) this.queue = this.queue.filter((j) => j !== mine);
    };
  }

  private pump(): void {
    if (this.running || this.queue.length === 0) return;
    if (this.broken) {
      // No worker: the texts are parsed on the page, each in a task of its own.
      const job = this.queue.shift()!;
      this.running = job;
      setTimeout(() => {
        this.running = null;
        this.settle(job, parseHere(job.text, job.inline));
        this.pump();
      }, 0);
      return;
    }
    if (!this.worker) this.start();
    if (!this.ready) return;
    const job = this.queue.shift()!;
    this.running = job;
    this.worker!.postMessage({ id: job.id, text: job.text, inline: job.inline });
    this.timer = setTimeout(() => this.finish(job, "plain", true), PARSE_DEADLINE_MS);
  }

  private start(): void {
    let worker: ParseWorker | null = null;
    try {
      worker = this.factory();
    } catch {
      worker = null;
    }
    if (!worker) {
      this.broken = true;
      this.pump();
      return;
    }
    this.worker = worker;
    this.ready = false;
    worker.onmessage = (event) => this.answer(worker, event.data as Reply);
    worker.onerror = () => {
      if (this.worker !== worker) return;
      if (!this.ready) this.broken = true;
      if (this.running) this.finish(this.running, "plain", true);
      else {
        this.end();
        this.pump();
      }
    };
    this.timer = setTimeout(() => {
      if (this.worker !== worker || this.ready) return;
      this.broken = true;
      this.end();
      this.pump();
    }, START_DEADLINE_MS);
  }

  private answer(worker: ParseWorker, reply: Reply): void {
    if (this.worker !== worker) return;
    if (reply.ready) {
      this.ready = true;
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      this.pump();
      return;
    }
    const job = this.running;
    if (!job || reply.id !== job.id) return;
    this.finish(job, reply.parsed ?? "plain", false);
  }

  /** Ends the running job with `parsed`; a worker past its deadline (or failed) is ended. */
  private finish(job: Job, parsed: Parsed, endWorker: boolean): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.running = null;
    if (endWorker) this.end();
    keep(job.key, parsed);
    this.settle(job, parsed);
    this.pump();
  }

  private settle(job: Job, parsed: Parsed): void {
    for (const done of job.waiting) done(parsed);
    job.waiting.clear();
  }

  private end(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.worker?.terminate();
    this.worker = null;
    this.ready = false;
  }
}

const workers = new Workers();

/** Asks for a text's parse off the page (see `Workers.request`). */
export function requestParse(text: string, inline: boolean, done: (parsed: Parsed) => void): () => void {
  return workers.request(text, inline, done);
}

/** Tests: the worker to use (null: the page's own), with nothing queued or kept. */
export function setParseWorker(factory: WorkerFactory | null): void {
  workers.use(factory);
  kept.clear();
  keptUnits = 0;
}
