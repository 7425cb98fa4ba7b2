// ui_answer_bench: the quiz screen's answer latency and the study hub's first load, measured on
// the production build of the web UI in Debian's Chromium with the fake shell (browser tests'
// harness), under the production security policy.
//
//  - answer paint: from an answer key press (its event time) to the first frame painted after
//    the screen changed, over a 250-question mock (end reveal: the pick is the answer shown)
//    and a 250-question drill (each reveal: Enter on a picked question until its verdict is
//    painted); the routes are answered in the page, so the figure is the screen's own work
//    (the bridge's round trip is the shell benchmark's invoke figure); p50/p95/max of each;
//  - review step: from an arrow key press in the session review of a 250-question session to the
//    first frame painted with the next question (stem, explanation with a formula, options); each
//    press comes once the page is idle, as a reader's does after reading the question;
//  - initial JavaScript: every script the page loads to show the study hub, gzip-compressed
//    (level 9) and summed.
//
//   node bench/ui_answer_bench.mjs      (after the UI is built into dist/)
// Env: VEXA_DIST (default <repo>/dist), CHROMIUM (default /usr/bin/chromium).
// Last line: answer_paint_p95_ms=<n> review_step_p95_ms=<n> initial_js_gz_kb=<n>

import { cp, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { chromium } from "../ui/node_modules/playwright-core/index.mjs";
import { serve } from "../ui/browser/serve.mjs";
import { FakeShell } from "../ui/browser/fake-shell.mjs";
import { quizItem, quizView, studyReply } from "../ui/browser/fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const distDir = resolve(process.env.VEXA_DIST ?? join(here, "..", "dist"));
const executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const N = 250;

// In the page: each key press of the kinds asked for opens a measurement that closes once the
// DOM has changed and the next frame has been painted (a task queued from the frame callback
// runs after the paint).
const PROBE = `(() => {
  window.__times = [];
  let open = null;
  let done = () => true;
  const observer = new MutationObserver(() => {
    if (open === null || !done()) return;
    const t0 = open;
    open = null;
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => window.__times.push(performance.now() - t0);
      ch.port2.postMessage(0);
    });
  });
  // Measures the next press of one of the keys until the selector first matches.
  window.__probe = (keys, selector) => {
    window.__probeKeys = new Set(keys);
    done = () => !!document.querySelector(selector);
  };
  document.addEventListener("keydown", (e) => {
    if (window.__probeKeys && window.__probeKeys.has(e.key)) open = e.timeStamp;
  }, true);
  document.addEventListener("DOMContentLoaded", () => observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true }));
})();`;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { p50: q(0.5), p95: q(0.95), max: s[s.length - 1], n: s.length };
};
const fmt = (x) => x.toFixed(1);

async function page(browser, base) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 832 } });
  const p = await context.newPage();
  const shell = new FakeShell(p);
  await shell.install();
  await p.addInitScript(PROBE);
  return { context, p, shell };
}

