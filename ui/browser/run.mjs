// Browser tests of the built UI in Debian's Chromium, driven by playwright-core.
// The built dist/ is served on 127.0.0.1 under the production security policy; "shell" tests
// run on it with the fake shell. "Preview" tests run without a shell on the preview build, the
// one that keeps preview mode's sample data (`npm run build:preview`; dist/ has none). Every test
// saves a screenshot and fails on any security-policy violation or uncaught page error.
//
//   node browser/run.mjs [--group NAME] [name filter]
// --group runs one of GROUPS below (CTest runs each group as a test of its own, side by side
// where the cores allow); without it, every test runs.
// Env: VEXA_DIST (built UI, default ../dist), VEXA_PREVIEW_DIST (preview build, default
//      ../dist-preview), VEXA_ARTIFACTS (screenshots, default test-results),
//      CHROMIUM (default /usr/bin/chromium).

import { cp, mkdir, mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serve } from "./serve.mjs";
import { accountStatus, FakeShell } from "./fake-shell.mjs";
import { a11yScan, AXE_PATH, check, Failure, gate, settle, until } from "./helpers.mjs";
import { registerDuelFriend } from "./duel-friend.mjs";
import { registerStudyRoad } from "./study-road.mjs";
import { registerHandouts } from "./handouts-road.mjs";
import { registerHandoutWindow } from "./handouts-window.mjs";
import { registerLibrary } from "./library-road.mjs";
import { registerLibraryPanes } from "./library-panes.mjs";
import { registerScreens } from "./screens-road.mjs";
import { registerReviewScreens } from "./review-screens.mjs";
import { registerRichText } from "./rich-text.mjs";
import { registerLongLists } from "./long-lists.mjs";
import { studyReply } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const distDir = resolve(process.env.VEXA_DIST ?? join(here, "..", "..", "dist"));
const previewDir = resolve(process.env.VEXA_PREVIEW_DIST ?? join(here, "..", "..", "dist-preview"));
const artifacts = resolve(process.env.VEXA_ARTIFACTS ?? join(here, "..", "test-results"));
const executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const args = process.argv.slice(2);
const groupAt = args.indexOf("--group");
const group = groupAt >= 0 ? args.splice(groupAt, 2)[1] : null;
const filter = args[0] ?? "";
// Screenshots of each step the tests name; with VEXA_SHOTS=0 (CTest) only a failed test's last
// screen is kept, which saves a fifth of the run on two cores.
const shots = process.env.VEXA_SHOTS !== "0";

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

// Collects security-policy violations in the page (they also reach the console).
const WATCH_SCRIPT = `(() => {
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__cspViolations.push(e.violatedDirective + " " + e.blockedURI);
  });
})();`;

// The home screen's title: the greeting by the hour and the user's name.
const HOME_GREETING = /^(Good (morning|afternoon|evening)|Welcome back), /;

// The groups CTest runs as tests of their own, of about the same length (the review screens are
// the longest alone). The tests of this file are in "screens".
const GROUPS = {
  review: [registerReviewScreens],
  study: [registerStudyRoad, registerDuelFriend],
  screens: [registerScreens, registerRichText],
  "handouts-library": [registerHandouts, registerHandoutWindow, registerLibrary, registerLibraryPanes],
  "long-lists": [registerLongLists],
};
if (group !== null && !(group in GROUPS)) {
  console.error(`no test group "${group}": ${Object.keys(GROUPS).join(", ")}`);
  process.exit(2);
}
const tests = [];
let groupOf = null;
const test = (name, opts, fn) => tests.push({ name, shell: opts.shell, fn, group: groupOf });
for (const [name, registers] of Object.entries(GROUPS)) {
  groupOf = name;
  for (const register of registers) register(test);
}
groupOf = "screens";

// ------------------------------------------------------------------ tests

