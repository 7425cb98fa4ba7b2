// Browser tests of the review half of the study loop: home, analytics, session history and the
// session review, bookmarks and mistakes with the mistakes setup. Each reads or presses the
// elements its screen draws, against route replies shaped as the native side answers them.

import { a11yScan, check, checkHoverKeepsColours, checkThemed, gate, settle, token, until } from "./helpers.mjs";
import { EXAM, quizServer, quizView, finishedView, studyReply } from "./fixtures.mjs";

const DAY = 86_400_000;
const failed = { status: 500, body: { error: "failed" } };
const ok = { status: 200, body: { ok: true } };
const bodies = (shell, path) => shell.reads(path).map((c) => c.args.body);
/** The text a user sees (SVG has no innerText: its text content). */
const text = async (loc) => (await loc.evaluate((el) => el.innerText ?? el.textContent)).replace(/\s+/g, " ").trim();
const colour = (loc) => loc.evaluate((el) => getComputedStyle(el).color);
/** Labels that run out of their box or into each other, as "LABEL" or "A|B". */
const crowded = (loc) =>
  loc.evaluateAll((els) => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { t: e.innerText, l: r.left, r: r.left + Math.max(e.scrollWidth, r.width), top: r.top, b: r.bottom };
    };
    const out = els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.innerText);
    const bs = els.map(box);
    for (const [i, a] of bs.entries()) for (const b of bs.slice(i + 1)) if (a.l < b.r && b.l < a.r && a.top < b.b && b.top < a.b) out.push(`${a.t}|${b.t}`);
    return out;
  });
/** Inline widths of the fills inside `loc`, in order. */
const widths = (loc) => loc.locator("[style*=width]").evaluateAll((els) => els.map((e) => e.style.width));
const toast = (page, t) => page.locator(".toast", { hasText: t }).waitFor();
const two = (n) => String(n).padStart(2, "0");
const HIDDEN_IN_QUIZ = "This question is in a quiz you haven't finished — it stays hidden until that quiz is done.";
/** A local calendar date `days` from today, "YYYY-MM-DD". */
const localDay = (days) => {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
};

// ------------------------------------------------------------------ replies

export function homeReply(over = {}) {
  const now = new Date();
  const heatmap = Array.from({ length: 119 }, (_, i) => {
    const d = new Date(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate() - 118 + i));
    const count = i === 118 ? 12 : i === 117 ? 160 : i % 9 === 0 ? 0 : (i * 7) % 60;
    return { date: d.toISOString().slice(0, 10), count, level: count === 0 ? 0 : count < 15 ? 1 : count < 50 ? 2 : count < 150 ? 3 : 4 };
  });
  const home = {
    exam: { id: EXAM.id, code: "CPA", name: EXAM.name, shortName: EXAM.shortName, labelStyle: "letter" },
    today: localDay(0),
    todayCount: 12,
    dailyGoal: 20,
    currentStreak: 9,
    longestStreak: 23,
    targetExamDate: localDay(300),
    heatmap,
    bankSize: 2850,
    answered: 1234,
    flashcardsDue: 17,
    quote: { text: "The expert in anything was once a beginner.", author: "Helen Hayes" },
    ...over.home,
  };
  return { home, settings: { targetExamDate: localDay(45), ...over.settings }, setupDone: over.setupDone ?? true };
}

const subject = (id, name, score, seen, topics = []) => ({
  subjectId: id,
  subjectName: name,
  answeredDistinct: seen,
  correctDistinct: 0,
  earnedPoints: 0,
  possiblePoints: 0,
  score,
  topics: topics.map(([tid, tname, tscore, tseen]) => ({ topicId: tid, topicName: tname, subjectId: id, answeredDistinct: tseen, correctDistinct: 0, earnedPoints: 0, possiblePoints: 0, score: tscore })),
});

export function analyticsReply(over = {}) {
  const weeks = Array.from({ length: 12 }, (_, i) => ({
    weekStart: localDay(7 * (i - 11)),
    percent: [0, 0, 40, 45, 0, 50, 55, 60, 61, 63, 57.6, 0][i],
    weightedAttempts: [0, 0, 3, 4, 0, 6, 8, 9, 9, 10, 12, 0][i],
  }));
  const auditing = subject("s2", "Auditing", 31.2, 12, [
    ["s2-t1", "Sampling", 20, 5],
    ["s2-t3", "Ethics", 2, 1],
    ["s2-t0", "Audit planning", 40, 7],
    ["s2-t2", "Internal control", 0, 0],
  ]);
  const taxation = subject("s1", "Taxation", 74.6, 30, [["s1-t0", "Income tax", 74.6, 30]]);
  const law = subject("s3", "Business Law", 0, 0);
  return {
    empty: null,
    state: "studyProgress",
    headlinePercent: 62.4,
    mocksUsed: 1,
    randomQuestionsUsed: 1,
    stale: true,
    bottleneck: auditing,
    subjects: [auditing, taxation],
    radarSubjects: [taxation, auditing, law],
    weeklyTrend: weeks,
    exams: [EXAM],
    reading: {
      overall: { id: "", handouts: 24, started: 9, finished: 6 },
      subjects: [
        { id: "s1", handouts: 4, started: 4, finished: 3 },
        { id: "s2", handouts: 14, started: 5, finished: 3 },
      ],
      topics: [],
      lastReadAt: Date.now() - DAY,
      subjectNames: { s1: "Taxation", s2: "Auditing" },
      lastReadLabel: "Yesterday",
    },
    exam: EXAM,
    passingPercent: 75,
    activity: { currentStreak: 1, longestStreak: 4, todayQuestions: 12, dailyGoal: 20 },
    guided: {
      totalTopics: 40,
      mastered: 10,
      covered: 3,
      needsReview: 5,
      inProgress: 2,
      coveredTotal: 18,
      completion: 0.45,
      hasActivity: true,
      nextReviewAt: Date.now() + 2 * DAY,
      subjects: [
        { name: "Taxation", covered: 12, total: 20 },
        { name: "Auditing", covered: 6, total: 20 },
      ],
    },
    subjectCount: 3,
    ...over,
  };
}

const T0 = Date.now();
export function session(id, over = {}) {
  return {
    id,
    mode: "practice",
    subjectId: "s1",
    subject: "Taxation",
    topicId: "s1-t1",
    topic: "Value-added tax",
    startedAt: T0 - 3_600_000,
    endedAt: T0 - 3_000_000,
    scoreCorrect: 14,
    scoreTotal: 20,
    pointsEarned: 14,
    pointsPossible: 20,
    durationMs: 600_000,
    timerSeconds: null,
    starred: false,
    passed: false,
    passingPercent: 70,
    ...over,
  };
}

// The ledger's times are placed on the local calendar, not an offset from now: an hour ago is
// yesterday when the suite runs just after midnight, and the day groups would change with it.
function dayLedger() {
  const now = Date.now();
  const midnight = new Date(now).setHours(0, 0, 0, 0);
  const today = (share) => midnight + Math.floor((now - midnight) * share);
  return [
    session("s-today", { startedAt: today(0.6), endedAt: today(0.6) + 600_000 }),
    session("s-mock", { mode: "mock", subject: "Auditing", subjectId: "s2", topic: null, topicId: null, scoreCorrect: 30, scoreTotal: 50, pointsEarned: 31.5, pointsPossible: 52, passed: false, timerSeconds: 3600, durationMs: 3_125_000, starred: true, startedAt: today(0.3), endedAt: today(0.3) + 3_125_000 }),
    session("s-yesterday", { mode: "random", subject: null, subjectId: null, topic: null, topicId: null, startedAt: midnight - 0.5 * DAY, endedAt: midnight - 0.5 * DAY + 60_000, scoreCorrect: 0, pointsEarned: 0 }),
    session("s-week", { mode: "mistakes", subject: null, subjectId: null, topic: null, topicId: null, startedAt: midnight - 3.5 * DAY, endedAt: midnight - 3.5 * DAY, scoreCorrect: 3, scoreTotal: 10, pointsEarned: 3, pointsPossible: 10, durationMs: 45_000 }),
    session("s-old", { startedAt: now - 40 * DAY, endedAt: now - 40 * DAY, durationMs: null }),
  ];
}

const outlineOf = (id) => ({
  id,
  retryCount: id === "s-today" ? 6 : id === "s-week" ? 1 : 0,
  topics:
    id === "s-week"
      ? [{ topicId: "s1-t1", topic: "Value-added tax", count: 10 }]
      : [
          { topicId: "s1-t1", topic: "Value-added tax", count: 12 },
          { topicId: null, topic: null, count: 8 },
        ],
});

/** "local/history" over a ledger: the filters as the native side applies them. */
function historyRoute(shell, ledger, { next = null } = {}) {
  shell.routes["local/history"] = (body) => {
    let list = ledger.filter((x) => (!body.mode || x.mode === body.mode) && (!body.starred || x.starred));
    if (typeof body.before === "number") list = list.filter((x) => x.startedAt < body.before);
    const selected = list.find((x) => x.id === body.id) ?? list[0] ?? null;
    return { status: 200, body: { exam: EXAM, page: { sessions: list, next, outline: selected ? outlineOf(selected.id) : null }, selected } };
  };
}

const option = (q, j, isCorrect, over = {}) => ({ id: `${q}-o${j}`, text: `Choice ${j} of ${q}`, isCorrect, images: [], ...over });