// The quiz measurements answer in the page itself, as quickly as the native side answers a
// store job, so the figure is the screen's own work and not the test harness's round trip to
// node. The bridge keeps its contract (JSON text both ways). Keys: option 0 of every question.
const IN_PAGE_SHELL = `((view, session) => {
  const key = (item) => [item.options[0].id];
  const reveal = (item, picks) => {
    const right = picks.length === 1 && picks[0] === item.options[0].id;
    return { ...item, picks, revealed: true, key: { correctIds: key(item), explanation: "Because the standard says so, with $x^2$ in it.", explanationImages: [], earned: right ? 1 : 0, possible: 1, fullMarks: right, handoutId: null } };
  };
  const answer = (path, body) => {
    if (path === "local/first-run") return { status: 200, body: { done: true } };
    if (path === "local/settings") return { status: 200, body: { settings: {} } };
    if (path === "local/quiz") return { status: 200, body: view };
    if (path === "local/session" && session) return { status: 200, body: session };
    if (path === "/api/vexa/quiz/answer") {
      let item = view.items[body.index];
      if (Array.isArray(body.picks)) item = { ...item, picks: body.picks };
      if (body.submit) item = reveal(item, body.picks);
      view.items[body.index] = item;
      return { status: 200, body: { item: body.picks || body.submit ? item : null } };
    }
    return { status: 501, body: { error: "unavailable" } };
  };
  const callbacks = new Map();
  let next = 1;
  window.__VEXA_SHELL__ = {
    async invoke(cmd, args) {
      const { cmd: c, args: a } = JSON.parse(JSON.stringify({ cmd, args: args ?? {} }));
      let reply = null;
      if (c === "account_status") reply = { user: { id: "u", name: "Bench", email: "b@x.ph", provider: "google" }, access: { state: "paired" } };
      else if (c === "app_call") reply = answer(a.path, a.body);
      else if (c === "plugin:event|listen") reply = next++;
      return JSON.parse(JSON.stringify(reply));
    },
    registerCallback(fn) { const id = next++; callbacks.set(id, fn); return id; },
    unregisterCallback(id) { callbacks.delete(id); },
    deliver(id, text) { callbacks.get(id)?.(JSON.parse(text)); },
  };
})`;

async function quizPage(browser, view, session = null) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 832 } });
  const p = await context.newPage();
  await p.addInitScript(`${IN_PAGE_SHELL}(${JSON.stringify(view)}, ${JSON.stringify(session)});`);
  await p.addInitScript(PROBE);
  return { context, p };
}

async function measureQuiz(browser, base, reveal) {
  const items = Array.from({ length: N }, (_, i) => quizItem(i, { type: "single" }));
  const view = quizView({ id: `bench-${reveal}`, reveal, mode: reveal === "end" ? "mock" : "practice", items, timerSeconds: reveal === "end" ? 21_600 : null, remainingMs: reveal === "end" ? 21_600_000 : null });
  const { context, p } = await quizPage(browser, view);
  await p.goto(`${base}/quiz/${view.id}`);
  await p.locator("[role=radiogroup]").waitFor();
  const times = [];
  for (let i = 0; i < N; i++) {
    await p.waitForFunction((n) => document.querySelector('[role=group][aria-label^="Question "]')?.getAttribute("aria-label") === `Question ${n} of 250`, i + 1);
    const before = await p.evaluate(() => window.__times.length);
    if (reveal === "end") {
      await p.evaluate(() => window.__probe(["1", "2", "3", "4"], "[aria-checked=true]"));
      await p.keyboard.press(String((i % 4) + 1));
    } else {
      await p.evaluate(() => window.__probe([], "none"));
      await p.keyboard.press(String((i % 4) + 1));
      await p.waitForFunction(() => document.querySelectorAll("[aria-checked=true]").length === 1);
      await p.evaluate(() => window.__probe(["Enter"], "section[aria-label=Why]"));
      await p.keyboard.press("Enter");
      await p.locator("section[aria-label=Why]").waitFor();
    }
    await p.waitForFunction((n) => window.__times.length > n, before);
    times.push(await p.evaluate((n) => window.__times[n], before));
    await p.evaluate(() => window.__probe([], "none"));
    if (i < N - 1) await p.keyboard.press(reveal === "end" ? "ArrowRight" : "Enter");
  }
  await context.close();
  return stats(times);
}