test("preview renders the shell and navigation", { shell: false }, async ({ page, base, shot }) => {
  await page.goto(`${base}/`);
  const nav = page.getByRole("navigation", { name: "Main" });
  await nav.waitFor();
  const labels = await nav.getByRole("link").allInnerTexts();
  check(JSON.stringify(labels.map((l) => l.trim())) === JSON.stringify(["Home", "Study", "Tutor", "Analytics"]), `nav labels ${labels}`);
  check((await nav.getByRole("link", { name: "Home" }).getAttribute("aria-current")) === "page", "Home is current on /");
  await page.getByRole("heading", { level: 1, name: HOME_GREETING }).waitFor();
  check(await page.locator(".app.theme-dark").count() === 1, "the system theme shows dark");
  check((await page.locator(".account-name").innerText()) === "Reviewer", "preview user name");
  check((await page.locator(".account-sub").innerText()) === "Signed in with Google", "provider label");

  await nav.getByRole("link", { name: "Study" }).click();
  await page.waitForURL(`${base}/study`);
  await page.getByRole("heading", { name: /What's our plan/ }).waitFor();
  check((await nav.getByRole("link", { name: "Study" }).getAttribute("aria-current")) === "page", "Study is current on /study");
  check((await nav.getByRole("link", { name: "Home" }).getAttribute("aria-current")) === null, "Home is not current on /study");

  await page.goto(`${base}/review/bookmarks`);
  await page.getByRole("heading", { name: "Bookmarks" }).waitFor();
  check((await nav.getByRole("link", { name: "Study" }).getAttribute("aria-current")) === "page", "Study is current on /review");

  await page.getByRole("button", { name: /Reviewer/ }).click();
  const menu = page.getByRole("menu", { name: "Account" });
  await menu.waitFor();
  const items = (await menu.getByRole("menuitem").allInnerTexts()).map((t) => t.trim());
  check(JSON.stringify(items) === JSON.stringify(["Settings", "Exams on this computer", "AI credits", "Help & support", "Sign out"]), `menu ${items}`);
  // A face counts once loaded, and a busy machine may still be fetching it: wait for the state.
  await until("fonts load from the app", () => page.evaluate(() => document.fonts.check('15px "Inter Variable"') && document.fonts.check('40px "Newsreader Variable"')));
  await shot("preview-shell");
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });

  await page.goto(`${base}/no/such/page`);
  await page.getByRole("heading", { name: "Nothing here." }).waitFor();
  await shot("preview-not-found");
});

test("a path without preview data shows the error card", { shell: false }, async ({ page, base, shot }) => {
  await page.goto(`${base}/review/history`);
  const retry = page.getByRole("button", { name: "Try again" });
  await retry.waitFor();
  // The error card, or the card of a read this build cannot answer: both offer a retry.
  const failed = page.getByText("We couldn\u2019t open this on your computer just now.");
  const unavailable = page.getByText("isn\u2019t available in the desktop app yet", { exact: false });
  check((await failed.isVisible()) || (await unavailable.isVisible()), "error message");
  await retry.click();
  await retry.waitFor();
  await shot("preview-error-card");
});