export function sessionReply() {
  const tall = Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of a long case.`).join("\n\n");
  return {
    session: session("s-today"),
    exam: { ...EXAM, labelStyle: "letter" },
    answers: [
      {
        index: 0, questionId: "q0", type: "single", selectCount: null,
        stem: `Compute $\\frac{a}{b}$ for the lease.\n\n${tall}`,
        stemImages: ["/pics/stem.png"],
        explanation: "Because **the standard** says so.", explanationImages: ["/pics/why.png"],
        options: [option("q0", 0, true), option("q0", 1, false), option("q0", 2, false, { text: `A long choice: ${tall.repeat(6)}` })],
        picks: ["q0-o0"], isCorrect: true, pointsEarned: 1, pointsPossible: 1, topic: "Leases", keyHidden: false,
      },
      {
        index: 1, questionId: "q1", type: "select_n", selectCount: 2, stem: "Pick two.", stemImages: [], explanation: "Two rules.", explanationImages: [],
        options: [option("q1", 0, true), option("q1", 1, true), option("q1", 2, false), option("q1", 3, false)],
        picks: ["q1-o0", "q1-o2"], isCorrect: false, pointsEarned: 1, pointsPossible: 2, topic: "VAT", keyHidden: false,
      },
      {
        index: 2, questionId: "q2", type: "single", selectCount: null, stem: "Left alone.", stemImages: [], explanation: "", explanationImages: [],
        options: [option("q2", 0, false), option("q2", 1, false)],
        picks: null, isCorrect: null, pointsEarned: null, pointsPossible: 1, topic: "VAT", keyHidden: true,
      },
      {
        index: 3, questionId: "q3", type: "sata", selectCount: null, stem: "All that apply.", stemImages: [], explanation: "Only the first.", explanationImages: [],
        options: [option("q3", 0, true), option("q3", 1, false), option("q3", 2, false)],
        picks: ["q3-o1"], isCorrect: false, pointsEarned: 0, pointsPossible: 1, topic: "Income tax", keyHidden: false,
      },
    ],
  };
}

const SUBJECT_NAMES = { s1: "Taxation", s2: "Auditing" };
const reviewItem = (i, subjectId, topicId, ago, over = {}) => ({
  questionId: `q${i}`,
  stem: `Stem of question ${i} — which treatment applies?`,
  subjectId,
  subject: SUBJECT_NAMES[subjectId],
  topicId,
  topic: { "s1-t0": "Income tax", "s1-t1": "Value-added tax", "s2-t0": "Audit planning", "s2-t1": "Sampling" }[topicId],
  at: Date.now() - ago,
  ...over,
});

const detail = (id, over = {}) => ({
  id,
  type: "select_n",
  selectCount: 2,
  stem: `The full stem of ${id}, with $x^2$.`,
  stemImages: ["/pics/detail.png"],
  explanation: "The rule of the standard.",
  explanationImages: ["/pics/why.png"],
  options: [option(id, 0, true), option(id, 1, true), option(id, 2, false), option(id, 3, false)],
  subject: "Taxation",
  topic: "Value-added tax",
  subtopic: "Input VAT",
  handoutId: "h-vat",
  bookmarked: true,
  ...over,
});

/** "local/review" over a list: the subject filter and the selection as the native side makes them. */
function reviewRoute(shell, kind, list, detailOf = (id) => detail(id)) {
  shell.routes["local/review"] = (body) => {
    if (body.kind !== kind) return { status: 400, body: { error: "invalid_field", reason: "kind" } };
    const items = list();
    const subj = items.some((x) => x.subjectId === body.subject) ? body.subject : null;
    const candidates = items.filter((x) => !subj || x.subjectId === subj);
    const sel = candidates.find((x) => x.questionId === body.q) ?? candidates[0] ?? null;
    return {
      status: 200,
      body: { exam: { ...EXAM, labelStyle: "letter" }, items, subject: subj, selected: sel, question: sel && body.full !== false ? detailOf(sel.questionId) : null },
    };
  };
}

/** Presses `button` with the next quiz start held, reads "Starting…" on it, then lets the start answer `reply`. */
async function pressWhileStarting(page, shell, button, reply) {
  const held = gate();
  shell.routes["/api/vexa/quiz/start"] = async () => {
    await held.wait;
    return reply;
  };
  await button.click();
  await until("Starting…", () => page.getByRole("button", { name: "Starting…" }).isDisabled().catch(() => false));
  held.open();
}

// ------------------------------------------------------------------ tests

export function registerReviewScreens(test) {
  test("review pages: the loading skeleton, the error card and its retry, then the page", { shell: true }, async ({ page, base, shell }) => {
    const mistakes = [reviewItem(0, "s1", "s1-t1", 5000)];
    shell.routes["local/study"] = { status: 200, body: studyReply() };
    shell.routes["local/settings"] = { status: 200, body: { settings: {} } };
    await page.goto(`${base}/settings`);
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    for (const [path, id, route, reply, ready] of [
      ["/", "home", "local/home", () => homeReply(), () => page.getByRole("region", { name: "Countdown to exam" })],
      ["/analytics", "analytics", "local/analytics", () => analyticsReply(), () => page.getByRole("heading", { name: "Where to focus" })],
      ["/review/history", "history", "local/history", () => { const sessions = dayLedger(); return { exam: EXAM, page: { sessions, next: null, outline: null }, selected: sessions[0] }; }, () => page.getByRole("heading", { name: "Session history" })],
      ["/quiz/session/s-today", "session", "local/session", () => sessionReply(), () => page.getByText("01 / 4")],
      ["/review/bookmarks", "bookmarks", "local/review", () => ({ exam: EXAM, items: mistakes, selected: mistakes[0], question: detail("q0") }), () => page.getByRole("heading", { name: "Saved for review." })],
      ["/review/mistakes", "mistakes", "local/review", () => ({ exam: EXAM, items: mistakes, selected: mistakes[0], question: detail("q0") }), () => page.getByRole("heading", { name: "Your mistakes." })],
      ["/review/mistakes/setup", "mistakes-setup", "local/review", () => ({ exam: EXAM, items: mistakes, selected: null, question: null }), () => page.getByRole("button", { name: "Begin review" })],
    ]) {
      // The first read is held (the skeleton stays), then fails (the error card); its retry reads.
      const held = gate();
      let answer = failed;
      shell.routes[route] = async () => {
        await held.wait;
        return answer;
      };
      // Within the app (no reload), as a click on a link would.
      await page.evaluate((to) => {
        history.pushState(null, "", to);
        dispatchEvent(new PopStateEvent("popstate"));
      }, path);
      await page.locator(".skel-page[aria-busy=true]").first().waitFor();
      check((await page.locator("[data-skel-page]").count()) === 0, `${id}: only the skeleton while reading`);
      held.open();
      await page.getByRole("alert").getByText("We couldn\u2019t open this on your computer just now.").waitFor();
      const reads = shell.reads(route).length;
      answer = { status: 200, body: reply() };
      await page.getByRole("button", { name: "Try again" }).click();
      await ready().waitFor();
      check(shell.reads(route).length > reads, `${id}: the retry read again`);
      // The page is marked for the skeleton recorder under its own name.
      check((await page.locator(`[data-skel-page="${id}"]`).count()) === 1, `${id}: the page marked for its skeleton`);
    }
  });

  test("home: greeting, countdown, goal, due cards, streak, answered, heatmap and quote", { shell: true }, async ({ page, base, shell, shot }) => {
    let reply = homeReply({ settings: { displayNameOverride: "  Ana R  " } });
    shell.routes["local/home"] = () => ({ status: 200, body: reply });
    shell.routes["local/announcements"] = {
      status: 200,
      body: {
        announcements: [
          { id: "a1", title: "New mock exams", body: "Two full mock exams are ready.", severity: "warning", ctas: [{ label: "Open Study", url: "/study" }], updated_at: "2026-01-02T00:00:00Z" },
          { id: "a2", title: "Maintenance", body: "Cloud sync pauses on Sunday night.", updated_at: "2026-01-01T00:00:00Z" },
        ],
      },
    };
    await page.goto(`${base}/`);
    const title = page.locator("h1");
    await until("the greeting", async () => /^Good (morning|afternoon|evening), Ana R\.$/.test(await text(title)));

    // Unseen announcements open over home, and the dialog takes the keyboard: the focus starts on
    // Next, and Tab and Shift+Tab go round its own controls, never to the page behind it.
    const news = page.getByRole("dialog", { name: "New mock exams" });
    await news.waitFor();
    const focused = () => page.evaluate(() => ({ inDialog: !!document.activeElement?.closest("[role=dialog]"), name: document.activeElement?.getAttribute("aria-label") || document.activeElement?.textContent }));
    await until("the focus on Next", async () => (await focused()).name === "Next");
    const round = [];
    for (const key of ["Tab", "Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      const f = await focused();
      check(f.inDialog, `${key} left the dialog for ${f.name}`);
      round.push(f.name);
    }
    check(round.join() === "Close,Open Study,Announcement 1,Announcement 2,Next,Announcement 2,Announcement 1", `the dialog's round ${round}`);
    // The pager's dots are small, their targets not.
    const targets = await news.getByRole("button", { name: /^Announcement \d$/ }).evaluateAll((bs) => bs.map((b) => [b.offsetWidth, b.offsetHeight]));
    check(targets.length === 2 && targets.every(([w, h]) => w >= 24 && h >= 24), `the pager's targets ${JSON.stringify(targets)}`);
    await page.keyboard.press("Escape");
    await news.waitFor({ state: "detached" });
    // The sidebar's entry is one of its links in looks, in both themes; it opens every item and
    // gets the focus back.
    const entry = page.getByRole("button", { name: /^Announcements/ });
    await checkThemed(page, entry, { "background-color": "transparent", color: "--ink2", "font-family": "--font-sans" }, "the Announcements entry");
    await entry.click();
    await news.waitFor();
    await until("the focus in the reopened dialog", async () => (await focused()).name === "Next");
    await page.keyboard.press("Escape");
    await news.waitFor({ state: "detached" });
    check(await entry.evaluate((el) => el === document.activeElement), "the focus back on the entry");
    check((await text(page.locator("h1 em"))) === "Ana R", "the name in italics");
    const dateLine = await page.evaluate(() => new Date().toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" }));
    check(await page.getByText(dateLine, { exact: true }).isVisible(), `the date line ${dateLine}`);
    check(await page.getByText(EXAM.name, { exact: true }).isVisible(), "the exam chip");

    // The countdown: the settings' date wins over the dashboard's; it ticks each second.
    const count = page.getByRole("region", { name: "Countdown to exam" });
    const target = new Date(`${localDay(45)}T00:00:00`);
    const mon = target.toLocaleDateString("en-US", { month: "short" });
    const wd = target.toLocaleDateString("en-US", { weekday: "long" });
    check((await text(count)).includes(`${mon} ${target.getDate()}, ${target.getFullYear()} · ${wd}`), `the exam date ${await text(count)}`);
    const cell = (name) => count.locator(`[data-cell=${name}]`).innerText();
    await until("the first tick", async () => (await cell("Sec")) !== "--");
    check(["44", "45"].includes(await cell("Days")), `days ${await cell("Days")}`);
    for (const label of ["Days", "Hrs", "Min", "Sec"]) check(await count.getByText(label, { exact: true }).isVisible(), `cell label ${label}`);
    const sec = await cell("Sec");
    await until("the next second", async () => (await cell("Sec")) !== sec);
    check(await count.getByText("on the horizon").isVisible(), "the phrase");
    await shot("home");

    // Editing the date: its range, typed and picked, Cancel restores, Save and Clear with their toasts.
    await count.getByRole("button", { name: "Edit target exam date" }).click();
    const input = count.getByLabel("Target exam date");
    const saveDate = count.getByRole("button", { name: "Save" });
    check((await input.inputValue()) === localDay(45) && (await input.getAttribute("required")) === "", "the editor starts at the date");
    check((await count.getByRole("button", { name: "Edit target exam date" }).count()) === 0, "Edit is hidden while editing");
    await input.fill("");
    check(await saveDate.isDisabled(), "Save waits for a date");
    // Today through 31 December five years ahead, typed: a day outside refuses Save.
    const lastDay = `${new Date().getFullYear() + 5}-12-31`;
    const afterLast = `${new Date().getFullYear() + 6}-01-01`;
    for (const [typed, can] of [[localDay(-1), false], [localDay(0), true], [afterLast, false], [lastDay, true]]) {
      await input.click();
      await page.keyboard.press("ControlOrMeta+a");
      await page.keyboard.type(typed);
      check((await saveDate.isEnabled()) === can, `${typed}: Save ${can ? "enabled" : "disabled"}`);
    }
    await page.keyboard.press("Tab");
    check((await input.getAttribute("aria-invalid")) === null, "the last day is no fault");
    // Picked: the calendar opens on the date; today's month has nothing before today.
    const calendar = page.getByRole("dialog", { name: "Choose a date" });
    await count.getByRole("button", { name: "Pick a date" }).click();
    check((await calendar.locator("button[tabindex='0']").getAttribute("data-day")) === lastDay && (await calendar.getByRole("button", { name: "Next month" }).isDisabled()), "the last month");
    await page.keyboard.press("Escape");
    await input.fill(localDay(0));
    await count.getByRole("button", { name: "Pick a date" }).click();
    check(await calendar.getByRole("button", { name: "Previous month" }).isDisabled(), "no month before today's");
    const beforeToday = await calendar.locator("button[data-day]").evaluateAll((bs, today) => bs.filter((b) => b.dataset.day < today).map((b) => b.disabled), localDay(0));
    check(beforeToday.every(Boolean), "no day before today");
    await shot("home-calendar");
    await calendar.getByRole("button", { name: "Next month" }).click();
    const next = await calendar.locator("button[data-day]").nth(9);
    const nextDay = await next.getAttribute("data-day");
    await next.click();
    await calendar.waitFor({ state: "detached" });
    check((await input.inputValue()) === nextDay && (await saveDate.isEnabled()), `picked ${nextDay}`);
    await input.fill(localDay(10));
    await count.getByRole("button", { name: "Cancel" }).click();
    await count.getByRole("button", { name: "Edit target exam date" }).click();
    check((await count.getByLabel("Target exam date").inputValue()) === localDay(45), "Cancel restored the input");
    // A window already on its way elsewhere ("reload") shows no toast; a failure does.
    shell.routes["/api/vexa/settings"] = { status: 409, body: { error: "reload" } };
    await count.getByLabel("Target exam date").fill(localDay(60));
    await count.getByRole("button", { name: "Save" }).click();
    await until("the silent save sent", () => shell.reads("/api/vexa/settings").length === 1);
    await settle(200);
    check((await page.locator(".toast").count()) === 0 && (await count.getByLabel("Target exam date").isVisible()), "no toast after reload");
    shell.routes["/api/vexa/settings"] = failed;
    await count.getByRole("button", { name: "Save" }).click();
    await toast(page, "Couldn't save that");
    check(await count.getByLabel("Target exam date").isVisible(), "a failed save keeps the editor open");
    const saving = gate();
    shell.routes["/api/vexa/settings"] = async (body) => {
      await saving.wait;
      reply = homeReply({ settings: { targetExamDate: body.fields.targetExamDate }, home: { targetExamDate: null } });
      return ok;
    };
    const homeReads = shell.reads("local/home").length;
    await count.getByRole("button", { name: "Save" }).click();
    await until("nothing to press or type while the date saves", async () => {
      const states = await count.locator("button, input").evaluateAll((els) => els.map((e) => e.disabled));
      return states.length === 5 && states.every(Boolean);
    });
    saving.open();
    await toast(page, "Exam date saved.");
    await until("the home read again", () => shell.reads("local/home").length > homeReads);
    await count.getByRole("button", { name: "Edit target exam date" }).waitFor();
    check(JSON.stringify(bodies(shell, "/api/vexa/settings").at(-1)) === JSON.stringify({ fields: { targetExamDate: localDay(60) } }), "the date saved");
    await count.getByRole("button", { name: "Edit target exam date" }).click();
    await count.getByRole("button", { name: "Clear date" }).click();
    await toast(page, "Exam date cleared.");
    check(JSON.stringify(bodies(shell, "/api/vexa/settings").at(-1)) === JSON.stringify({ fields: { targetExamDate: null } }), "the date cleared");
    await count.getByText("No exam date yet. Set one to start the countdown.").waitFor();
    check((await text(count.getByRole("button", { name: "Edit target exam date" }))) === "Set a date", "Set a date without a date");

    // Today's reading.
    const goal = page.getByRole("region", { name: "Today's reading" });
    check((await text(goal)).includes("12 / 20 q"), "the figure");
    check((await text(goal.getByRole("button", { name: "Edit daily goal" }))) === "Edit goal", "Edit goal");
    const bar = goal.getByRole("progressbar", { name: "Daily goal progress" });
    check((await bar.getAttribute("aria-valuenow")) === "12" && (await bar.getAttribute("aria-valuemax")) === "20", "the bar's value");
    check((await bar.locator("span").getAttribute("style")).includes("width: 60%"), "the bar's width");
    check(await goal.getByText("“8 more, and the day is yours.”").isVisible(), "the line");
    check((await goal.getByRole("link", { name: "Continue studying" }).getAttribute("href")) === "/study", "Continue studying");
    await goal.getByRole("button", { name: "Edit daily goal" }).click();
    check(await goal.getByRole("button", { name: "Save" }).isDisabled(), "Save waits for a change");
    const presets = await goal.getByRole("group", { name: "Presets" }).getByRole("button").allInnerTexts();
    check(presets.join() === "10,25,50,100,250", `presets ${presets}`);
    const range = goal.getByLabel("Questions per day");
    check((await range.getAttribute("min")) === "5" && (await range.getAttribute("max")) === "500" && (await range.getAttribute("step")) === "5", "the range");
    await goal.getByRole("button", { name: "250" }).click();
    check((await goal.getByRole("button", { name: "250" }).getAttribute("aria-pressed")) === "true" && (await text(goal)).includes("250 q / day"), "a preset pressed");
    await checkHoverKeepsColours(page, goal.getByRole("button", { name: "250" }), "the pressed preset");
    await goal.getByRole("button", { name: "Cancel" }).click();
    await goal.getByRole("button", { name: "Edit daily goal" }).click();
    check((await range.inputValue()) === "20", "Cancel reset the edited value");
    await range.fill("35");
    check((await text(goal)).includes("35 q / day"), "the range edits the value");
    const goalSaving = gate();
    shell.routes["/api/vexa/settings"] = async (body) => {
      await goalSaving.wait;
      reply = { ...reply, home: { ...reply.home, dailyGoal: body.fields.dailyGoal } };
      return ok;
    };
    await goal.getByRole("button", { name: "Save" }).click();
    await until("Save and Cancel wait while the goal saves", async () => (await goal.getByRole("button", { name: "Save" }).isDisabled()) && (await goal.getByRole("button", { name: "Cancel" }).isDisabled()));
    goalSaving.open();
    await toast(page, "Daily goal saved.");
    await goal.getByRole("button", { name: "Edit daily goal" }).waitFor();
    check(JSON.stringify(bodies(shell, "/api/vexa/settings").at(-1)) === JSON.stringify({ fields: { dailyGoal: 35 } }), "the goal saved");
    await until("the saved goal shown", async () => (await text(goal)).includes("12 / 35 q"));
    await goal.getByRole("button", { name: "Edit daily goal" }).click();
    check((await text(goal)).includes("35 q / day"), "the edited value follows the goal");
    await goal.getByRole("button", { name: "Cancel" }).click();

    // The page's order: the greeting; the countdown and the goal side by side; the due banner; the
    // streak, the answered count and the heatmap side by side; the quote.
    const order = await page.locator("[data-skel-page=home]").evaluate((root) =>
      [...root.querySelectorAll("h1, section, figure")].map((e) => {
        const r = e.getBoundingClientRect();
        return [e.tagName === "H1" ? "greeting" : e.tagName === "FIGURE" ? "quote" : e.querySelector("h2").textContent, Math.round(r.top), Math.round(r.bottom)];
      }),
    );
    const names = order.map(([n]) => n).join("|");
    const [, row1, goalBox, banner, streakBox, answeredBox, heatBox, quoteBox] = order;
    check(names === "greeting|Countdown to exam|Today's reading|Flashcards due|Streak|Answered|Last 17 weeks|quote", `the page's order ${names}`);
    check(
      row1[1] === goalBox[1] && banner[1] > Math.max(row1[2], goalBox[2]) && streakBox[1] > banner[2] && streakBox[1] === answeredBox[1] && answeredBox[1] === heatBox[1] && quoteBox[1] > heatBox[2],
      `the rows ${JSON.stringify(order)}`,
    );

    // Flashcards due, streak, answered.
    const due = page.getByRole("region", { name: "Flashcards due" });
    check((await text(due)).includes("17 cards ready for review"), "the due line");
    check((await due.getByRole("link", { name: "Review" }).getAttribute("href")) === "/flashcards/review", "Review");
    // The cards are named by their headings ("Streak", "Answered"); kickers show in capitals.
    check((await text(page.getByRole("region", { name: "Streak" }))) === "STREAK 9 days Keep going", `streak ${await text(page.getByRole("region", { name: "Streak" }))}`);
    check((await text(page.getByRole("region", { name: "Answered" }))) === "ANSWERED 1,234 questions", "answered");

    // The heatmap: labels, hover titles, the outline, levels and the legend.
    const heat = page.getByRole("img", { name: "Daily questions answered over the last 17 weeks" });
    const heatCard = page.locator("section", { has: heat });
    check((await heatCard.locator("h2").innerText()) === "Last 17 weeks", "the heatmap's title");
    check(await heatCard.getByText("2,850 q").isVisible(), "the bank size");
    const months = (await heatCard.locator("[data-month]").allInnerTexts()).filter(Boolean);
    check(months.length >= 4 && months.every((m) => /^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)$/.test(m)), `month labels ${months}`);
    const days = await heatCard.locator("[aria-hidden=true] span").allInnerTexts();
    check(days.length >= 7 && days.slice(0, 7).every((d, i) => (i % 2 ? d === "" : /^(Sun|Mon|Tue|Wed|Thu|Fri|Sat)$/.test(d))), `weekday labels ${days}`);
    const cells = heat.locator("[data-date]");
    check((await cells.count()) === 119, "119 days");
    // Column by column, oldest first: seven days down each column, the next week to the right.
    const boxes = await cells.evaluateAll((els) => els.map((e) => e.getBoundingClientRect()).map((r) => [Math.round(r.x), Math.round(r.y)]));
    const byColumn = boxes.every(([x, y], i) => {
      const top = boxes[i - (i % 7)];
      return i % 7 === 0 ? i === 0 || (x > boxes[i - 7][0] && y === boxes[i - 7][1]) : x === top[0] && y > boxes[i - 1][1];
    });
    check(byColumn && new Set(boxes.map(([x]) => x)).size === 17, `the cells fill the grid column by column ${JSON.stringify(boxes.slice(0, 9))}`);
    const today = cells.nth(118);
    await today.hover();
    const todayTitle = await page.evaluate((d) => {
      const t = new Date(`${d}T00:00:00Z`);
      return `${t.toLocaleDateString("en-US", { weekday: "short", timeZone: "UTC" })} · ${t.toLocaleDateString("en-US", { month: "short", timeZone: "UTC" })} ${t.getUTCDate()} · 12 q`;
    }, await today.getAttribute("data-date"));
    await until("the hovered day's title", async () => (await heatCard.locator("h2").innerText()) === todayTitle);
    // The hovered cell, and only it, is outlined in the ink colour.
    const outline = (cell) => cell.evaluate((el) => `${getComputedStyle(el).outlineStyle} ${getComputedStyle(el).outlineWidth} ${getComputedStyle(el).outlineColor}`);
    const ink = await token(page, "--ink");
    check((await outline(today)) === `solid 2px ${ink}` && (await outline(cells.nth(117))).startsWith("none"), `the hovered cell is outlined: ${await outline(today)}`);
    await cells.nth(0).hover();
    await until("a day without activity", async () => (await heatCard.locator("h2").innerText()).endsWith(" · No activity"));
    await page.mouse.move(5, 5);
    await until("the title restored", async () => (await heatCard.locator("h2").innerText()) === "Last 17 weeks");
    const colours = await page.evaluate(() => {
      const bg = (el) => getComputedStyle(el).backgroundColor;
      const probe = document.createElement("i");
      document.querySelector(".app").append(probe);
      const tok = (v) => ((probe.style.background = `var(${v})`), getComputedStyle(probe).backgroundColor);
      const cell = (l) => bg(document.querySelector(`[role=img] [data-level="${l}"]`));
      return { l4: cell(4), accent: tok("--accent"), l0: cell(0), rule: tok("--rule"), l1: cell(1), hm1: tok("--hm1"), l2: cell(2), hm2: tok("--hm2"), l3: cell(3), hm3: tok("--hm3") };
    });
    const c = colours;
    check(c.l4 === c.accent && c.l0 === c.rule && c.l1 === c.hm1 && c.l2 === c.hm2 && c.l3 === c.hm3 && new Set([c.l0, c.l1, c.l2, c.l3, c.l4]).size === 5, `level colours ${JSON.stringify(c)}`);
    const legend = await text(heatCard.locator("div[aria-hidden=true]").last());
    check(legend === "Less More" && (await heatCard.locator("div[aria-hidden=true]").last().locator("[data-level]").count()) === 5, `the legend ${legend}`);

    const quote = page.locator("figure");
    check((await quote.locator("figcaption").textContent()) === "Quote of the day", "the caption");
    check((await text(quote.locator("blockquote"))) === "“The expert in anything was once a beginner.”" && (await text(quote.locator("p"))) === "Helen Hayes", `quote ${await text(quote)}`);
    await shot("home-edited");

    // An update offer steps aside while an announcement is open; an install under way keeps its
    // progress, and a failed one its error, for when the offer shows again.
    const installed = gate();
    shell.commands.update_install = async () => {
      await installed.wait;
      return { ok: false, error: "offline" };
    };
    await shell.emit("update-available", { version: "0.2.0", current: "0.1.7", notes: "" });
    const offer = page.getByRole("dialog", { name: "Version 0.2.0 is ready" });
    await offer.getByRole("button", { name: "Restart to update" }).click();
    await until("the install's progress channel", () => shell.channelIds("update_install").length === 1);
    await shell.channel(shell.channelIds("update_install")[0], { index: 0, message: { phase: "downloading", downloaded: 5_242_880, total: 10_485_760 } });
    await offer.getByRole("button", { name: "Downloading 50%" }).waitFor();
    const announced = [];
    const announce = async (id, title) => {
      announced.push({ id, title, body: "", severity: "critical", updated_at: `2026-02-0${announced.length + 1}T00:00:00Z` });
      shell.routes["local/announcements"] = { status: 200, body: { announcements: announced } };
      await shell.emit("sync-status", { running: false, last: null, changed: true });
      const dialog = page.getByRole("dialog", { name: title });
      await dialog.waitFor();
      await offer.waitFor({ state: "detached" });
      return dialog;
    };
    await announce("u1", "Exams moved");
    await page.keyboard.press("Escape");
    await offer.getByRole("button", { name: "Downloading 50%" }).waitFor();
    await announce("u2", "Sync paused");
    installed.open();
    await page.keyboard.press("Escape");
    await offer.getByRole("alert").filter({ hasText: "Couldn't reach the update server. Check your connection and try again." }).waitFor();
    check(await offer.getByRole("button", { name: "Restart to update" }).isEnabled(), "the install can be tried again");
  });

  test("home: a new device goes to the wizard; goal met, no streak, nothing due", { shell: true }, async ({ page, base, shell, shot }) => {
    await page.addInitScript(() => {
      window.__sawHome = false;
      new MutationObserver(() => {
        if (document.body && document.body.innerText.includes("Countdown to exam")) window.__sawHome = true;
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    shell.routes["local/home"] = { status: 200, body: homeReply({ setupDone: false }) };
    shell.routes["local/settings"] = { status: 200, body: { settings: { dailyGoal: 20 } } };
    await page.goto(`${base}/`);
    await page.waitForURL(`${base}/setup`);
    await page.getByText("Set a daily reading.").waitFor();
    check((await page.evaluate(() => window.__sawHome)) === false, "the home content never showed");
    // A fresh page holds its blank start and the replaced entry.
    check((await page.evaluate(() => history.length)) === 2, "the home entry was replaced");
    // Done with the wizard, home shows (its cached "not done" is read again, not obeyed).
    shell.routes["local/setup-done"] = ok;
    shell.routes["local/home"] = { status: 200, body: homeReply() };
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.waitForURL(`${base}/`);
    await page.getByRole("region", { name: "Countdown to exam" }).waitFor();
    await settle(300);
    check(page.url() === `${base}/`, "home stays");
    // Without a name of its own in the settings, the account's.
    check(/^(Good (morning|afternoon|evening)), Ana Reyes\.$/.test(await text(page.locator("h1"))), `the account's name ${await text(page.locator("h1"))}`);
    // The same while the system reports no network: every read is of this computer's data, so
    // home still reads "done" afresh after the wizard rather than obeying the cached "not done".
    shell.routes["local/home"] = { status: 200, body: homeReply({ setupDone: false }) };
    await page.goto(`${base}/`);
    await page.getByText("Set a daily reading.").waitFor();
    await page.context().setOffline(true);
    shell.routes["local/home"] = { status: 200, body: homeReply() };
    await page.getByRole("button", { name: "Skip for now" }).click();
    const countdown = page.getByRole("region", { name: "Countdown to exam" });
    const wizardAgain = page.getByRole("button", { name: "Skip for now", disabled: false });
    await until("home, or the wizard again", async () => (await countdown.count()) + (await wizardAgain.count()) > 0);
    check((await countdown.count()) === 1 && page.url() === `${base}/`, `offline, home stays after the wizard (${page.url()})`);
    await page.context().setOffline(false);

    shell.routes["local/home"] = {
      status: 200,
      body: homeReply({ home: { todayCount: 25, currentStreak: 0, longestStreak: 0, flashcardsDue: 0, answered: 1, targetExamDate: localDay(0) }, settings: { targetExamDate: 7 } }),
    };
    await page.goto(`${base}/`);
    const goal = page.getByRole("region", { name: "Today's reading" });
    await goal.waitFor();
    check((await text(goal)).includes("25 / 20 q") && (await goal.getByText("“A full day's reading. Well done.”").isVisible()), "goal met");
    check((await goal.getByRole("progressbar").locator("span").getAttribute("style")).includes("width: 100%"), "the bar stays full");
    check((await text(page.getByRole("region", { name: "Streak" }))) === "STREAK 0 days Finish a drill today to start one", "no streak yet");
    check((await text(page.getByRole("region", { name: "Answered" }))) === "ANSWERED 1 question", "one question");
    check((await page.getByRole("region", { name: "Flashcards due" }).count()) === 0, "no banner without due cards");
    // A date that is not a text in the settings leaves the dashboard's (today): every cell 00.
    const count = page.getByRole("region", { name: "Countdown to exam" });
    await until("the day is here", async () => (await text(count)).includes("the day is here"));
    check((await count.locator("[data-cell]").allInnerTexts()).join() === "00,00,00,00", "every cell 00");
    await shot("home-goal-met");

    // One of each; a streak at its best; a goal beyond the range's reach.
    shell.routes["local/home"] = { status: 200, body: homeReply({ home: { flashcardsDue: 1, currentStreak: 1, longestStreak: 1, dailyGoal: 600 } }) };
    await page.reload();
    await page.getByRole("region", { name: "Flashcards due" }).getByText("1 card ready for review", { exact: true }).waitFor();
    check((await text(page.getByRole("region", { name: "Streak" }))) === "STREAK 1 day ★ Personal best", `a personal best ${await text(page.getByRole("region", { name: "Streak" }))}`);
    await goal.getByRole("button", { name: "Edit daily goal" }).click();
    check((await goal.getByLabel("Questions per day").inputValue()) === "500" && (await text(goal)).includes("600 q / day"), "the range holds a goal above it at its end");
  });

  test("analytics: readiness, cadence and trend, focus, profile, guided path and reading", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/analytics"] = { status: 200, body: analyticsReply() };
    await page.goto(`${base}/analytics`);
    const h1 = page.locator("h1");
    await h1.waitFor();
    check((await text(h1)) === "Your study, in figures." && (await h1.locator("em").innerText()) === "in figures.", "the title");
    check(await page.getByText("THE LEDGER", { exact: true }).isVisible(), "the ledger kicker");
    const dateKicker = await page.evaluate(() => {
      const d = new Date();
      return `${["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"][d.getDay()]} · ${d.getDate()} ${["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"][d.getMonth()]}`;
    });
    check(await page.getByText(dateKicker, { exact: true }).isVisible(), `the date kicker ${dateKicker}`);
    check(await page.getByText(EXAM.name, { exact: true }).isVisible(), "the exam's name");

    const ready = page.getByRole("region", { name: "Study progress" });
    const gauge = ready.getByRole("img", { name: "Study progress 62 percent, passing mark 75 percent" });
    check((await gauge.getAttribute("data-color")) === "var(--gold)", "a mid reading below passing is gold");
    check((await text(gauge)) === "62%", "the gauge's centre");
    check((await gauge.locator("[data-part=value]").count()) === 1, "the value arc");
    check(await ready.getByText("STUDY PROGRESS").isVisible() && (await ready.getByText("PASS 75%").isVisible()), "kicker and pass mark");
    check(await ready.getByText("−13 PTS · BELOW PASSING").isVisible(), "the points chip");
    check((await colour(ready.getByText("−13 PTS · BELOW PASSING"))) === (await token(page, "--red")), "below passing the chip is red");
    // The passing tick stands at the passing mark on the gauge's 270° sweep (0° at the top).
    const tick = await gauge.locator("[data-part=passing]").evaluate((l) => {
      const at = (x, y) => [Math.hypot(x - 58, y - 58), (Math.atan2(y - 58, x - 58) * 180) / Math.PI + 90];
      return [at(+l.getAttribute("x1"), +l.getAttribute("y1")), at(+l.getAttribute("x2"), +l.getAttribute("y2"))];
    });
    const near = (a, b) => Math.abs(a - b) < 0.05;
    check(near(tick[0][0], 38) && near(tick[1][0], 50) && near(tick[0][1], -135 + 270 * 0.75) && near(tick[1][1], tick[0][1]), `the passing tick ${JSON.stringify(tick)}`);
    check(await ready.getByText("Your recent accuracy across Practice, Random, Guided Path and Mistakes. Mock exams across your subjects turn this into a prediction.").isVisible(), "the study line");
    const chips = await ready.getByLabel("Evidence").locator("span").allInnerTexts();
    check(chips.join("|") === "BASED ON 1 MOCK · 1 RANDOM Q|NEEDS A REFRESH|WEAKEST · AUDITING · 31%", `evidence ${chips}`);
    const evidence = ready.getByLabel("Evidence").locator("span");
    check((await colour(evidence.nth(1))) === (await token(page, "--gold")) && (await colour(evidence.nth(2))) === (await token(page, "--red")), "a refresh in gold, the weakest in red");

    const cadence = page.getByRole("region", { name: "Cadence" });
    check(await cadence.getByText("STREAK · TREND").isVisible(), "cadence kicker");
    const ring = cadence.getByRole("img", { name: "12 of 20 questions today" });
    check((await ring.locator("[data-part=progress]").getAttribute("stroke")) === "var(--gold)", "a ring part-way is gold");
    check((await text(cadence)).includes("STREAK 1 day 8 to go today · best 4d"), `the streak ${await text(cadence)}`);
    check(await cadence.getByText("WEEKLY ACCURACY").isVisible() && (await cadence.locator("span[data-part=now]").innerText()) === "NOW · 58%", "the trend's kicker");
    const trend = cadence.getByRole("img", { name: "Weekly accuracy over the last 12 weeks, now 58 percent" });
    check((await trend.locator("[data-part=line]").count()) === 2, "an empty week splits the line");
    check((await trend.locator("[data-part=passing]").getAttribute("stroke-dasharray")) === "4 4", "the dashed pass line");
    check(await trend.getByText("PASS 75").count() === 1 && (await trend.locator("text[data-part=now]").innerHTML()).includes("58%"), "pass label and the latest week");
    check((await trend.locator("[data-part=latest]").getAttribute("r")) === "4" && (await trend.locator("[data-part=dot]").count()) === 7, "the latest week's dot");
    check((await text(cadence)).endsWith("12 WEEKS AGO THIS WEEK"), "the axis words");

    const focus = page.getByRole("region", { name: "Where to focus" });
    check(await focus.getByText("2 SUBJECTS").isVisible(), "subject count");
    check((await text(focus.locator("[class*=focusHead]"))) === "NO. SUBJECT / TOPIC SEEN MASTERY", "column heads");
    const rows = focus.getByRole("button");
    check((await text(rows.nth(0))) === "01 Auditing 12 31%" && (await text(rows.nth(1))) === "02 Taxation 30 75%", `rows ${await rows.allInnerTexts()}`);
    check((await rows.nth(0).locator("[data-band]").getAttribute("data-band")) === "bad" && (await rows.nth(1).locator("[data-band]").getAttribute("data-band")) === "good", "mastery bands");
    await rows.nth(0).click();
    const topics = focus.getByRole("list", { name: "Topics of Auditing" });
    check((await topics.locator("li").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()).join("|") === "Sampling 5 20%|Ethics 1 2%|Audit planning 7 40%|Internal control — —", "the topics");
    // A bar never fills less than 4%, with or without answers.
    check((await widths(topics)).join() === "20%,4%,40%,4%", `topic bars ${await widths(topics)}`);
    check((await rows.nth(0).getAttribute("aria-expanded")) === "true", "the row opened");
    await rows.nth(0).click();
    check((await topics.count()) === 0, "the row closed");

    const profile = page.getByRole("region", { name: "Readiness Profile" });
    check(await profile.getByText("2/3 SUBJECTS").isVisible(), "profile kicker");
    const radar = profile.getByRole("img", { name: "Readiness by subject" });
    check((await radar.locator("[data-part=passing]").getAttribute("stroke-dasharray")) === "4 4" && (await radar.locator("[data-part=label]").count()) === 3, "passing polygon and labels");
    const labels = await radar.locator("[data-part=label]").evaluateAll((gs) => gs.map((g) => [...g.querySelectorAll("text")].map((x) => x.textContent).join(" ")));
    check(labels.join("|") === "1 75%|2 31%|3 —", `radar labels ${labels}`);
    // Each subject's point sits at its score along its spoke; labels lean away from the centre
    // and take their band's colour.
    const data = await radar.locator("[data-part=data]").evaluate((p) => p.getAttribute("points").split(" ").map((xy) => Math.hypot(...xy.split(",").map(Number)).toFixed(1)));
    check(data.join() === "74.6,31.2,0.0", `the data polygon ${data}`);
    const anchors = await radar.locator("[data-part=label]").evaluateAll((gs) => gs.map((g) => `${g.lastElementChild.getAttribute("text-anchor")} ${g.lastElementChild.getAttribute("fill")}`));
    check(anchors.join("|") === "middle var(--green)|start var(--red)|end var(--ink4)", `radar anchors and colours ${anchors}`);
    const lines = (await profile.getByRole("listitem").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
    check(lines.join("|") === "2 Auditing 31%|1 Taxation 75%|3 Business Law —", `profile order ${lines}`);
    const ink3 = await token(page, "--ink3");
    check((await colour(profile.getByRole("listitem").nth(2))) === ink3 && (await colour(profile.getByRole("listitem").nth(0))) !== ink3, "a subject without answers reads faint");

    const guided = page.getByRole("region", { name: "Guided Path" });
    const g = await text(guided);
    for (const part of ["18/40 COVERED", "CURRICULUM COVERED 45%", "18 of 40 topics covered", "10 MASTERED", "5 NEEDS REVIEW", "3 UNVERIFIED", "Next review In 2 days", "Taxation 12/20", "Auditing 6/20"]) {
      check(g.includes(part), `guided: ${part} in ${g}`);
    }
    check((await widths(guided)).join() === "45%,60%,30%", `guided bars ${await widths(guided)}`);
    const reading = page.getByRole("region", { name: "Reading" });
    const r = await text(reading);
    for (const part of ["6/24 READ", "HANDOUTS READ 6/24", "6 of 24 handouts read · 3 in progress", "Taxation 3/4", "Auditing 3/14", "Last read Yesterday"]) {
      check(r.includes(part), `reading: ${part} in ${r}`);
    }
    // Bars by the share read: a quarter overall and 3 of 14 are red, 3 of 4 green.
    const fills = await reading.locator("[style*=width]").evaluateAll((els) => els.map((e) => `${e.style.width} ${e.style.background}`));
    check(fills.join("|") === "25% var(--red)|75% var(--green)|21.4286% var(--red)", `reading bars ${fills}`);
    check((await colour(reading.locator("em"))) === (await token(page, "--red")), "the figure in the overall colour");
    await shot("analytics");
  });

  test("analytics: no exam, nothing yet, no reading yet, a prediction, a failed read", { shell: true }, async ({ page, base, shell, shot }) => {
    let reply = { status: 200, body: analyticsReply({ exam: null }) };
    shell.routes["local/analytics"] = () => reply;
    await page.goto(`${base}/analytics`);
    await page.getByRole("heading", { name: "No exams yet" }).waitFor();
    check(await page.getByText("Download an exam on this computer (Exams on this computer, in the account menu), then come back here for your figures.").isVisible(), "the no-exam line");
    check((await page.locator("section").count()) === 1, "nothing else");

    const flat = Array.from({ length: 12 }, (_, i) => ({ weekStart: localDay(7 * (i - 11)), percent: 0, weightedAttempts: 0 }));
    reply = { status: 200, body: analyticsReply({ empty: "noActivity", headlinePercent: 0, subjects: [], radarSubjects: [], bottleneck: null, weeklyTrend: flat, guided: null, reading: { overall: { handouts: 5, started: 0, finished: 0 }, subjects: [], lastReadLabel: null }, activity: { currentStreak: 0, longestStreak: 0, todayQuestions: 3, dailyGoal: 0 } }) };
    await page.reload();
    await page.getByText("Nothing to read yet.").waitFor();
    check((await page.getByRole("link", { name: "Start studying" }).getAttribute("href")) === "/study", "Start studying");
    check(await page.getByRole("region", { name: "Study progress" }).getByText("STUDY PROGRESS", { exact: true }).isVisible(), "the empty card's kicker");
    check(await page.getByText("Answer some questions in Practice, Random or a Mock exam — on your phone or here — and your readiness takes shape.").isVisible(), "the empty line");
    const cadence = page.getByRole("region", { name: "Cadence" });
    check((await text(cadence)).includes("0 questions to today's goal") && (await text(cadence)).includes("0 days"), "a goal of 0");
    check((await cadence.getByRole("img", { name: "3 of 0 questions today" }).locator("[data-part=progress]").count()) === 0, "no ring progress");
    check((await cadence.locator("span[data-part=now]").innerText()) === "LAST 12 WEEKS", "no latest week");
    const trend = cadence.getByRole("img", { name: "Weekly accuracy over the last 12 weeks" });
    check((await trend.locator("[data-part=line], circle").count()) === 0 && (await trend.locator("[data-part=passing]").count()) === 1, "only the passing line");
    for (const name of ["Where to focus", "Readiness Profile", "Guided Path", "Reading"]) check((await page.getByRole("region", { name }).count()) === 0, `no ${name}`);

    // Guided progress only: no reading yet; two radar subjects give the sentence.
    const two = [subject("s1", "Taxation", 0, 0), subject("s2", "Auditing", 0, 0)];
    const oneSubject = { overall: { handouts: 5, started: 2, finished: 1 }, subjects: [{ id: "s1", handouts: 5, started: 2, finished: 1 }], subjectNames: { s1: "Taxation" }, lastReadLabel: null };
    reply = { status: 200, body: analyticsReply({ headlinePercent: 0, subjects: [subject("s1", "Taxation", 0, 0)], radarSubjects: two, bottleneck: null, mocksUsed: 0, randomQuestionsUsed: 0, stale: false, reading: oneSubject }) };
    await page.reload();
    const ready = page.getByRole("region", { name: "Study progress" });
    await ready.waitFor();
    check(await ready.getByText("NO READING YET").isVisible() && (await ready.getByText(/PTS/).count()) === 0, "no reading yet");
    const gauge = ready.getByRole("img", { name: "Study progress 0 percent, passing mark 75 percent" });
    check((await text(gauge)) === "—" && (await gauge.locator("[data-part=value]").count()) === 0, "the empty gauge");
    check((await ready.getByLabel("Evidence").innerText()).trim() === "BUILDING SIGNAL", "building signal");
    check(await page.getByText("The profile draws once your exam has three or more subjects.").isVisible(), "the profile sentence");
    check((await text(page.getByRole("region", { name: "Where to focus" }).getByRole("button"))) === "01 Taxation — —", "a row without data");
    check(await page.getByRole("region", { name: "Where to focus" }).getByText("1 SUBJECT", { exact: true }).isVisible(), "one subject");
    const reading = page.getByRole("region", { name: "Reading" });
    check((await text(reading)).includes("HANDOUTS READ 1/5") && (await reading.getByRole("list").count()) === 0, "no lines by subject with one subject");
    // Nothing finished yet: the figure stays readable.
    reply = { status: 200, body: analyticsReply({ reading: { overall: { handouts: 3, started: 1, finished: 0 }, subjects: [], lastReadLabel: null } }) };
    await page.reload();
    await page.getByRole("region", { name: "Reading" }).getByText("0/3", { exact: true }).waitFor();
    await a11yScan(page, "analytics, nothing read yet");

    // Exactly at the passing mark the gauge reads "good" although 60 is a middling score.
    reply = { status: 200, body: analyticsReply({ headlinePercent: 60, passingPercent: 60 }) };
    await page.reload();
    const atMark = page.getByRole("region", { name: "Study progress" }).getByRole("img", { name: "Study progress 60 percent, passing mark 60 percent" });
    await atMark.waitFor();
    const arc = await atMark.locator("[data-part=value]").evaluate((p) => getComputedStyle(p).stroke);
    check((await atMark.getAttribute("data-color")) === "var(--green)" && arc === (await token(page, "--green")), `at the passing mark the gauge is green (${arc})`);
    check(await page.getByText("+0 PTS · ABOVE PASSING").isVisible(), "no points above the mark is still above");

    reply = { status: 200, body: analyticsReply({ state: "predictedReadiness", passingPercent: 60, mocksUsed: 3, randomQuestionsUsed: 0, activity: { currentStreak: 2, longestStreak: 4, todayQuestions: 20, dailyGoal: 20 } }) };
    await page.reload();
    const predicted = page.getByRole("region", { name: "Predicted readiness" });
    await predicted.waitFor();
    check((await predicted.getByRole("img").getAttribute("data-color")) === "var(--green)", "at or above passing the gauge is green");
    check(await predicted.getByText("+2 PTS · ABOVE PASSING").isVisible() && (await predicted.getByText("Mock-anchored against your 60% passing mark.").isVisible()), "the predicted chip and line");
    check(await predicted.getByText("BASED ON 3 MOCKS · 0 RANDOM QS").isVisible(), "mocks plural");
    check((await colour(predicted.getByText("+2 PTS · ABOVE PASSING"))) === (await token(page, "--green")), "above passing the chip is green");
    check((await page.getByRole("img", { name: "20 of 20 questions today" }).locator("[data-part=progress]").getAttribute("stroke")) === "var(--green)", "a goal met rings green");
    await shot("analytics-predicted");

    reply = failed;
    await page.reload();
    await page.getByRole("button", { name: "Try again" }).waitFor();
    reply = { status: 200, body: analyticsReply() };
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("region", { name: "Study progress" }).waitFor();
  });

  test("history: filters in the address, day groups, record, star, retry, paging", { shell: true }, async ({ page, base, shell, shot }) => {
    const ledger = dayLedger();
    historyRoute(shell, ledger, { next: ledger.at(-1).startedAt });
    const starCalls = [];
    let starGate = null;
    shell.routes["/api/vexa/session-star"] = async (body) => {
      starCalls.push(body);
      if (starGate) await starGate.wait;
      if (body.id === "s-week") return failed;
      ledger.find((x) => x.id === body.id).starred = body.on;
      return ok;
    };
    await page.goto(`${base}/review/history`);
    await page.getByRole("heading", { name: "Session history" }).waitFor();
    check((await page.getByRole("link", { name: "Study" }).first().getAttribute("href")) === "/study" && (await page.getByText("THE LEDGER").isVisible()), "crumb and kicker");
    const groups = page.locator("section[aria-label] h2");
    await until("day groups", async () => (await groups.count()) === 4);
    check((await groups.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()).join("|") === "TODAY 02|YESTERDAY 01|THIS WEEK 01|EARLIER 01", `groups ${await groups.allInnerTexts()}`);
    const card = (id) => page.locator(`a[href$="id=${id}"]`).first();
    const first = await text(card("s-today"));
    check(/^PRACTICE \d{1,2}:\d\d (AM|PM) Value-added tax Taxation 14\/20 · 70% · 10m$/.test(first), `a card ${first}`);
    check((await card("s-today").getAttribute("aria-current")) === "true", "the newest is selected");
    const mock = await text(card("s-mock"));
    check(mock.includes("MOCK") && mock.includes("FAIL") && mock.includes("Starred") && mock.includes("Mock Exam Auditing") && mock.includes("30/50 · 31.5/52 pts · 61% · 52m 5s"), `the mock card ${mock}`);
    check((await card("s-mock").locator("[style*=left]").count()) === 1, "a mock's passing marker");
    check((await card("s-mock").getAttribute("data-mode")) === "mock" && (await card("s-yesterday").locator("[style*='width: 0%']").count()) === 1, "mode accent and an empty bar");
    check((await text(card("s-yesterday"))).includes("Random Drill"), "random without topic");
    check(/^MISTAKES (SUN|MON|TUE|WED|THU|FRI|SAT) · \d/.test(await text(card("s-week"))), `a weekday time ${await text(card("s-week"))}`);
    check(/^PRACTICE (JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC) \d{1,2} · /.test(await text(card("s-old"))), "a month and day");
    const foot = card("s-today").locator("span").last();
    check((await foot.innerText()) === "14/20   ·   70%   ·   10m", "the foot keeps its spacing");

    // The record pane of the selected session.
    const pane = page.getByRole("complementary", { name: "Session record" });
    const rec = await text(pane);
    for (const part of ["PRACTICE TAXATION", "Value-added tax", "QUESTIONS 20", "CORRECT 14", "ACCURACY 70%", "TIME 10m", "SESSION RECORD Mode Practice Subject Taxation Topic Value-added tax Length 20 q Timer untimed Started", "Duration 10m", "TOPICS COVERED Value-added tax 12 q Other topic 8 q", "SCORE — 14/20 70%"]) {
      check(rec.includes(part), `record: ${part} in ${rec}`);
    }
    check(!rec.includes("POINTS") && !rec.includes("PASSING LINE"), "no points figure when they equal the counts; no passing line");
    const started = await page.evaluate((t) => {
      const d = new Date(t);
      const h = d.getHours() % 12 || 12;
      return `${d.toLocaleDateString("en-US", { month: "short" })} ${d.getDate()}, ${d.getFullYear()}, ${h}:${String(d.getMinutes()).padStart(2, "0")} ${d.getHours() < 12 ? "AM" : "PM"}`;
    }, ledger[0].startedAt);
    check(rec.includes(`Started ${started}`), `started ${started}`);
    check((await pane.getByRole("link", { name: "Review session" }).getAttribute("href")) === "/quiz/session/s-today", "Review session");
    const figure = (label) => pane.locator("dt", { hasText: label }).locator("xpath=following-sibling::dd[1]");
    check((await colour(figure("ACCURACY"))) === (await token(page, "--green")), "70% accuracy reads green");
    const figureLabels = pane.locator("[class*=figures] dt");
    check((await figureLabels.count()) === 4 && (await crowded(figureLabels)).length === 0, `the figures' labels apart: ${await crowded(figureLabels)}`);
    // Each mode draws its own icon in the record's eyebrow.
    const icons = [await pane.locator("svg path").first().getAttribute("d")];
    await shot("history");

    // The mock's record: the verdict, points, timer and the passing line.
    await card("s-mock").click();
    await page.waitForURL(`${base}/review/history?id=s-mock`);
    await until("the mock's record", async () => (await text(pane)).includes("FAILED"));
    const m = await text(pane);
    for (const part of ["POINTS 31.5/52", "ACCURACY 61%", "Mode Mock exam", "Timer 1h", "Duration 52m 5s", "PASSING LINE AT 70%", "SCORE — 31.5/52"]) check(m.includes(part), `mock record: ${part}`);
    check((await colour(figure("ACCURACY"))) === (await token(page, "--red")), "a failed mock's accuracy reads red");
    check((await figureLabels.count()) === 5 && (await crowded(figureLabels)).length === 0, `five figures' labels apart: ${await crowded(figureLabels)}`);
    icons.push(await pane.locator("svg path").first().getAttribute("d"));
    check((await pane.getByRole("button", { name: /Retry/ }).count()) === 0, "no retry without misses");
    check(bodies(shell, "local/history").at(-1).id === "s-mock", "the id is read");

    // The star flips at once; the route's failure flips it back.
    await card("s-today").click();
    await page.waitForURL(`${base}/review/history?id=s-today`);
    starGate = gate();
    await pane.getByRole("button", { name: "Star session" }).click();
    await pane.getByRole("button", { name: "Unstar session" }).waitFor();
    check((await text(card("s-today"))).includes("Starred"), "the card shows the star at once");
    starGate.open();
    starGate = null;
    await until("the star sent", () => starCalls.length === 1);
    check(JSON.stringify(starCalls[0]) === JSON.stringify({ id: "s-today", on: true }), "the star's body");
    await until("the ledger read again", () => bodies(shell, "local/history").length >= 4);
    await card("s-week").click();
    await page.waitForURL(`${base}/review/history?id=s-week`);
    await pane.getByRole("button", { name: "Star session" }).click();
    await toast(page, "Couldn't save that");
    await pane.getByRole("button", { name: "Star session" }).waitFor();
    check((await pane.getByRole("button", { name: "Retry the 1 you missed" }).count()) === 1, "a retry of one");
    // A selected mistakes session: its red tag on the raised card, and the failure's toast.
    await a11yScan(page, "history, a mistakes session");
    check((await text(pane)).includes("TOPIC COVERED Value-added tax 10 q"), `one topic covered ${await text(pane)}`);
    icons.push(await pane.locator("svg path").first().getAttribute("d"));
    check(new Set(icons).size === 3, "practice, mock and mistakes icons differ");

    // The star filter; segments dimmed; each filter's empty text.
    await page.getByRole("link", { name: "Show starred sessions" }).click();
    await page.waitForURL(`${base}/review/history?starred=1`);
    await until("two starred", async () => (await page.locator("a[data-mode]").count()) === 2);
    check((await page.locator("nav [class*=dimmed]").count()) === 1, "the segments are dimmed");
    await a11yScan(page, "history, starred only");
    await page.getByRole("link", { name: "Show all sessions" }).click();
    await page.waitForURL(`${base}/review/history`);
    await page.getByRole("link", { name: "PRACTICE", exact: true }).click();
    await page.waitForURL(`${base}/review/history?mode=practice`);
    // The address changes before the screen renders the new filter and reads it.
    await until("the mode is read", () => bodies(shell, "local/history").at(-1)?.mode === "practice");
    check((await page.getByRole("link", { name: "PRACTICE", exact: true }).getAttribute("aria-current")) === "page", "the segment is current");
    ledger.length = 0;
    for (const [q, kicker, line] of [
      ["", "NOTHING ON THE LEDGER", "No sessions yet — your finished drills will appear here."],
      ["?mode=practice", "NO PRACTICE LOGGED", "Practice sessions you finish will show up here."],
      ["?mode=random", "NO RANDOM DRILLS LOGGED", "Random drills you finish will show up here."],
      ["?mode=mock", "NO MOCK EXAMS LOGGED", "Mock exams you finish will show up here."],
      ["?mode=guided", "NO GUIDED PATH SESSIONS", "Quizzes you finish in the tutor's Guided Path will show up here."],
      ["?starred=1", "NOTHING STARRED", "Tap the star on any session to keep it close at hand."],
    ]) {
      await page.goto(`${base}/review/history${q}`);
      await page.getByText(kicker, { exact: true }).waitFor();
      check(await page.getByText(line).isVisible(), `empty line of ${q || "all"}`);
      check((await page.getByRole("link", { name: "Start a drill" }).count()) === (q ? 0 : 1), `Start a drill only unfiltered (${q})`);
      check(await page.getByText("NO SESSION PICKED").isVisible() && (await page.getByText("Finish a drill and it lands here, with its score and every answer.").isVisible()), "no session picked");
    }
    await page.goto(`${base}/review/history?mode=flashcards&before=abc`);
    await page.getByText("NOTHING ON THE LEDGER").waitFor();
    const ignored = bodies(shell, "local/history").at(-1);
    check(!("mode" in ignored) && ignored.before === null, `ignored filters ${JSON.stringify(ignored)}`);
  });

  test("history: older sessions, the selected card in view, retry, back to session, redirects", { shell: true }, async ({ page, base, shell, shot }) => {
    // s-27 is a passed mock.
    const many = Array.from({ length: 30 }, (_, i) => session(`s-${i}`, { startedAt: T0 - i * 3_600_000, endedAt: T0 - i * 3_600_000 + 60_000, ...(i === 27 && { mode: "mock", passed: true }) }));
    historyRoute(shell, many, { next: many[29].startedAt });
    await page.goto(`${base}/review/history?id=s-27`);
    const card = page.locator('a[href$="id=s-27"]');
    await card.waitFor();
    await until("the selected card in view", () => card.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    }));
    check((await text(card)).includes("PASS") && (await page.getByRole("complementary", { name: "Session record" }).getByText("PASSED", { exact: true }).isVisible()), "a passed mock");
    const older = page.getByRole("link", { name: "Older sessions" });
    check((await older.getAttribute("href")) === `/review/history?before=${many[29].startedAt}&beforeId=s-29`, `older ${await older.getAttribute("href")}`);
    await older.click();
    await until("the older page read", () => bodies(shell, "local/history").some((b) => b.before === many[29].startedAt && b.beforeId === "s-29"));

    // A retry of the missed questions starts through the quiz-start hook; the results go back.
    await page.goto(`${base}/review/history?id=s-0`);
    shell.routes["local/history"] = (body) => ({ status: 200, body: { exam: EXAM, page: { sessions: many, next: null, outline: { ...outlineOf("s-today"), id: "s-0" } }, selected: many.find((x) => x.id === body.id) ?? many[0] } });
    await page.reload();
    const retry = page.getByRole("button", { name: "Retry the 6 you missed" });
    const starting = gate();
    shell.routes["/api/vexa/quiz/start"] = async (body) => {
      await starting.wait;
      return body.replace ? { status: 200, body: { id: "retry-1" } } : { status: 200, body: { activeId: "retry-0" } };
    };
    await retry.click();
    await until("Starting…", () => page.getByRole("button", { name: "Starting…" }).isDisabled().catch(() => false));
    starting.open();
    const dialog = page.getByRole("alertdialog", { name: "You have one in progress" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Start over" }).click();
    const view = quizView({ id: "retry-1", mode: "mistakes", source: "session", fromSession: "s-0", subject: null, topic: null, count: 2 });
    quizServer(shell, finishedView(view));
    await page.waitForURL(`${base}/quiz/retry-1`);
    const starts = bodies(shell, "/api/vexa/quiz/start");
    check(JSON.stringify(starts[0]) === JSON.stringify({ mode: "mistakes", examId: EXAM.id, subjectId: null, fromSession: "s-0", reveal: "each", length: 1 }), `retry body ${JSON.stringify(starts[0])}`);
    check(starts[1].replace === true, "start over replaces");
    await page.getByRole("link", { name: "Back to session" }).click();
    await page.waitForURL(`${base}/review/history?id=s-0`);
    await until("that session selected", async () => (await page.locator('a[href$="id=s-0"]').getAttribute("aria-current")) === "true");
    await shot("history-back-to-session");

    // "/review" redirects, replacing its entry.
    const length = await page.evaluate(() => history.length);
    shell.routes["local/review"] = { status: 200, body: { exam: EXAM, items: [], subject: null, selected: null, question: null } };
    await page.goto(`${base}/review?tab=bookmarks&subject=s1&q=q3&x=1`);
    await page.waitForURL(`${base}/review/bookmarks?subject=s1&q=q3`);
    await page.goto(`${base}/review?id=s-5&subject=s1`);
    await page.waitForURL(`${base}/review/history?id=s-5`);
    check((await page.evaluate(() => history.length)) === length + 2, "each redirect replaced its entry");
    await page.goto(`${base}/review`);
    await page.waitForURL(`${base}/review/history`);
    shell.routes["local/history"] = { status: 200, body: { exam: null } };
    await page.reload();
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
  });

  test("session review: one question at a time with keys, pictures, arrows and question help", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/session"] = (body) => (body.id === "s-today" ? { status: 200, body: sessionReply() } : { status: 404, body: { error: "not_found" } });
    shell.routes["/api/vexa/tutor/ask"] = { status: 200, body: { conversationId: "7b0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a90" } };
    await page.goto(`${base}/quiz/session/s-today`);
    const head = page.locator("header");
    await head.getByText("PRACTICE · TAXATION · REVIEW").waitFor();
    check((await text(head)).startsWith("PRACTICE · TAXATION · REVIEW 01 / 4 Leases"), `head ${await text(head)}`);
    check((await page.getByRole("link", { name: "Leave the review" }).getAttribute("href")) === "/review/history?id=s-today", "the close control");
    const strip = page.getByRole("list", { name: "Questions" }).locator("li");
    // The question on screen (its neighbours are drawn ahead, invisible).
    const cur = page.locator("[data-item][data-current]");
    check((await strip.evaluateAll((els) => els.map((e) => e.dataset.verdict))).join() === "right,part,blank,wrong", "the strip's colours");
    check((await strip.nth(0).getAttribute("aria-current")) === "step", "the current segment");
    check(await cur.locator(".question-stem .katex").count() === 1, "the stem's formula is rendered");
    check((await page.getByRole("img", { name: "Question image" }).getAttribute("src")) === "/pics/stem.png", "the stem's picture");
    const why = page.getByRole("region", { name: "Why" });
    check((await why.getByRole("status").innerText()) === "Correct." && (await text(why)).includes("The answer is Option A — Choice 0 of q0"), "verdict and answer line");
    check((await why.locator("strong", { hasText: "the standard" }).count()) === 1 && (await why.getByRole("img", { name: "Explanation image" }).count()) === 1, "the explanation and its picture");
    check((await cur.getByText("YOUR ANSWER · A", { exact: true }).count()) === 1, "your answer");
    const states = () => cur.locator("button[data-state]").evaluateAll((els) => els.map((e) => `${e.dataset.state}${e.disabled ? "" : "!"}`));
    check((await states()).join() === "correct,dim,dim", `states ${await states()}`);
    check(await cur.getByText("+1", { exact: true }).isVisible(), "the option's score tag");
    check(await cur.getByText("You answered this correctly.").isVisible() && (await page.getByRole("button", { name: "Previous" }).count()) === 0, "the note, no Previous");
    await shot("session-review-1");
    await a11yScan(page, "session review");

    // Moving scrolls both panes back to the top.
    const panes = page.locator("[data-item='0'] [data-pane]");
    const tops = () => panes.evaluateAll((els) => els.map((el) => el.scrollTop));
    await panes.evaluateAll((els) => els.forEach((el) => (el.scrollTop = 400)));
    check((await tops()).length === 2 && (await tops()).every((t) => t > 0), `both panes of the first question scrolled ${await tops()}`);
    await page.keyboard.press("ArrowRight");
    await cur.getByText("Pick two.").waitFor();
    await page.keyboard.press("ArrowLeft");
    await page.getByText("01 / 4").waitFor();
    await until("both panes back at the top", async () => (await tops()).every((t) => t === 0));
    await page.keyboard.press("ArrowRight");
    await cur.getByText("Pick two.").waitFor();
    check((await states()).join() === "correct,missed,wrong,dim" && (await cur.getByText("1 of 2 points").isVisible()), `partial: ${await states()}`);
    check((await why.getByRole("status").innerText()) === "Partly right." && (await cur.getByText("You answered this incorrectly.").isVisible()), "partly right");

    // Question help from this reviewed question. Its read is held, so the help screen stands in
    // its skeleton with the review gone from the page: the way back mounts the review afresh.
    const helpRead = gate();
    shell.routes["local/tutor"] = async () => {
      await helpRead.wait;
      return failed;
    };
    await why.getByRole("button", { name: "Ask Velune about this" }).click();
    await page.waitForURL(/\/ask\/7b0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a90\?from=session&src=s-today&i=1$/);
    check(JSON.stringify(bodies(shell, "/api/vexa/tutor/ask")[0]) === JSON.stringify({ source: "session", sessionId: "s-today", index: 1 }), "the ask body");
    await page.locator(".tutor-skel").waitFor();
    check((await page.locator("[data-item]").count()) === 0, "the review left the page for question help");
    // Back from the help, and after a reload, the review shows the same question again.
    for (const back of [() => page.goBack(), () => page.reload()]) {
      await back();
      await page.waitForURL(`${base}/quiz/session/s-today`);
      await cur.waitFor();
      check((await text(head)).includes("02 / 4") && (await cur.getByText("Pick two.").isVisible()), `the same question: ${await text(head)}`);
    }
    helpRead.open();
    await page.getByRole("button", { name: "Next question" }).click();
    await cur.getByText("Left alone.").waitFor();
    check(await cur.getByText("Left blank in a session ended early — its answer stays hidden. Answer it in a drill to see the key.").isVisible(), "the hidden key");
    check(await cur.getByText("NOT ANSWERED").isVisible() && (await states()).join() === "idle,idle", "not answered");
    check(await cur.getByText("You skipped this one. Tap next to keep reviewing.").isVisible() && (await page.getByRole("region", { name: "Why" }).count()) === 0, "skipped");
    // Arrow keys do nothing while typing.
    await page.evaluate(() => {
      const i = document.createElement("input");
      i.id = "typing";
      document.body.append(i);
    });
    await page.focus("#typing");
    await page.keyboard.press("ArrowRight");
    await settle(150);
    check(await page.getByText("03 / 4").isVisible(), "typing keeps the item");
    await page.evaluate(() => document.getElementById("typing").remove());
    await page.keyboard.press("ArrowRight");
    await page.getByText("04 / 4").waitFor();
    check(await cur.getByText("Last question — answered incorrectly.").isVisible(), "the last note");
    check((await page.getByRole("link", { name: "Done reviewing" }).getAttribute("href")) === "/review/history?id=s-today", "Done reviewing");
    await page.keyboard.press("ArrowRight");
    await settle(150);
    check(await page.getByText("04 / 4").isVisible(), "right on the last item stays");
    await page.keyboard.press("ArrowLeft");
    await page.getByText("03 / 4").waitFor();
    await page.getByRole("button", { name: "Previous" }).click();
    await page.getByText("02 / 4").waitFor();
    await shot("session-review-2");

    shell.routes["local/session"] = () => {
      const r = sessionReply();
      r.session = { ...r.session, subject: null };
      // Left blank in a finished session: its key shows, with the handout to read.
      Object.assign(r.answers[0], { picks: null, isCorrect: null, pointsEarned: null, handoutId: "h-vat", subtopic: "Input VAT" });
      return { status: 200, body: r };
    };
    await page.goto(`${base}/quiz/session/s-all`);
    await page.getByText("PRACTICE · ALL SUBJECTS · REVIEW").waitFor();
    check((await why.getByRole("status").innerText()) === "Left blank." && (await cur.getByText("NOT ANSWERED").isVisible()), "left blank with its key");
    check((await why.getByRole("link", { name: /Read: Input VAT/ }).getAttribute("href")) === "/handouts/h-vat", "the handout link");
    shell.routes["local/session"] = { status: 404, body: { error: "not_found" } };
    await page.goto(`${base}/quiz/session/bad%20id`);
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
    check(!bodies(shell, "local/session").some((b) => b.id === "bad id"), "a bad id is never read");
    await page.goto(`${base}/quiz/session/gone`);
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
  });

  test("bookmarks: subjects, hidden answers, practice, removal to the empty subject", { shell: true }, async ({ page, base, shell, shot }) => {
    let list = [reviewItem(1, "s1", "s1-t1", 2 * DAY + 5000), reviewItem(2, "s2", "s2-t0", 3 * 3_600_000), reviewItem(3, "s1", "s1-t0", 20 * DAY)];
    reviewRoute(shell, "bookmarks", () => list);
    shell.routes["/api/vexa/bookmark"] = (body) => {
      list = list.filter((x) => x.questionId !== body.questionId);
      return ok;
    };
    shell.routes["/api/vexa/quiz/start"] = { status: 200, body: { id: "bm-quiz" } };
    shell.routes["local/quiz"] = { status: 200, body: quizView({ id: "bm-quiz", source: "bookmarks" }) };
    await page.goto(`${base}/review/bookmarks`);
    await page.getByRole("heading", { name: "Saved for review." }).waitFor();
    check(await page.getByText("BOOKMARKS", { exact: true }).isVisible() && (await page.getByRole("link", { name: "Study" }).first().getAttribute("href")) === "/study", "kicker and crumb");
    const chips = page.getByRole("navigation", { name: "Subjects" }).getByRole("link");
    check((await chips.allInnerTexts()).join("|") === "All 3|Taxation 2|Auditing 1", `chips ${await chips.allInnerTexts()}`);
    const items = page.getByRole("list", { name: "Bookmarks" }).getByRole("link");
    check((await text(items.nth(0))) === "SAVED 2D AGO Stem of question 1 — which treatment applies? Taxation · Value-added tax", `item ${await text(items.nth(0))}`);
    check((await text(items.nth(1))).startsWith("SAVED 3H AGO") && (await text(items.nth(2))).startsWith("SAVED 2W AGO"), "age texts");
    check((await items.nth(0).getAttribute("aria-current")) === "true", "the first is picked");

    const pane = page.getByRole("complementary", { name: "The question" });
    check((await pane.locator(".kicker").first().textContent()) === "Taxation · Input VAT" && (await text(pane)).includes("INPUT VAT SAVED 2D AGO"), `pane head ${await text(pane)}`);
    check(await pane.locator(".katex").count() === 1 && (await pane.getByRole("img", { name: "Question image" }).count()) === 1, "rich stem and its picture");
    check(await pane.getByText("SELECT 2").isVisible() && (await pane.getByText("0 of 2 selected").isVisible()), "the selection hint");
    const states = () => pane.locator("button[data-state]").evaluateAll((els) => els.map((e) => `${e.dataset.state}${e.disabled ? "" : "!"}`));
    check((await states()).join() === "idle,idle,idle,idle", `hidden states ${await states()}`);
    check(await pane.getByText("The answer and explanation are hidden. Reveal when you are ready.").isVisible() && (await pane.getByText("WHY").count()) === 0, "the answer is hidden");
    await shot("bookmarks-hidden");
    await pane.getByRole("button", { name: "Show answer" }).click();
    check((await states()).join() === "correct,correct,dim,dim", `shown states ${await states()}`);
    const why = pane.getByRole("region", { name: "Why" });
    check((await text(why)).startsWith("WHY The rule of the standard.") && (await why.getByRole("img", { name: "Explanation image" }).count()) === 1, "why and its picture");
    check((await why.getByRole("link", { name: /Read: Input VAT/ }).getAttribute("href")) === "/handouts/h-vat", "the handout link");

    // Picking another item hides its answer again.
    await items.nth(2).click();
    await page.waitForURL(`${base}/review/bookmarks?q=q3`);
    await pane.getByRole("button", { name: "Show answer" }).waitFor();
    check(bodies(shell, "local/review").at(-1).q === "q3", "the pick is read");

    await chips.nth(1).click();
    await page.waitForURL(`${base}/review/bookmarks?subject=s1`);
    await until("two in the subject", async () => (await items.count()) === 2);
    check((await chips.nth(1).getAttribute("aria-current")) === "page", "the chip is on");
    await page.getByRole("button", { name: "Practice 2 bookmarks in Taxation" }).click();
    await page.waitForURL(`${base}/quiz/bm-quiz`);
    check(JSON.stringify(bodies(shell, "/api/vexa/quiz/start")[0]) === JSON.stringify({ mode: "practice", source: "bookmarks", examId: EXAM.id, subjectId: "s1", length: 2, reveal: "each" }), "the practice body");
    await page.goBack();
    await page.waitForURL(`${base}/review/bookmarks?subject=s1`);
    await page.getByRole("button", { name: "Practice 2 bookmarks in Taxation" }).waitFor();

    // Removing both bookmarks of the subject leaves its empty state.
    for (let i = 0; i < 2; i++) {
      await pane.getByRole("button", { name: "Remove bookmark" }).click();
      await toast(page, "Removed bookmark.");
      await until("the list shrinks", async () => (await items.count()) === 1 - i || (i === 1 && (await page.getByText("NO BOOKMARKS IN THIS SUBJECT").count()) === 1));
    }
    check(bodies(shell, "/api/vexa/bookmark").map((b) => `${b.questionId}:${b.on}`).join() === "q1:false,q3:false", "the removals");
    await page.getByText("NO BOOKMARKS IN THIS SUBJECT").waitFor();
    check(await page.getByText("Switch to another subject — or All — to find what you saved.").isVisible(), "the empty-subject line");
    check((await chips.allInnerTexts()).join("|") === "All 1|Auditing 1", "chips of what is left");
    await shot("bookmarks-empty-subject");
    shell.routes["/api/vexa/bookmark"] = failed;
    await page.goto(`${base}/review/bookmarks`);
    await pane.getByRole("button", { name: "Remove bookmark" }).click();
    await toast(page, "Couldn't save that");
    check((await items.count()) === 1, "a failed removal keeps the bookmark");
    // A practice of many bookmarks asks at most 200.
    list = Array.from({ length: 250 }, (_, i) => reviewItem(100 + i, "s1", "s1-t1", i * 1000));
    await page.goto(`${base}/review/bookmarks`);
    await pressWhileStarting(page, shell, page.getByRole("button", { name: "Practice 250 bookmarks" }), { status: 200, body: { id: "bm-quiz" } });
    await page.waitForURL(`${base}/quiz/bm-quiz`);
    check(bodies(shell, "/api/vexa/quiz/start").at(-1).length === 200, "at most 200 in a practice");
    list = [];
    await page.goto(`${base}/review/bookmarks`);
    await page.getByText("NOTHING SAVED YET").waitFor();
    check(await page.getByText("Tap the ribbon on any quiz item to keep it close.").isVisible(), "the general empty line");
    shell.routes["local/review"] = { status: 200, body: { exam: EXAM, items: [reviewItem(1, "s1", "s1-t1", 5000)], subject: null, selected: null, question: null } };
    await page.reload();
    await page.getByRole("complementary", { name: "The question" }).getByText("Pick a bookmark to see the question.").waitFor();
    // A question still open in a quiz that isn't finished comes picked but without its detail.
    shell.routes["local/review"] = { status: 200, body: { exam: EXAM, items: [reviewItem(1, "s1", "s1-t1", 5000)], subject: null, selected: { questionId: "q1", at: 5000 }, question: null } };
    await page.reload();
    await page.getByRole("complementary", { name: "The question" }).getByText(HIDDEN_IN_QUIZ).waitFor();
    check((await items.first().getAttribute("aria-current")) === "true", "the hidden question's row is the picked one");
    shell.routes["local/review"] = { status: 200, body: { exam: null, items: [] } };
    await page.reload();
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
  });

  test("mistakes: 300 rows, the answer at once, re-attempt, question help, compose", { shell: true }, async ({ page, base, shell, shot }) => {
    let list = Array.from({ length: 350 }, (_, i) => reviewItem(i, i % 3 ? "s1" : "s2", i % 3 ? "s1-t1" : "s2-t1", 3 * 3_600_000 + i * 1000, { picks: ["x"] }));
    reviewRoute(shell, "mistakes", () => list, (id) => (id === "q1" ? detail(id, { explanation: "", explanationImages: [], type: "single", selectCount: null }) : detail(id)));
    shell.routes["/api/vexa/quiz/start"] = { status: 200, body: { id: "again" } };
    shell.routes["local/quiz"] = { status: 200, body: quizView({ id: "again", mode: "mistakes" }) };
    shell.routes["/api/vexa/tutor/ask"] = { status: 200, body: { conversationId: "7b0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a90" } };
    await page.goto(`${base}/review/mistakes`);
    await page.getByRole("heading", { name: "Your mistakes." }).waitFor();
    check(await page.getByText("MISTAKES", { exact: true }).isVisible() && (await page.getByRole("link", { name: "Study" }).first().getAttribute("href")) === "/study", "kicker and crumb");
    const items = page.getByRole("list", { name: "Mistakes" }).getByRole("link");
    // The list holds 300 rows, of which those near the view are rendered.
    const rows = await page.getByRole("list", { name: "Mistakes" }).evaluate((ul) => ({
      size: [...ul.querySelectorAll("li[aria-setsize]")].map((li) => li.getAttribute("aria-setsize")),
      end: Math.max(...[...ul.children].map((li) => Number(li.dataset.end ?? Number(li.dataset.i) + 1))),
    }));
    check(rows.end === 300 && rows.size.length > 0 && rows.size.every((n) => n === "300"), `300 rows (${JSON.stringify(rows)})`);
    check((await page.getByRole("link", { name: "All 350" }).count()) === 1, "the chip counts all");
    check((await text(items.nth(0))).startsWith("WRONG 3H AGO"), "the age word");
    const pane = page.getByRole("complementary", { name: "The question" });
    const states = () => pane.locator("button[data-state]").evaluateAll((els) => els.map((e) => e.dataset.state));
    check((await states()).join() === "correct,correct,dim,dim" && (await pane.getByRole("button", { name: "Show answer" }).count()) === 0, "the answer at once");
    check((await pane.getByRole("button", { name: "Remove bookmark" }).count()) === 0, "no ribbon on mistakes");
    await shot("mistakes");

    await pressWhileStarting(page, shell, pane.getByRole("button", { name: "Re-attempt this question" }), { status: 200, body: { id: "again" } });
    await page.waitForURL(`${base}/quiz/again`);
    check(JSON.stringify(bodies(shell, "/api/vexa/quiz/start")[0]) === JSON.stringify({ mode: "mistakes", examId: EXAM.id, questionId: "q0", length: 1, reveal: "each", replace: true }), "the re-attempt replaces without asking");
    await page.goBack();
    await pane.getByRole("button", { name: "Ask Velune about this" }).click();
    await page.waitForURL(/\/ask\/7b0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a90\?from=mistake&src=q0&i=0$/);
    check(JSON.stringify(bodies(shell, "/api/vexa/tutor/ask")[0]) === JSON.stringify({ source: "mistake", questionId: "q0", index: 0 }), "the ask body");

    // A pick far down the list is scrolled into view (to within the rounding of a scroll offset).
    await page.goto(`${base}/review/mistakes?q=q299`);
    const far = page.locator("a[href$='q=q299']");
    await until("the picked row in view", () => far.evaluate((el) => el.getAttribute("aria-current") === "true" && el.getBoundingClientRect().top >= 0 && el.getBoundingClientRect().bottom <= window.innerHeight + 1));

    // Only the handout link when there is neither explanation nor pictures.
    await page.goto(`${base}/review/mistakes?subject=s1&q=q1`);
    const why = pane.getByRole("region", { name: "Why" });
    await why.waitFor();
    check((await text(why)) === "Read: Input VAT", `handout only: ${await text(why)}`);
    check((await page.getByRole("link", { name: "Compose a review in Taxation" }).getAttribute("href")) === "/review/mistakes/setup?subject=s1", "compose in the subject");
    list = list.filter((x) => x.subjectId === "s2");
    await page.reload();
    await page.getByText("NO MISTAKES IN THIS SUBJECT").waitFor();
    check(await page.getByText("Switch to another subject — or All — to see what's still open.").isVisible(), "empty in the subject");
    list = [];
    await page.goto(`${base}/review/mistakes`);
    await page.getByText("NO MISTAKES YET").waitFor();
    check(await page.getByText("Get questions wrong in practice or mock and they'll gather here.").isVisible(), "no mistakes at all");
    shell.routes["local/review"] = { status: 200, body: { exam: EXAM, items: [reviewItem(1, "s1", "s1-t1", 5000)], subject: null, selected: null, question: null } };
    await page.reload();
    await page.getByRole("complementary", { name: "The question" }).getByText("Pick a mistake to see the question and why.").waitFor();
    shell.routes["local/review"] = { status: 200, body: { exam: EXAM, items: [reviewItem(1, "s1", "s1-t1", 5000, { picks: ["x"] })], subject: null, selected: { questionId: "q1", at: 5000 }, question: null } };
    await page.reload();
    await page.getByRole("complementary", { name: "The question" }).getByText(HIDDEN_IN_QUIZ).waitFor();
    shell.routes["local/review"] = { status: 200, body: { exam: null, items: [] } };
    await page.reload();
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
  });

  test("mistakes setup: scope, length, selection, summary, begin, in progress", { shell: true }, async ({ page, base, shell, shot }) => {
    const list = [
      ...Array.from({ length: 9 }, (_, i) => reviewItem(i, "s1", "s1-t1", i * 1000)),
      reviewItem(9, "s1", "s1-t0", 9000),
      ...Array.from({ length: 3 }, (_, i) => reviewItem(10 + i, "s2", i < 2 ? "s2-t1" : "s2-t0", 9000)),
    ];
    reviewRoute(shell, "mistakes", () => list);
    let study = studyReply();
    study.overview.subjects[0].topicStats["s1-t1"] = { answered: 20, mastery: 0.55, wrong: 9 };
    shell.routes["local/study"] = () => ({ status: 200, body: study });
    shell.routes["/api/vexa/quiz/start"] = { status: 200, body: { id: "composed" } };
    shell.routes["local/quiz"] = { status: 200, body: quizView({ id: "composed", mode: "mistakes" }) };
    await page.goto(`${base}/review/mistakes`);
    await page.getByRole("link", { name: "Compose a review" }).click();
    await page.waitForURL(`${base}/review/mistakes/setup`);
    await page.getByRole("heading", { name: "Compose the review." }).waitFor();
    check(bodies(shell, "local/review").at(-1).full === false, "the list is read without detail");
    check(await page.getByText("MISTAKES", { exact: true }).isVisible() && (await page.getByRole("link", { name: "Back" }).getAttribute("href")) === "/review/mistakes", "kicker and crumb");
    const legends = (await page.locator("legend").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
    check(legends.join("|") === "I · SCOPE which mistakes|II · LENGTH how many questions|III · SELECTION which end of the pool", `section heads ${legends}`);
    const ends = page.getByRole("radiogroup", { name: "Which end of the pool" });
    check((await text(ends)) === "Freshest What you missed most recently Longest untouched What you haven't revisited in a while" && (await ends.getByRole("radio", { name: /Freshest/ }).isChecked()), `the ends of the pool ${await text(ends)}`);
    const picker = page.getByRole("button", { name: /All 4 topics/ });
    await picker.click();
    const rows = (await page.locator("label:has(input[type=checkbox])").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
    check(rows.join("|") === "Auditing · Audit planning 1 q|Auditing · Sampling 2 q|Taxation · Income tax 1 q|Taxation · Value-added tax 9 q", `groups ${rows}`);
    check((await page.getByRole("img", { name: "55% mastery" }).count()) === 1, "a topic's mastery dot");
    const length = page.getByRole("group", { name: "Length" });
    const chip = (n) => length.getByRole("button", { name: String(n), exact: true });
    check((await chip(10).getAttribute("aria-pressed")) === "true", "13 mistakes start at 10");
    check((await chip(20).isDisabled()) && !(await chip(10).isDisabled()), "chips above the pool are disabled");
    const summary = async () => (await text(page.locator("dl").last())).replace(/\s+/g, " ");
    check((await summary()) === "Subject All subjects Source Your unresolved mistakes Length 10 q Timer untimed EST. 8m", `summary ${await summary()}`);
    check(await page.getByText("10 q · ≈8m").isVisible(), "the start line");
    await page.getByLabel("Taxation · Value-added tax").uncheck();
    check((await summary()).includes("Source From 3 of 4 topics Length 4 q"), `a narrower scope ${await summary()}`);
    check((await length.getByRole("button").allInnerTexts()).join() === "4,Custom", "one chip below five");
    await page.getByRole("button", { name: "Clear" }).click();
    check((await page.getByRole("button", { name: "Begin review" }).isDisabled()) && (await chip("Custom").isDisabled()), "nothing to begin without a topic");
    await page.getByRole("button", { name: "Select all" }).click();
    await chip("Custom").click();
    const stepper = page.getByRole("group", { name: "questions" });
    check((await stepper.getByRole("button", { name: "More questions" }).isDisabled()) && (await summary()).includes("Length 13 q"), "custom up to the pool");
    await stepper.getByRole("button", { name: "Fewer questions" }).click();
    await stepper.getByRole("button", { name: "Fewer questions" }).click();
    check((await summary()).includes("Length 11 q"), `custom ${await summary()}`);
    await page.getByText("Longest untouched").click();
    await shot("mistakes-setup");
    await page.getByRole("button", { name: "Begin review" }).click();
    await page.waitForURL(`${base}/quiz/composed`);
    check(JSON.stringify(bodies(shell, "/api/vexa/quiz/start")[0]) === JSON.stringify({ mode: "mistakes", examId: EXAM.id, subjectId: null, topicIds: [], length: 11, slice: "longestUntouched", reveal: "each" }), `begin body ${JSON.stringify(bodies(shell, "/api/vexa/quiz/start")[0])}`);

    // A scope of three in one subject: one chip, a three-question review.
    await page.goto(`${base}/review/mistakes/setup?subject=s2`);
    await page.getByText("MISTAKES · AUDITING").waitFor();
    check((await page.getByRole("link", { name: "Back" }).getAttribute("href")) === "/review/mistakes?subject=s2", "back to the subject");
    check((await length.getByRole("button").allInnerTexts()).join() === "3,Custom" && (await chip(3).getAttribute("aria-pressed")) === "true", "one chip of 3");
    check((await summary()).startsWith("Subject Auditing Source"), `the subject's name ${await summary()}`);
    await pressWhileStarting(page, shell, page.getByRole("button", { name: "Begin review" }), { status: 200, body: { id: "composed" } });
    await page.waitForURL(`${base}/quiz/composed`);
    check(JSON.stringify(bodies(shell, "/api/vexa/quiz/start")[1]) === JSON.stringify({ mode: "mistakes", examId: EXAM.id, subjectId: "s2", topicIds: [], length: 3, slice: "freshest", reveal: "each" }), "the scope's body");

    // A review of this scope in progress: resume or start over; the composer waits.
    study = studyReply({ overview: { active: [{ id: "going", mode: "mistakes", scopeId: `${EXAM.id}:all`, subjectId: null, topicId: null, answered: 2, total: 10 }] } });
    await page.goto(`${base}/review/mistakes/setup`);
    const resume = page.getByRole("link", { name: "Resume · 2/10" });
    await resume.waitFor();
    check((await resume.getAttribute("href")) === "/quiz/going" && (await page.getByRole("button", { name: "Begin review" }).isDisabled()), "resume; the composer is disabled");
    check((await page.locator("[aria-disabled=true]").count()) === 1, "the composer is dimmed");
    await page.getByRole("button", { name: "Start over" }).click();
    await page.waitForURL(`${base}/quiz/composed`);
    check(bodies(shell, "/api/vexa/quiz/start")[2].replace === true, "start over replaces");

    // Nothing in scope; a failed read retries both reads.
    list.length = 0;
    await page.goto(`${base}/review/mistakes/setup`);
    await page.getByText("NOTHING TO REVIEW").waitFor();
    check(await page.getByText("No unresolved mistakes in this scope.").isVisible(), "the empty scope");
    shell.routes["local/study"] = failed;
    await page.reload();
    await page.getByRole("button", { name: "Try again" }).waitFor();
    const [r0, s0] = [shell.reads("local/review").length, shell.reads("local/study").length];
    shell.routes["local/study"] = { status: 200, body: study };
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("NOTHING TO REVIEW").waitFor();
    check(shell.reads("local/review").length > r0 && shell.reads("local/study").length > s0, "the retry read both");
  });
}