// The session review of a finished 250-question session: each answer with its key, a picked
// option, a stem and an explanation with formulas.
async function measureReviewStep(browser, base) {
  const answers = Array.from({ length: N }, (_, i) => {
    const item = quizItem(i, { type: "single" });
    return {
      index: i,
      questionId: item.id,
      type: "single",
      selectCount: null,
      stem: `${item.stem} Given $v = \\frac{d}{t}$ and a rate of $${i}\\%$, which follows?`,
      stemImages: [],
      explanation: `Because $x_{${i}} = \\sqrt{${i + 1}}$ under the **standard**.`,
      explanationImages: [],
      options: item.options.map((o, j) => ({ id: o.id, text: o.text, isCorrect: j === 0, images: [] })),
      picks: [item.options[i % 4].id],
      isCorrect: i % 4 === 0,
      pointsEarned: i % 4 === 0 ? 1 : 0,
      pointsPossible: 1,
      topic: "Income tax",
      keyHidden: false,
    };
  });
  const session = {
    session: { id: "bench-session", mode: "practice", subject: "Taxation", topic: "Income tax", startedAt: 1_765_000_000_000, endedAt: 1_765_000_600_000, scoreCorrect: 63, scoreTotal: N, pointsEarned: 63, pointsPossible: N, durationMs: 600_000, timerSeconds: null, starred: false, passed: false, passingPercent: 70 },
    exam: { labelStyle: "letter" },
    answers,
  };
  const { context, p } = await quizPage(browser, quizView({ id: "unused" }), session);
  await p.goto(`${base}/quiz/session/bench-session`);
  await p.locator("ol[aria-label=Questions] li[aria-current]").waitFor();
  const times = [];
  for (let i = 0; i < N - 1; i++) {
    const next = `ol[aria-label=Questions] li:nth-child(${i + 2})[aria-current]`;
    await p.evaluate(() => new Promise((done) => requestIdleCallback(() => done(), { timeout: 1000 })));
    const before = await p.evaluate(() => window.__times.length);
    await p.evaluate((sel) => window.__probe(["ArrowRight"], sel), next);
    await p.keyboard.press("ArrowRight");
    await p.locator(next).waitFor();
    await p.waitForFunction((n) => window.__times.length > n, before);
    times.push(await p.evaluate((n) => window.__times[n], before));
    await p.evaluate(() => window.__probe([], "none"));
  }
  await context.close();
  return stats(times);
}

async function measureInitialLoad(browser, base) {
  const { context, p, shell } = await page(browser, base);
  shell.routes["local/study"] = { status: 200, body: studyReply() };
  const scripts = new Map();
  p.on("response", async (res) => {
    const url = res.url();
    if (!url.endsWith(".js")) return;
    scripts.set(url, res.body().then((b) => gzipSync(b, { level: 9 }).length));
  });
  await p.goto(`${base}/study`);
  await p.getByRole("heading", { name: /What's our plan/ }).waitFor();
  await p.waitForLoadState("networkidle");
  let total = 0;
  for (const size of scripts.values()) total += await size;
  await context.close();
  return { kb: total / 1024, files: scripts.size };
}

async function main() {
  const served = await mkdtemp(join(tmpdir(), "vexa-ui-bench-"));
  await cp(distDir, served, { recursive: true });
  const server = await serve(served);
  const browser = await chromium.launch({ executablePath, headless: true, args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"] });
  try {
    const load = await measureInitialLoad(browser, server.url);
    console.log(`initial load of /study: ${load.files} scripts, ${fmt(load.kb)} KB gzip`);
    const mock = await measureQuiz(browser, server.url, "end");
    console.log(`mock (${mock.n} picks): p50 ${fmt(mock.p50)} ms, p95 ${fmt(mock.p95)} ms, max ${fmt(mock.max)} ms`);
    const drill = await measureQuiz(browser, server.url, "each");
    console.log(`drill (${drill.n} verdicts): p50 ${fmt(drill.p50)} ms, p95 ${fmt(drill.p95)} ms, max ${fmt(drill.max)} ms`);
    const review = await measureReviewStep(browser, server.url);
    console.log(`session review (${review.n} steps): p50 ${fmt(review.p50)} ms, p95 ${fmt(review.p95)} ms, max ${fmt(review.max)} ms`);
    const p95 = Math.max(mock.p95, drill.p95);
    console.log(`answer_paint_p95_ms=${fmt(p95)} review_step_p95_ms=${fmt(review.p95)} initial_js_gz_kb=${fmt(load.kb)}`);
  } finally {
    await browser.close();
    await server.close();
    await rm(served, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