test("a page's recorded outline is its next loading skeleton", { shell: true }, async ({ page, base, shell, shot }) => {
  // The screen read is held until the test lets it go, so the skeleton stays on screen however
  // slowly the machine runs.
  let held = gate();
  shell.routes["local/study"] = async () => {
    await held.wait;
    return { status: 200, body: studyReply() };
  };
  await page.goto(`${base}/study`);
  await page.locator(".skel-page").first().waitFor();
  await shot("skeleton-hand-made");
  held.open();
  await page.getByRole("heading", { name: /What's our plan/ }).waitFor();
  const snap = await until("a recorded outline", () =>
    page.evaluate(() => JSON.parse(localStorage.getItem("vexa.skel.v2") || "{}").study ?? null));
  check(snap.w > 0 && snap.h > 0 && snap.boxes.length >= 3, `outline ${JSON.stringify(snap).slice(0, 200)}`);
  check(snap.boxes.some((b) => b[0] === 3) && snap.boxes.some((b) => b[0] === 0), "text lines and a bordered card");
  held = gate();
  await page.reload();
  const recorded = page.locator(".skel-page[aria-busy='true']");
  await recorded.first().waitFor();
  // The screen's chunk and then its read each show the page's skeleton: the recorded outline.
  await until("the recorded outline, not the hand-made one", () =>
    recorded.first().evaluate((el) => getComputedStyle(el).position === "relative").catch(() => false));
  await shot("skeleton-recorded");
  held.open();
  await page.getByRole("heading", { name: /What's our plan/ }).waitFor();
});

test("intro slides before the first sign-in", { shell: true }, async ({ page, base, shell, shot }) => {
  shell.account = accountStatus(null, "signed_out");
  shell.account.access.reason = null;
  await page.goto(`${base}/`);
  await page.getByRole("tab", { name: "Slide 1 of 3" }).waitFor();
  await shot("intro-slide-1");
  await a11yScan(page, "intro", { themes: ["dark"] });
  // The arrow keys move between the slides, never past the ends.
  const selected = () => page.getByRole("tab", { selected: true }).getAttribute("aria-label");
  await page.keyboard.press("ArrowLeft");
  check((await selected()) === "Slide 1 of 3", "ArrowLeft on the first slide stays");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await until("ArrowRight to the last slide", async () => (await selected()) === "Slide 3 of 3");
  await page.keyboard.press("ArrowRight");
  check((await selected()) === "Slide 3 of 3", "not past the last slide");
  check(await page.getByRole("button", { name: "Continue to sign in" }).isVisible(), "the last slide offers sign-in");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await until("ArrowLeft back to the first", async () => (await selected()) === "Slide 1 of 3");
  await page.getByRole("button", { name: "Next slide" }).click();
  await page.getByRole("button", { name: "Next slide" }).click();
  await shot("intro-slide-3");
  await page.getByRole("button", { name: "Continue to sign in" }).click();
  await page.getByRole("heading", { name: /Begin your/ }).waitFor();
  check((await page.evaluate(() => localStorage.getItem("vexa.intro"))) === "1", "intro stored as seen");
});

test("a mutation answered signed_out goes to sign-in with next", { shell: true }, async ({ page, base, shell, shot }) => {
  shell.routes["/api/vexa/quiz/answer"] = { status: 401, body: { error: "signed_out" } };
  shell.routes["local/study"] = { status: 200, body: studyReply() };
  await page.goto(`${base}/study/practice/s1`);
  await page.getByRole("heading", { name: "Open a topic" }).waitFor();
  await until("the frame", () => page.evaluate(() => !!window.__vexaFrame));
  shell.account = accountStatus(null, "signed_out");
  await page.evaluate(() => {
    void window.__vexaFrame.callRoute("/api/vexa/quiz/answer", { itemIndex: 0, picked: ["a"] });
  });
  await page.waitForURL(`${base}/sign-in?next=%2Fstudy%2Fpractice%2Fs1`);
  const call = shell.calls.find((c) => c.cmd === "app_call" && c.args.path === "/api/vexa/quiz/answer");
  check(call && call.text === '{"cmd":"app_call","args":{"path":"/api/vexa/quiz/answer","body":{"itemIndex":0,"picked":["a"]}}}', "the call as JSON text");
  await page.getByRole("tab", { name: "Slide 1 of 3" }).waitFor();
  await shot("signed-out-to-sign-in");
});

test("the account gate has a page for every state and signs in through the shell", { shell: true }, async ({ page, base, shell, shot }) => {
  await page.addInitScript(() => localStorage.setItem("vexa.intro", "1"));
  shell.account = { user: null, access: { state: "signed_out", reason: "session" } };
  shell.commands.account_sign_in = (args) => {
    shell.account = { user: null, access: { state: "signing_in" }, provider: args.provider };
    return { user: null, access: { state: "signing_in" } };
  };
  shell.commands.account_cancel_sign_in = () => (shell.account = { user: null, access: { state: "signed_out", reason: "cancelled" } });
  await page.goto(`${base}/sign-in?next=%2Fanalytics`);
  await page.getByRole("heading", { name: /Begin your/ }).waitFor();
  check(await page.getByText("Your session ended").isVisible(), "the session notice");
  await shot("gate-sign-in");
  await a11yScan(page, "sign-in", { themes: ["dark"] });
  await page.getByRole("button", { name: /Continue with Google/ }).click();
  await page.getByRole("heading", { name: /Finish signing in/ }).waitFor();
  check(shell.calls.some((c) => c.text === '{"cmd":"account_sign_in","args":{"provider":"google"}}'), "sign-in asked of the shell");
  await shot("gate-signing-in");
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByText("Sign-in cancelled").waitFor();

  // The browser finished: the shell publishes the paired account and the page returns to next.
  await until("account-status subscription", () => shell.subscribed("account-status"));
  shell.routes["local/analytics"] = { status: 200, body: { exam: null } };
  await shell.emit("account-status", accountStatus());
  await page.waitForURL(`${base}/analytics`);
  await page.getByRole("heading", { name: "Your study, in figures." }).waitFor();

  for (const [access, heading, name] of [
    [{ state: "error", code: "keychain_unavailable" }, /We couldn.t open/, "gate-keychain"],
    [{ state: "phone_required" }, /Start on your/, "gate-phone"],
    [{ state: "update_required", min_version: "0.2.0" }, /Time for an/, "gate-update"],
    [{ state: "offline" }, /You.re/, "gate-offline-no-user"],
  ]) {
    await shell.emit("account-status", { user: null, access });
    await page.getByRole("heading", { name: heading }).waitFor();
    await shot(name);
  }
});

test("sync-status refetches the visible read only when changed", { shell: true }, async ({ page, base, shell, shot }) => {
  shell.routes["local/settings"] = { status: 200, body: { settings: { theme: "light", textScale: 1.2 } } };
  shell.routes["local/home"] = { status: 200, body: { home: {}, settings: {}, setupDone: true } };
  await page.goto(`${base}/`);
  await page.getByRole("heading", { level: 1, name: HOME_GREETING }).waitFor();
  await until("sync-status subscription", () => shell.subscribed("sync-status"));
  check(await page.locator(".app.theme-light").count() === 1, "light theme from settings");
  check((await page.locator(".app").getAttribute("style"))?.includes("--text-scale: 1.2"), "text scale from settings");
  const homeReads = () => shell.reads("local/home").length;
  check(homeReads() === 1, `one read at start, got ${homeReads()}`);

  await shell.emit("sync-status", { running: false, last: { state: "ok", pulled: 0, pushed: 0 }, changed: false });
  await shell.emit("sync-status", { running: true, last: null, changed: true });
  await settle(400);
  check(homeReads() === 1, `no refetch for unchanged or running, got ${homeReads()}`);

  const settingsBefore = shell.reads("local/settings").length;
  await shell.emit("sync-status", { running: false, last: { state: "ok", pulled: 3, pushed: 1 }, changed: true });
  await until("a refetch of local/home", () => homeReads() === 2);
  await until("a refetch of local/settings", () => shell.reads("local/settings").length === settingsBefore + 1);
  await settle(200);
  check(homeReads() === 2, "exactly one refetch");
  await shot("sync-refetch-light");
});

test("an account switch drops cached local reads", { shell: true }, async ({ page, base, shell, shot }) => {
  shell.routes["local/home"] = { status: 200, body: { home: {} } };
  shell.routes["local/analytics"] = { status: 200, body: { exam: null } };
  await page.goto(`${base}/`);
  await page.getByRole("heading", { level: 1, name: HOME_GREETING }).waitFor();
  await until("account-status subscription", () => shell.subscribed("account-status"));
  const nav = page.getByRole("navigation", { name: "Main" });
  await nav.getByRole("link", { name: "Analytics" }).click();
  await page.getByRole("heading", { name: "Your study, in figures." }).waitFor();
  await nav.getByRole("link", { name: "Home" }).click();
  await page.getByRole("heading", { level: 1, name: HOME_GREETING }).waitFor();
  await settle(200);
  check(shell.reads("local/home").length === 1, "a fresh cached read is not read again");

  // The same user again keeps the cache.
  await shell.emit("account-status", accountStatus());
  await nav.getByRole("link", { name: "Analytics" }).click();
  await page.getByRole("heading", { name: "Your study, in figures." }).waitFor();
  await settle(200);
  check(shell.reads("local/analytics").length === 1, "same user keeps cached reads");

  // Another user: everything of the previous account is gone and read afresh.
  const settingsBefore = shell.reads("local/settings").length;
  await shell.emit("account-status", accountStatus({ id: "user-b", email: "marco@example.com", name: "", provider: "apple" }));
  await until("the visible read again", () => shell.reads("local/analytics").length === 2);
  await until("settings again", () => shell.reads("local/settings").length === settingsBefore + 1);
  check((await page.locator(".account-name").innerText()) === "marco", "the new user's name");
  check((await page.locator(".account-sub").innerText()) === "Signed in with Apple", "the new provider");
  await nav.getByRole("link", { name: "Home" }).click();
  await page.getByRole("heading", { level: 1, name: HOME_GREETING }).waitFor();
  await until("home read afresh", () => shell.reads("local/home").length === 2);
  await shot("account-switch");
});

test("a channel argument delivers out-of-order messages in order", { shell: true }, async ({ page, base, shell, shot }) => {
  shell.commands.audio_events = null;
  shell.routes["local/home"] = { status: 200, body: { home: {} } };
  await page.goto(`${base}/`);
  await page.getByRole("heading", { level: 1, name: HOME_GREETING }).waitFor();
  await until("the frame", () => page.evaluate(() => !!window.__vexaFrame));
  await page.evaluate(() => {
    const { Channel, invoke } = window.__vexaFrame;
    window.__got = [];
    const ch = new Channel((m) => window.__got.push(m));
    window.__ch = ch;
    return invoke("audio_events", { events: ch });
  });
  const [id] = shell.channelIds("audio_events");
  check(Number.isInteger(id), "the channel travels as __CHANNEL__:<id>");
  for (const record of [{ index: 1, message: { pos: 1 } }, { index: 0, message: { pos: 0 } }, { index: 3, end: true }, { index: 2, message: { pos: 2 } }, { index: 4, message: { pos: 4 } }]) {
    await shell.channel(id, record);
  }
  const got = await page.evaluate(() => ({ got: window.__got, closed: window.__ch.closed }));
  check(JSON.stringify(got) === '{"got":[{"pos":0},{"pos":1},{"pos":2}],"closed":true}', `delivered ${JSON.stringify(got)}`);
  await shot("channel-order");
});

const CONVERSATION = "7b0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a90";
const MARKDOWN = [
  "Here is the **depreciation** schedule:",
  "",
  "| Year | Expense | Book value |",
  "|---:|---:|---:|",
  "| 1 | ₱20,000 | ₱80,000 |",
  "| 2 | ₱20,000 | ₱60,000 |",
  "",
  "Straight line: $D = \\frac{C - S}{n}$, and the moment is",
  "$$M = F \\times d \\; \\text{N·m}$$",
  "Do not [click me](javascript:alert(document.domain)) — see [the standard](https://www.ifrs.org/) instead.",
  "",
  "<img src=x onerror=alert(1)>",
].join("\n");

test("markdown renders table and math with no live javascript link", { shell: true }, async ({ page, base, shell, shot }) => {
  shell.routes["local/tutor"] = () => ({
    status: 200,
    body: { modes: [], balance: 40, exam: null, examId: null, conversations: [{ id: CONVERSATION, title: "Depreciation and moments" }] },
  });
  shell.routes["local/tutor/conversation"] = (body) =>
    body.id === CONVERSATION
      ? {
          status: 200,
          body: {
            conversation: { id: CONVERSATION, title: "Depreciation and moments", contextTokens: 10, maxContextTokens: 1000 },
            thread: {
              items: [
                { id: "u1", kind: "user", text: "Show me straight-line depreciation in a table." },
                { id: "a1", kind: "ai", text: MARKDOWN },
              ],
              pending: null,
              failed: false,
            },
            picker: null,
            balance: 40,
          },
        }
      : { status: 404, body: { error: "not_found" } };
  await page.goto(`${base}/tutor/${CONVERSATION}`);
  await page.getByRole("heading", { name: "Depreciation and moments" }).waitFor();
  // The conversation's own texts: the page may be laying out its formulas' warm-up sample meanwhile.
  const thread = page.locator("[aria-label=Conversation]");
  check(await thread.locator(".md-table table tbody tr").count() === 2, "table rows");
  check((await thread.locator(".md-table td").first().innerText()).trim() === "1", "table cell");
  check(await thread.locator(".katex").count() >= 2, "inline and display math");
  check(await thread.locator(".katex-display").count() === 1, "one display formula");
  check(await page.locator("a[href^='javascript']").count() === 0, "no javascript link");
  check(await page.getByText("click me").count() === 1, "the link text stays as text");
  const safe = page.locator("a[href='https://www.ifrs.org/']");
  check((await safe.getAttribute("target")) === "_blank" && (await safe.getAttribute("rel")) === "noopener noreferrer nofollow", "external link");
  check(await thread.locator(".md img").count() === 0, "raw HTML is not rendered");
  await until("KaTeX fonts load", () => page.evaluate(() => document.fonts.check('20px "KaTeX_Main"')));
  await shot("markdown-table-math");

  await page.goto(`${base}/tutor/not-a-uuid`);
  await page.getByRole("heading", { name: "Nothing here." }).waitFor();
  check(!shell.reads("local/tutor/conversation").some((c) => c.args.body.id === "not-a-uuid"), "a bad id is never read");
});

const NEW_CHAT = "5f0c2a7e-3b1d-4e6f-8a9b-0c1d2e3f4a5b";

test("a tutor turn streams into a new chat and a message too large is never sent", { shell: true }, async ({ page, base, shell, shot }) => {
  const modes = [{ key: "general", label: "General", icon: "auto_awesome" }, { key: "drill", label: "Drill", icon: "quiz" }];
  shell.routes["local/tutor"] = { status: 200, body: { modes, balance: 20, exam: null, examId: null, conversations: [] } };
  const view = {
    conversation: { id: NEW_CHAT, title: "Leases", modeKey: "drill", contextTokens: 10, maxContextTokens: 1000 },
    thread: { items: [{ id: "u1", kind: "user", text: "Explain leases" }, { id: "a1", kind: "ai", text: "Hello there" }], pending: null, failed: false },
    picker: null,
    balance: 19,
  };
  shell.routes["/api/vexa/tutor/thread"] = { status: 200, body: view };
  shell.routes["local/tutor/conversation"] = { status: 200, body: view };
  const turn = gate();
  shell.commands.tutor_turn = () => turn.wait;
  await page.goto(`${base}/tutor?mode=drill`);
  await page.getByRole("heading", { name: /How can I help you study/ }).waitFor();
  check(await page.locator("canvas[aria-hidden=true]").count() === 1, "the sky behind the greeting");

  const box = page.getByRole("textbox", { name: "Message Velune" });
  await box.fill("\u8a9e".repeat(32_000));
  await box.press("Enter");
  await page.getByText("That message is too long to send").waitFor();
  check(shell.calls.filter((c) => c.cmd === "tutor_turn").length === 0, "nothing was sent");
  check((await box.inputValue()).length === 32_000, "the text stays for editing");

  await box.fill("Explain leases");
  await box.press("Enter");
  await until("the turn", () => shell.channelIds("tutor_turn").length === 1);
  const [channel] = shell.channelIds("tutor_turn");
  const sent = JSON.parse(shell.calls.find((c) => c.cmd === "tutor_turn").text).args.body;
  check(sent.action === "send" && sent.text === "Explain leases" && sent.mode === "drill" && sent.exam === null, `turn body ${JSON.stringify(sent)}`);
  await shell.channel(channel, { index: 0, message: { event: "conversation", data: { id: NEW_CHAT } } });
  await shell.channel(channel, { index: 1, message: { event: "delta", data: { t: "Hel" } } });
  await page.waitForURL(`${base}/tutor/${NEW_CHAT}`);
  await page.getByText("Hel", { exact: true }).waitFor();
  await shot("tutor-streaming");
  await shell.channel(channel, { index: 2, message: { event: "delta", data: { t: "lo there" } } });
  await page.getByText("Hello there").waitFor();
  check(await page.getByRole("button", { name: "Stop" }).isVisible(), "Stop while streaming");
  turn.open({ ok: true });
  await page.getByRole("heading", { name: "Leases" }).waitFor();
  await page.getByRole("button", { name: "Copy reply" }).waitFor();
  check(await page.getByRole("button", { name: "19 AI credits. Show details" }).isVisible(), "the balance of the fresh thread");
  await shot("tutor-after-turn");
});

// ------------------------------------------------------------------ runner

async function runOne(t, index, bases, browser) {
  const base = t.shell ? bases.shell : bases.preview;
  // A fresh context per test: its own storage, cookies and cache.
  const context = await browser.newContext({ viewport: { width: 1280, height: 832 }, reducedMotion: "reduce" });
  context.setDefaultTimeout(30_000);
  const problems = [];
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => {
      problems.push(`network request outside the app: ${route.request().url()}`);
      return route.abort();
    });
    page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
    page.on("console", (msg) => {
      if (/Content Security Policy|Refused to/i.test(msg.text())) problems.push(`console: ${msg.text()}`);
    });
    await page.addInitScript(WATCH_SCRIPT);
    let shell = null;
    if (t.shell) {
      shell = new FakeShell(page);
      await shell.install();
    }
    const slug = t.name.replace(/[^a-z0-9]+/gi, "-").toLowerCase();
    const shot = async (name) => {
      if (!shots) return;
      await settle(150);
      await page.screenshot({ path: join(artifacts, `${String(index + 1).padStart(2, "0")}-${name ?? slug}.png`) });
    };
    try {
      await t.fn({ page, base, shell, shot });
    } catch (err) {
      await page.screenshot({ path: join(artifacts, `${String(index + 1).padStart(2, "0")}-${slug}-failed.png`) }).catch(() => {});
      throw err;
    }
    const violations = await page.evaluate(() => window.__cspViolations ?? []);
    problems.push(...violations.map((v) => `CSP violation: ${v}`));
    if (problems.length) throw new Failure(problems.join("\n"));
  } finally {
    await context.close();
  }
}

async function main() {
  await mkdir(artifacts, { recursive: true });
  const queue = [...tests.entries()].filter(([, t]) => (!group || t.group === group) && (!filter || t.name.includes(filter)));
  if (!queue.length) {
    console.error("no test matches");
    process.exit(2);
  }
  if (!filter) {
    // Screenshots of an earlier run of these tests would otherwise linger beside the new ones;
    // the other groups' (numbered apart) may be being written meanwhile.
    const mine = new Set(queue.map(([i]) => String(i + 1).padStart(2, "0")));
    for (const f of await readdir(artifacts)) {
      const m = /^(\d\d)-.*\.png$/.exec(f);
      if (m && mine.has(m[1])) await rm(join(artifacts, f));
    }
  }
  // Serve copies of the builds the chosen tests need: a build running meanwhile empties its
  // folder before writing it anew.
  const builds = {};
  for (const [kind, dir, wanted] of [["shell", distDir, true], ["preview", previewDir, false]]) {
    if (!queue.some(([, t]) => t.shell === wanted)) continue;
    const served = await mkdtemp(join(tmpdir(), "vexa-ui-dist-"));
    await cp(dir, served, { recursive: true });
    // The accessibility scanner, served beside the UI so the page's security policy lets it in.
    await cp(join(here, "..", "node_modules", "axe-core", "axe.min.js"), join(served, AXE_PATH));
    builds[kind] = { served, server: await serve(served) };
  }
  const bases = { shell: builds.shell?.server.url, preview: builds.preview?.server.url };
  // Playwright starts the browser on a new, temporary user-data-dir and removes it at close.
  const browser = await chromium.launch({ executablePath, headless: true, args: CHROMIUM_ARGS });
  let passed = 0;
  let failed = 0;
  const started = Date.now();
  // Two pages at a time: each test has its own context, fake shell and screenshots.
  const jobs = Math.max(1, Number(process.env.VEXA_UI_BROWSER_JOBS ?? 2));
  const worker = async () => {
    for (let next = queue.shift(); next; next = queue.shift()) {
      const [i, t] = next;
      const t0 = Date.now();
      try {
        await runOne(t, i, bases, browser);
        passed += 1;
        console.log(`ok   ${t.name} (${Date.now() - t0} ms)`);
      } catch (err) {
        failed += 1;
        console.log(`FAIL ${t.name} (${Date.now() - t0} ms)\n     ${String(err?.stack ?? err).split("\n").join("\n     ")}`);
      }
    }
  };
  try {
    await Promise.all(Array.from({ length: jobs }, worker));
  } finally {
    await browser.close();
    for (const { served, server } of Object.values(builds)) {
      await server.close();
      await rm(served, { recursive: true, force: true });
    }
  }
  console.log(`screenshots in ${artifacts}; ${((Date.now() - started) / 1000).toFixed(1)} s`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((err) => {
  console.error(err);
  process.exit(2);
});
