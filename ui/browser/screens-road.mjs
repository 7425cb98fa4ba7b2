// Browser tests of the screens around the study road: the first-run pages with every failure and
// way forward, the exams screen with a download, the credits states, the tutor's prompt cards,
// conversation list and composer, and the community catalogue (tabs, covers, quick adds, the
// listing pane's get, update question and reports, unpublishing, and the failure states).

import { a11yScan, check, checkThemed, gate, settle, until } from "./helpers.mjs";

const bodies = (shell, path) => shell.reads(path).map((c) => c.args.body);
const heading = (page, name) => page.getByRole("heading", { name, level: 1 });
const chapterLine = (page) => page.locator(".focus-chapter").innerText().then((t) => t.replace(/\s+/g, " ").trim());

/** A first run that stays on its screen until "local/first-run-done" is read. */
function firstRun(shell) {
  let done = false;
  shell.routes["local/first-run"] = () => ({ status: 200, body: { done } });
  shell.routes["local/first-run-done"] = () => {
    done = true;
    return { status: 200, body: { ok: true } };
  };
  shell.routes["local/home"] = { status: 200, body: { home: {} } };
  shell.commands.first_sync_cancel = null;
  return { done: () => done };
}

const EXAMS = [
  { id: "exam-cpa", code: "cpa", name: "Certified Public Accountant", short_name: "CPALE", description: null, version: 23, major: 3, minor: 2, question_count: 15018, installed: 22 },
  { id: "exam-nle", code: "nle", name: "Nurse Licensure", short_name: "NLE", description: null, version: 5, major: 5, minor: 0, question_count: 999, installed: 5 },
  { id: "exam-ree", code: "ree", name: "Electrical Engineer", short_name: null, description: null, version: 2, major: 1, minor: 4, question_count: 0, installed: null },
];

const CONV = "0d5c1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
const OTHER = "1e6d2f3a-4b5c-4d6e-9f7a-8b9c0d1e2f3a";

function tutorHome(over = {}) {
  return {
    modes: [{ key: "general", label: "General", icon: "auto_awesome" }, { key: "guided", label: "Guided path", icon: "route" }],
    balance: 25,
    exam: { id: "exam-cpa", code: "cpa", name: "CPALE" },
    conversations: [
      { id: CONV, title: "Lease classification under PFRS 16 and the lessee's right-of-use asset measurement", modeKey: "guided", starred: false, updatedAt: 2 },
      { id: OTHER, title: "Depreciation", modeKey: "general", starred: false, updatedAt: 1 },
    ],
    ...over,
  };
}

function conversation(items, pending, over = {}) {
  return {
    conversation: { id: CONV, title: "Lease classification under PFRS 16 and the lessee's right-of-use asset measurement", modeKey: "guided", starred: false, contextTokens: 100, maxContextTokens: 10_000 },
    thread: { items, pending, failed: false },
    picker: {
      subjects: [
        { id: "s1", name: "Financial Accounting", topics: [{ id: "t1", name: "Leases", scope: "PFRS 16", status: "in_progress" }, { id: "t2", name: "Revenue", scope: "PFRS 15", status: "mastered" }] },
        { id: "s2", name: "Taxation", topics: [{ id: "t3", name: "Income tax", scope: "NIRC", status: "needs_review" }] },
      ],
      recommendedSubjectId: "s1",
      recommendedTopicId: "t1",
    },
    balance: 25,
    ...over,
  };
}

const ASK = { id: "i3", kind: "ask_user", toolCallId: "call-ask", prompt: { header: "CHECK-IN", question: "How sure are you about leases?", mode: "single",
  options: [{ id: "low", label: "Not yet", description: "I keep mixing them up" }, { id: "high", label: "Confident" }], placeholder: "Anything else?" }, answer: null };
const TOPIC = { id: "i4", kind: "choose_topic", toolCallId: "call-topic", selection: null, answer: null };
const QUIZ = { id: "i5", kind: "run_quiz", toolCallId: "call-quiz", phase: "pre", topicName: "Leases", answer: null };
const BASE_ITEMS = [{ id: "i1", kind: "user", text: "Teach me leases" }, { id: "i2", kind: "ai", text: "Let's start with where you are." }];

/** A tutor turn the test ends: each call's channel and body, answered when the test says so. */
function turns(shell) {
  const list = [];
  shell.commands.tutor_turn = (args) => {
    const g = gate();
    list.push({ body: args.body, end: g.open });
    return g.wait;
  };
  return list;
}

export function registerScreens(test) {
  test("first run: offline, paused and error pages, Try again, Continue anyway", { shell: true }, async ({ page, base, shell, shot }) => {
    const run = firstRun(shell);
    const results = ["offline", "paused", "error"];
    shell.commands.first_sync = () => ({ result: results.shift() ?? "error", pendingPictures: 0, suggestedExam: null });
    await page.goto(`${base}/`);
    await heading(page, /You’re offline\./).waitFor();
    check((await chapterLine(page)) === "WELCOME OFFLINE", `offline chapter ${await chapterLine(page)}`);
    check(await page.getByText("Connect to the internet to bring over your study from your phone. You can also start now: everything syncs once you're back online.").isVisible(), "offline body");
    await shot("first-run-offline");
    await a11yScan(page, "first run offline", { themes: ["dark"] });
    await page.getByRole("button", { name: "Try again" }).click();
    await heading(page, /Back shortly\./).waitFor();
    check((await chapterLine(page)) === "WELCOME MAINTENANCE", "maintenance chapter");
    check(await page.getByText("Cloud sync is under maintenance for a few minutes, so your study can't come over yet. Try again soon, or start now and it syncs once it's back.").isVisible(), "paused body");
    await shot("first-run-paused");
    await page.getByRole("button", { name: "Try again" }).click();
    await heading(page, /That didn’t go through\./).waitFor();
    check((await chapterLine(page)) === "WELCOME FIRST TIME HERE", "error chapter");
    check(await page.getByText("We couldn't bring over your study just now. Try again, or start now and it syncs in the background.").isVisible(), "error body");
    check(await page.getByRole("button", { name: "Sign out" }).isVisible(), "every page offers Sign out");
    await shot("first-run-error");
    check(shell.calls.filter((c) => c.cmd === "first_sync").length === 3, "one first sync per attempt");
    await page.getByRole("button", { name: "Continue anyway" }).click();
    await page.locator(".account-name").waitFor();
    check(run.done(), "the first run is recorded done");
    check(shell.calls.some((c) => c.cmd === "first_sync_cancel"), "continuing cancels the first sync");
    check(new URL(page.url()).pathname === "/", "the application opens at Home");
  });

  test("first run: pictures, the exam download and its failure, an overtaken attempt ignored", { shell: true }, async ({ page, base, shell, shot }) => {
    let run = firstRun(shell);
    const held = gate();
    shell.commands.first_sync = () => held.wait;
    const downloads = [];
    shell.commands.exam_download = (args) => {
      downloads.push(args.code);
      throw "offline";
    };
    await page.goto(`${base}/`);
    await page.getByText("Getting your study data…").waitFor();
    check(await heading(page, /^Getting this computer ready\.$/).isVisible(), "the common title");
    check(await page.getByText("We're bringing over your study from your phone, so this computer picks up right where you left off.").isVisible(), "the common body");
    await until("the progress subscription", () => shell.subscribed("first-run-progress"));
    await shell.emit("first-run-progress", { phase: "pictures", done: 0, total: 0 });
    await settle(100);
    check(await page.getByText("Getting your study data…").isVisible(), "pictures without a total leave the data page");
    await shell.emit("first-run-progress", { phase: "pictures", done: 1234, total: 5000 });
    const bar = page.getByRole("progressbar", { name: "Bringing over your pictures · 1,234 of 5,000" });
    await bar.waitFor();
    check((await bar.getAttribute("aria-valuenow")) === "25", "the bar at 25 %");
    await shot("first-run-pictures");
    await page.getByRole("button", { name: "Continue — finish pictures in the background" }).click();
    await page.locator(".account-name").waitFor();
    check(shell.calls.some((c) => c.cmd === "first_sync_cancel"), "the first sync is cancelled");
    // The first sync answers after all: its exam is not downloaded and the screen stays gone.
    held.open({ result: "ok", pendingPictures: 3, suggestedExam: "ex1" });
    await settle(300);
    check(downloads.length === 0 && (await page.locator(".account-name").isVisible()), "the overtaken attempt is ignored");

    // Another account's first run: the suggested exam fails to download, offline and then not.
    await page.evaluate(() => localStorage.clear());
    run = firstRun(shell);
    shell.commands.first_sync = () => ({ result: "ok", pendingPictures: 0, suggestedExam: "ex1" });
    await page.goto(`${base}/`);
    await heading(page, /Couldn’t download EX1\./).waitFor();
    check((await chapterLine(page)) === "WELCOME OFFLINE", "offline download chapter");
    check(await page.getByText("You're offline, so the exam can't download yet.", { exact: false }).isVisible(), "offline download body");
    await shot("first-run-exam-offline");
    shell.commands.exam_download = (args) => {
      downloads.push(args.code);
      throw "import_failed";
    };
    await page.getByRole("button", { name: "Try again" }).click();
    await until("the download page", async () => (await chapterLine(page)) === "WELCOME DOWNLOAD");
    check(await page.getByText("Your study data is here, but the exam didn't download.", { exact: false }).isVisible(), "download failure body");
    check(shell.calls.filter((c) => c.cmd === "first_sync").length === 2, "Try again downloads again without a new first sync");
    const install = gate();
    shell.commands.exam_download = (args) => {
      downloads.push(args.code);
      return install.wait;
    };
    await page.getByRole("button", { name: "Try again" }).click();
    const meter = page.getByRole("progressbar", { name: "Downloading EX1…" });
    await meter.waitFor();
    await shell.emit("exam-progress", { code: "ex1", phase: "extracting", fraction: 0.5 });
    await page.getByRole("progressbar", { name: "Unpacking EX1…" }).waitFor();
    check((await page.getByRole("progressbar").getAttribute("aria-valuenow")) === "45", "extracting halfway is 45 %");
    await shot("first-run-exam");
    install.open({ code: "ex1", version: 1, questions: 10, handouts: 0, images: 0, changed_keys: 0 });
    await page.locator(".account-name").waitFor();
    check(run.done() && JSON.stringify(downloads) === '["ex1","ex1","ex1"]', `downloads ${JSON.stringify(downloads)}`);

    // A third account gives up on its failed download: the app opens without it.
    await page.evaluate(() => localStorage.clear());
    run = firstRun(shell);
    shell.commands.exam_download = () => Promise.reject("import_failed");
    await page.goto(`${base}/`);
    await heading(page, /Couldn’t download EX1\./).waitFor();
    await page.getByRole("button", { name: "Continue anyway" }).click();
    await page.locator(".account-name").waitFor();
    check(run.done() && new URL(page.url()).pathname === "/", "continuing without the exam opens Home");
  });

  test("exams screen: sections, a download with its meter and toasts, offline", { shell: true }, async ({ page, base, shell, shot }) => {
    let online = true;
    shell.commands.exams_list = () => ({ online, exams: online ? EXAMS : [], installed_only: online ? [["old", 1]] : [["cpa", 22], ["nle", 5]] });
    const install = gate();
    let download = (args) => (args.code === "cpa" ? install.wait : Promise.reject("rate_limited"));
    shell.commands.exam_download = (args) => download(args);
    await page.goto(`${base}/exams`);
    await heading(page, /Exams on this computer\./).waitFor();
    check(await page.getByText("Download an exam once and study it offline. Everything stays sealed on this computer.").isVisible(), "lede");
    const downloaded = page.locator("section", { has: page.getByRole("heading", { name: "Downloaded" }) });
    check((await downloaded.locator("header").innerText()).includes("2 of 3"), "2 of 3 downloaded");
    const row = (name) => page.getByRole("listitem").filter({ hasText: name });
    check((await row("Certified Public Accountant").innerText()).includes("CPALE · 15,000+ questions · v3.2"), "meta line with 15,000+");
    check((await row("Nurse Licensure").innerText()).includes("999 questions"), "999 questions");
    check((await row("Electrical Engineer").innerText()).includes("REE · v1.4"), "the code when there is no short name");
    check(await row("Nurse Licensure").getByText("ON THIS COMPUTER").isVisible(), "current exam");
    check(await page.getByRole("heading", { name: "Your other exams" }).isVisible(), "the other exams");
    check(await page.getByText("Also on this computer, no longer among your exams: OLD.").isVisible(), "installed-only line");

    await row("Certified Public Accountant").getByRole("button", { name: "Update" }).click();
    const meter = page.getByRole("status", { name: "Downloading Certified Public Accountant" });
    await meter.waitFor();
    check(await row("Electrical Engineer").getByRole("button", { name: "Download" }).isDisabled(), "other rows wait while one downloads");
    await shell.emit("exam-progress", { code: "cpa", phase: "installing", fraction: 0.5 });
    await page.getByRole("status", { name: "Installing Certified Public Accountant" }).waitFor();
    check((await page.getByRole("status", { name: /Installing/ }).innerText()).includes("Installing…"), "the phase word on the meter");
    await shot("exams-downloading");
    install.open({ code: "cpa", version: 23, questions: 10, handouts: 0, images: 0, changed_keys: 3 });
    await page.getByText("Certified Public Accountant updated. 3 answer keys were corrected.").waitFor();
    await row("Electrical Engineer").getByRole("button", { name: "Download" }).click();
    await page.getByText("That's a lot of downloads today. Try again tomorrow.").waitFor();
    check(await row("Electrical Engineer").getByRole("button", { name: "Download" }).isEnabled(), "the row can be tried again at once");
    for (const [name, button, keys, line] of [
      ["Electrical Engineer", "Download", 0, "Electrical Engineer is ready on this computer."],
      ["Certified Public Accountant", "Update", 1, "Certified Public Accountant updated. 1 answer key was corrected."],
    ]) {
      download = (args) => ({ code: args.code, version: 1, questions: 10, handouts: 0, images: 0, changed_keys: keys });
      await row(name).getByRole("button", { name: button }).click();
      await page.getByText(line, { exact: true }).waitFor();
    }
    await shot("exams-screen");

    online = false;
    await page.reload();
    await page.getByText("You're offline. Exams already here still open; downloads wait until you're back.").waitFor();
    check(await page.getByText("Nothing downloaded yet. Pick an exam below to study it here.").isVisible(), "offline: nothing listed");
    check(await page.getByText("Also on this computer, no longer among your exams: CPA, NLE.").isVisible(), "offline: installed exams named");
    // A list shown while offline offers no download.
    shell.commands.exams_list = () => ({ online: false, exams: EXAMS, installed_only: [] });
    await page.reload();
    await row("Electrical Engineer").waitFor();
    check(await row("Electrical Engineer").getByRole("button", { name: "Download" }).isDisabled() && await row("Certified Public Accountant").getByRole("button", { name: "Update" }).isDisabled(), "offline: Download and Update disabled");

    shell.commands.exams_list = () => Promise.reject("store_unavailable");
    await page.reload();
    await page.getByText("We couldn't load your exams.").waitFor();
    shell.commands.exams_list = () => ({ online: true, exams: EXAMS, installed_only: [] });
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("heading", { name: "Downloaded" }).waitFor();
  });

  test("credits: offline, failed and known balances, Try again", { shell: true }, async ({ page, base, shell, shot }) => {
    let reply = { status: 503, body: { error: "offline" } };
    const held = { g: null };
    shell.routes["local/credits"] = async () => {
      if (held.g) await held.g.wait;
      return reply;
    };
    await page.goto(`${base}/credits`);
    await heading(page, "AI credits").waitFor();
    await page.getByText("Your balance shows when you're online.").waitFor();
    check((await page.getByTestId("credits-balance").innerText()) === "—", "no balance offline");
    check(await page.getByText("What powers your Velune tutor chats.").isVisible(), "lede");
    const balanceCard = page.getByRole("region", { name: "Current balance" });
    check(await balanceCard.getByRole("heading", { name: "Current balance" }).isVisible(), "the balance heading");
    const how = page.getByRole("region", { name: "How credits work" });
    check(await how.getByRole("heading", { name: "How credits work" }).isVisible(), "the how heading");
    for (const line of ["Each message to Velune spends credits based on the answer's length", "Credits never expire — use them at your pace", "Top up in the VEXA app on your phone (Tutor › credits)"]) {
      check(await how.getByRole("listitem").filter({ hasText: line }).isVisible(), `how credits work: ${line}`);
    }
    const icons = await how.getByRole("listitem").evaluateAll((items) => items.map((li) => li.querySelector("svg")?.innerHTML ?? ""));
    check(icons.length === 3 && icons.every(Boolean) && new Set(icons).size === 3, "each line with its own icon");
    await shot("credits-offline");
    reply = { status: 502, body: { error: "http_502" } };
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("Your balance couldn't be loaded.").waitFor();
    reply = { status: 200, body: { balance: 1240 } };
    held.g = gate();
    await page.getByRole("button", { name: "Try again" }).click();
    // While the balance is asked for again, the card says so.
    await page.getByText("Asking for your balance…").waitFor({ state: "attached" });
    held.g.open();
    await page.getByText("Shared with your phone — spend them anywhere.").waitFor();
    check((await page.getByTestId("credits-balance").innerText()) === "1,240", "en-PH grouping");
    check(/1,240\s*credits/.test(await balanceCard.innerText()), "the balance in credits");
    check(await page.getByRole("button", { name: "Try again" }).count() === 0, "no retry with a balance");
    await shot("credits-balance");
  });

  test("tutor: the ask, topic and quiz cards send their answers; a skipped prompt gives the composer back", { shell: true }, async ({ page, base, shell, shot }) => {
    let view = conversation([...BASE_ITEMS, ASK], { name: "ask_user", toolCallId: "call-ask" });
    shell.routes["local/tutor"] = () => ({ status: 200, body: tutorHome() });
    shell.routes["local/tutor/conversation"] = () => ({ status: 200, body: view });
    shell.routes["/api/vexa/tutor/thread"] = () => ({ status: 200, body: view });
    shell.routes["/api/vexa/tutor/quiz"] = { status: 200, body: { status: "empty" } };
    const sent = turns(shell);
    await page.goto(`${base}/tutor/${CONV}`);
    const card = page.locator("[class*=_card_]").filter({ hasText: "How sure are you about leases?" });
    await card.waitFor();
    check(await card.getByText("CHECK-IN").isVisible(), "the header as kicker");
    check(await page.getByRole("textbox", { name: "Message Velune" }).count() === 0, "no composer while a prompt waits");
    const send = card.getByRole("button", { name: "Send" });
    check(await send.isDisabled(), "nothing chosen: no send");
    await card.getByRole("radio", { name: /Not yet/ }).check();
    await card.getByLabel("Other (optional)").fill("  mostly finance leases  ");
    await shot("tutor-ask-card");
    await send.click();
    await until("the answer turn", () => sent.length === 1);
    check(JSON.stringify(sent[0].body) === JSON.stringify({ action: "answer", toolCallId: "call-ask", selected: ["low"], freeText: "mostly finance leases", exam: "exam-cpa", conversationId: CONV }),
      `answer body ${JSON.stringify(sent[0].body)}`);
    view = conversation([...BASE_ITEMS, { ...ASK, answer: { selected: ["low"], freeText: "mostly finance leases" } }, TOPIC], { name: "choose_topic", toolCallId: "call-topic" });
    sent[0].end({ ok: true });
    await page.getByText("How sure are you about leases? Not yet, “mostly finance leases”").waitFor();

    const topic = page.locator("[class*=_card_]").filter({ hasText: "Choose a topic" });
    await topic.getByText("Up next · Financial Accounting").waitFor();
    check(await topic.getByText("PFRS 16").isVisible(), "the recommended topic's scope");
    await topic.getByRole("button", { name: "Browse all topics" }).click();
    check(await topic.getByText("1/2").isVisible(), "covered of topics per subject");
    await topic.getByRole("button", { name: /Taxation/ }).click();
    await topic.getByRole("button", { name: /Income tax/ }).waitFor();
    check(await topic.getByText("Needs review").isVisible(), "the topic's status label");
    await shot("tutor-topic-card");
    await topic.getByRole("button", { name: /Income tax/ }).click();
    await until("the topic turn", () => sent.length === 2);
    check(sent[1].body.action === "answer" && sent[1].body.toolCallId === "call-topic" && sent[1].body.topicId === "t3", `topic body ${JSON.stringify(sent[1].body)}`);
    view = conversation([...BASE_ITEMS, { ...TOPIC, answer: { topicName: "Income tax" } }, QUIZ], { name: "run_quiz", toolCallId: "call-quiz" });
    sent[1].end({ ok: true });
    await page.getByText("Topic chosen — Income tax").waitFor();

    const quiz = page.locator("[class*=_card_]").filter({ hasText: "Pre-lesson quiz" });
    await quiz.getByText("A short check before the lesson — answers stay hidden.").waitFor();
    await quiz.getByRole("button", { name: "Start quiz" }).click();
    await until("the empty quiz turn", () => sent.length === 3);
    check(JSON.stringify(bodies(shell, "/api/vexa/tutor/quiz")[0]) === JSON.stringify({ conversationId: CONV, toolCallId: "call-quiz", exam: "exam-cpa" }), "the quiz is asked for");
    check(sent[2].body.action === "quiz_empty" && sent[2].body.toolCallId === "call-quiz", `quiz_empty body ${JSON.stringify(sent[2].body)}`);
    sent[2].end({ ok: true });
    await quiz.getByText("No questions are available for this topic yet", { exact: false }).waitFor();
    await shot("tutor-quiz-card");
    await quiz.getByRole("button", { name: "Skip" }).click();
    await page.getByRole("textbox", { name: "Message Velune" }).waitFor();
    check(sent.length === 3, "skipping sends nothing");

    // Asking about a question: the pane beside the chat counts the learner's picks, and the
    // page fills the window.
    view = conversation(BASE_ITEMS, null);
    view.conversation.questionHelp = true;
    const options = ["Alpha", "Beta", "Gamma", "Delta"].map((t, i) => ({ id: `o${i}`, text: t, isCorrect: i < 2 }));
    for (const [question, count] of [
      [{ type: "sata", picks: ["o0", "o2"] }, "2 selected"],
      [{ type: "select_n", selectCount: 2, picks: ["o1"] }, "1 of 2 selected"],
    ]) {
      shell.routes["local/ask/question"] = { status: 200, body: { back: "/study", question: { stem: "Which apply?", labelStyle: "letter", options, ...question } } };
      await page.goto(`${base}/ask/${CONV}?from=session&src=s1&i=0`);
      const pane = page.getByRole("region", { name: "The question" });
      await pane.getByText("Which apply?").waitFor();
      check(await pane.getByText(count, { exact: true }).isVisible(), `the pick count ${count}`);
    }
    const bottom = await page.getByRole("region", { name: "The question" }).evaluate((el) => [el.getBoundingClientRect().bottom, window.innerHeight]);
    check(bottom[0] >= bottom[1] - 1, `the question pane reaches the window's foot (${bottom})`);
    await shot("tutor-question-help");
  });

  test("tutor: list star, rename and delete; three images at most; a failed turn keeps its text unless the thread did", { shell: true }, async ({ page, base, shell, shot }) => {
    let home = tutorHome();
    let view = conversation(BASE_ITEMS, null, { balance: 1238 });
    shell.routes["local/tutor"] = () => ({ status: 200, body: home });
    shell.routes["local/tutor/conversation"] = () => ({ status: 200, body: view });
    shell.routes["/api/vexa/tutor/thread"] = () => ({ status: 200, body: view });
    shell.routes["/api/vexa/tutor/op"] = (body) => {
      if (body.op === "star") home = { ...home, conversations: home.conversations.map((c) => (c.id === body.id ? { ...c, starred: body.starred } : c)) };
      if (body.op === "rename") home = { ...home, conversations: home.conversations.map((c) => (c.id === body.id ? { ...c, title: body.title } : c)) };
      if (body.op === "delete") home = { ...home, conversations: home.conversations.filter((c) => !body.ids.includes(c.id)) };
      return { status: 200, body: { ok: true } };
    };
    const sent = turns(shell);
    let uploads = 0;
    shell.commands.tutor_attachment = () => ({ status: 200, body: { id: `att-${++uploads}`, balance: 24 } });
    await page.goto(`${base}/tutor/${CONV}`);
    const list = page.getByRole("complementary", { name: "Conversations" });
    const long = list.getByRole("link", { name: /Lease classification/ });
    await long.waitFor();
    const cut = await long.locator("span").evaluate((el) => ({ over: el.scrollWidth > el.clientWidth, style: getComputedStyle(el).textOverflow }));
    check(cut.over && cut.style === "ellipsis", `a long title ends in an ellipsis ${JSON.stringify(cut)}`);
    // The credits pill is named with the balance as it shows it, grouped.
    check(await page.getByRole("button", { name: "1,238 AI credits. Show details", exact: true }).isVisible(), "the pill's name holds 1,238 as shown");
    const title = page.getByRole("heading", { name: /Lease classification/, level: 1 });
    check((await title.evaluate((el) => getComputedStyle(el).textOverflow)) === "ellipsis", "the stage title too");

    await list.getByRole("button", { name: "More for Depreciation" }).click();
    await page.getByRole("menuitem", { name: "Star" }).click();
    await until("the star", () => bodies(shell, "/api/vexa/tutor/op").length === 1);
    check(JSON.stringify(bodies(shell, "/api/vexa/tutor/op")[0]) === JSON.stringify({ op: "star", id: OTHER, starred: true }), "star body");
    await list.getByText("Starred").waitFor();
    await list.getByRole("button", { name: "More for Depreciation" }).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const name = page.getByRole("textbox", { name: "Conversation name" });
    await name.fill("  Straight-line depreciation  ");
    await name.press("Enter");
    await until("the rename", () => bodies(shell, "/api/vexa/tutor/op").length === 2);
    check(JSON.stringify(bodies(shell, "/api/vexa/tutor/op")[1]) === JSON.stringify({ op: "rename", id: OTHER, title: "Straight-line depreciation" }), "rename body, trimmed");
    await list.getByRole("button", { name: "More for Straight-line depreciation" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete this chat?" });
    await confirm.getByText("They're removed from every device signed in to your account.").waitFor();
    await confirm.getByRole("button", { name: "Delete" }).click();
    await page.getByText("Chat deleted.").waitFor();
    check(JSON.stringify(bodies(shell, "/api/vexa/tutor/op")[2]) === JSON.stringify({ op: "delete", ids: [OTHER] }), "delete body");

    // Images: the chooser takes only the places left, and the menu refuses a fourth.
    const png = { mimeType: "image/png", buffer: Buffer.from("89504e470d0a1a0a", "hex") };
    const chooser = page.getByTestId("attach-image");
    await chooser.setInputFiles([1, 2].map((i) => ({ name: `page${i}.png`, ...png })));
    await until("two uploads", () => uploads === 2);
    await chooser.setInputFiles([3, 4].map((i) => ({ name: `page${i}.png`, ...png })));
    await until("three uploads", () => uploads === 3);
    await settle(200);
    check(uploads === 3 && (await page.getByRole("button", { name: /^Remove page/ }).count()) === 3, "three images attached, the fourth not taken");
    await page.getByRole("button", { name: "Attach file" }).click();
    check(await page.getByRole("menuitem", { name: /Image/ }).isDisabled(), "Image is disabled at three");
    check(await page.getByRole("menuitem", { name: /PDF document/ }).isDisabled(), "so is a PDF beside images");
    await shot("tutor-three-images");
    await page.keyboard.press("Escape");

    // A turn that fails before the backend kept it: the question comes back into the composer.
    const box = page.getByRole("textbox", { name: "Message Velune" });
    await box.fill("What is a short-term lease?");
    await box.press("Enter");
    await until("the turn", () => sent.length === 1);
    check(JSON.stringify(sent[0].body.attachments) === '["att-1","att-2","att-3"]', "the images go along");
    check((await box.inputValue()) === "", "the field clears on send");
    sent[0].end({ ok: false, error: "offline", status: 0 });
    await page.getByText("You're offline. Check your connection and try again.").waitFor();
    await until("the text back in the composer", async () => (await box.inputValue()) === "What is a short-term lease?");
    await shot("tutor-failed-turn");
    // Sent again, it fails after the backend kept it: the thread has it, the composer does not.
    await box.press("Enter");
    await until("the second turn", () => sent.length === 2);
    view = conversation([...BASE_ITEMS, { id: "i9", kind: "user", text: "What is a short-term lease?" }], null);
    const rereads = shell.reads("/api/vexa/tutor/thread").length;
    sent[1].end({ ok: false, error: "offline", status: 0 });
    await until("the thread read again", () => shell.reads("/api/vexa/tutor/thread").length > rereads);
    await settle(300);
    check((await box.inputValue()) === "", "a kept turn stays out of the composer");
  });

  test("duel lobby and ladder: rank, rules, the join code, the ladder's rows and plurals", { shell: true }, async ({ page, base, shell, shot }) => {
    const exam = { id: "e1", shortName: "nle" };
    const inThirtyHours = new Date(Date.now() + 30 * 3_600_000 + 60_000).toISOString();
    shell.routes["local/duel"] = { status: 200, body: { exam, data: { enabled: true,
      rules: { questionCount: 7, perQuestionMs: 12_400, basePoints: 100, speedPoints: 50 }, rank: { tier: 2, stars: 3, rank: null, seasonOrdinal: 3, seasonEndsAt: inThirtyHours } } } };
    const entry = (rank, name, tier, stars, wins, losses, me = false) => ({ rank, name, tier, stars, wins, losses, me });
    let ladder = { entries: [entry(1, "Amihan", 7, 12, 40, 12), entry(2, "Bagwis", 3, 1, 31, 20)], me: { tier: 2, stars: 3, rank: 57, seasonOrdinal: 3, seasonEndsAt: inThirtyHours } };
    shell.routes["local/duel/ladder"] = () => ({ status: 200, body: { exam, data: ladder } });

    await page.goto(`${base}/study/duel`);
    await heading(page, "Duel").waitFor();
    check(await page.getByText("NLE · SEASON 3").isVisible(), "the exam line with its season");
    check(await page.getByRole("img", { name: "Expert crest" }).isVisible(), "the crest of the learner's tier");
    check(await page.getByText("EXPERT", { exact: true }).isVisible() && await page.getByRole("img", { name: "3 of 5 stars" }).isVisible(), "tier name and stars, named as a picture");
    await checkThemed(page, page.getByRole("img", { name: "Expert crest" }).locator("text"), { "font-family": "--font-serif" }, "the crest's numeral");
    check(await page.getByText("NOT RANKED YET THIS SEASON").isVisible(), "not ranked yet");
    check((await page.getByRole("link", { name: "TOP DUELISTS" }).getAttribute("href")) === "/study/duel/ladder", "the ladder link");
    const rules = await page.getByRole("region", { name: "Rules" }).innerText();
    for (const part of ["QUESTIONS", "7", "same set for both of you", "12 s", "100 + 50", "plus up to 50 for speed", "6 tiers"]) {
      check(rules.includes(part), `rules show ${part}`);
    }
    check(await page.getByText("Ranked matches win or lose a star. Friend duels don't count toward your rank.").isVisible(), "the match note");
    await page.getByRole("button", { name: "Join by Code" }).click();
    const join = page.getByRole("dialog", { name: "Join a duel" });
    const code = join.getByRole("textbox", { name: "Challenge code" });
    await code.fill("ab-c12xyz");
    check((await code.inputValue()) === "ABC12X", `the typed code cleaned (${await code.inputValue()})`);
    check(await join.getByRole("button", { name: "Join" }).isEnabled(), "six characters enable Join");
    await code.fill("ab1");
    check(await join.getByRole("button", { name: "Join" }).isDisabled(), "fewer do not");
    await shot("duel-join");
    await join.getByRole("button", { name: "Cancel" }).click();

    await page.getByRole("link", { name: "TOP DUELISTS" }).click();
    await heading(page, "Top Duelists").waitFor();
    check(await page.getByText("GLOBAL LADDER · SEASON 3").isVisible(), "the eyebrow, its dot a character");
    check(await page.getByText("1d 6h").isVisible() && await page.getByText("SEASON ENDS").isVisible(), "time left in the season");
    const champion = page.getByRole("region", { name: "Reigning champion" });
    const champ = await champion.innerText();
    for (const part of ["◆ REIGNING CHAMPION", "Amihan", "Luminary", "STARS", "WIN RATE", "77%", "RECORD", "40–12"]) check(champ.includes(part), `champion shows ${part}`);
    check(await champion.getByRole("img", { name: "12 stars" }).isVisible(), "a luminary's star count");
    check(await page.getByText("YOU ARE HERE").isVisible() && (await page.getByText("UNLIMITED ★").count()) === 1, "the path marks the learner and the top tier");
    const rows = page.getByRole("region", { name: "Ladder" });
    check(await rows.getByText("2 DUELISTS").isVisible(), "plural duelists");
    check((await rows.innerText()).includes("Master · 31W 20L"), "an entry's tier and record");
    check(await rows.getByText("· · ·").isVisible() && (await rows.innerText()).includes("#57"), "the gap and the learner's own row");
    check(await page.getByText("Ranked by tier, then stars. The ladder resets each season.").isVisible(), "the ladder note");
    await shot("duel-ladder");
    ladder = { entries: [entry(1, "Rosa", 0, 1, 0, 0, true)], me: { tier: 0, stars: 1, rank: 1, seasonOrdinal: null, seasonEndsAt: null } };
    await page.reload();
    await heading(page, "Top Duelists").waitFor();
    check(await page.getByText("GLOBAL LADDER · THIS SEASON").isVisible() && await page.getByText("NLE", { exact: true }).isVisible(), "no season known: the short name");
    check(await page.getByRole("region", { name: "Ladder" }).getByText("1 DUELIST", { exact: true }).isVisible(), "one duelist, singular");
    check(!(await page.getByRole("region", { name: "Reigning champion" }).innerText()).includes("WIN RATE"), "no games, no win rate");
    check(!(await page.getByText("Play a ranked duel to join the ladder.").isVisible()), "the learner is listed");
  });

  test("community: tabs, covers, quick adds, the listing pane with get, update and report, unpublish", { shell: true }, async ({ page, base, shell, shot }) => {
    const cat = catalogue(shell);
    await page.goto(`${base}/bayanihan`);
    await page.getByRole("heading", { name: "Bayanihan" }).waitFor();
    const search = await page.getByRole("textbox", { name: "Search titles" }).boundingBox();
    const type = await page.getByRole("combobox", { name: "Type" }).boundingBox();
    check(search.width >= 240 && type.width < 240, `the search field is wide (${Math.round(search.width)} px) beside a narrow type choice (${Math.round(type.width)} px)`);
    // The type choice is drawn from the theme like the field beside it, and as tall; covers set
    // their titles in the app's serif.
    check(Math.round(type.height) === Math.round(search.height), `the type choice (${type.height} px) as tall as the search field (${search.height} px)`);
    await checkThemed(page, page.getByRole("combobox", { name: "Type" }), { appearance: "none", "background-color": "--card", color: "--ink", "border-top-color": "--rule", "font-family": "--font-sans" }, "the type choice");
    await checkThemed(page, page.locator("[class*=coverTitle]").first(), { "font-family": "--font-serif" }, "a cover's title");
    const held = page.locator("[data-state=owned]");
    check((await held.innerText()).split("In your library").length - 1 === 1, `"In your library" once per held cover: ${await held.innerText()}`);
    check(await held.getByRole("img", { name: "In your library" }).isVisible(), "the held mark is named");
    await catalogueHome(page, cat);
    await shot("community-browse");

    await paneFailures(page, cat);
    await quickAdds(page, shell, cat);
    await paneOfHeldCopy(page, base, shell, cat);
    await updateQuestions(page, shell, cat);
    await shot("community-pane");
    await reports(page, shell, cat);
    await searches(page, shell, cat);
    await tabs(page, shell, cat);
  });
}

// ------------------------------------------------------------------ the community catalogue

const oneLine = (t) => t.replace(/\s+/g, " ").trim();
const lines = async (locator) => (await locator.allInnerTexts()).map(oneLine);
const cover = (page, title) => page.locator("[data-state]").filter({ has: page.getByRole("link", { name: new RegExp(`: ${title},`) }) });
const pane = (page, title) => page.getByRole("complementary", { name: title });

/** Waits for the toast `text` and checks its tone ("bad" where marked). */
async function toasted(page, text, tone = "ok") {
  const t = page.locator(".toast-region").getByText(text, { exact: true });
  await t.waitFor();
  check((await t.getAttribute("class")).split(" ").includes("bad") === (tone === "bad"), `the toast "${text}" is ${tone}`);
}

/**
 * The native side of the catalogue as the screen reads it, with state: which listings the library
 * holds (the gets and updates change it), the learner's own listings (unpublish removes them),
 * and answers the test sets: `main` (a failed tab reply), `pane` (a failed listing reply),
 * `gets` / `reports` / `unpublishes` (the next replies of those actions, in order) and `hold`
 * and `holdPane` (gates that hold the next catalogue or listing read).
 */
function catalogue(shell) {
  // Local noon, so the pane's date is the same day in any time zone.
  const created = new Date(2025, 0, 2, 12).toISOString();
  const listing = (n, title, over = {}) => ({ id: `a0000000-0000-4000-8000-00000000000${n}`, title, description: "", listing_type: "flashcard",
    subject_name: "Fundamentals", topic_name: "", item_count: 12, deck_count: 0, version: 2, download_count: 40, author_display_name: "Liza",
    created_at: created, ...over });
  const listings = {
    vital: listing(1, "Vital signs"),
    drug: listing(2, "Drug math", { listing_type: "quiz", download_count: 7 }),
    pack: listing(3, "Cardio pack", { listing_type: "deck_pack", subject_name: "Pharmacology", topic_name: "Antiarrhythmics", deck_count: 4,
      item_count: 60, version: 3, description: "Four decks by drug class." }),
    mock: listing(4, "Final mock", { listing_type: "mock_exam", subject_name: "Pharmacology", topic_name: "general", item_count: 100,
      version: 1, download_count: 1 }),
    rhythms: listing(5, "Cardiac rhythms", { subject_name: "General", topic_name: "Others", version: 3, author_display_name: "Jun" }),
  };
  const { vital, drug, pack, mock, rhythms } = listings;
  const all = Object.values(listings);
  const cat = {
    listings,
    held: { [vital.id]: 2, [pack.id]: 2, [rhythms.id]: 1 },
    own: [listing(6, "My vitals", { subject_name: "General", version: 1, download_count: 3, status: "active" }),
      listing(7, "My quiz", { listing_type: "quiz", subject_name: "Pharmacology", status: "under_review" })],
    main: null,
    pane: null,
    gets: [],
    reports: [],
    unpublishes: [],
    hold: null,
    holdPane: null,
  };
  const tab = (body) => {
    if (cat.main) return cat.main;
    if (body.tab === "mine") return { ok: true, data: { listings: cat.own } };
    if (body.tab === "library") return { ok: true, data: { items: all.filter((l) => Object.hasOwn(cat.held, l.id)) } };
    if (body.q || body.subject || body.type || body.cursor) {
      // Three to a page.
      const found = all.filter((l) => (!body.q || l.title.toLowerCase().includes(body.q)) && (!body.subject || l.subject_name === body.subject)
        && (!body.type || l.listing_type === body.type));
      const start = Number(body.cursor ?? 0);
      return { ok: true, data: { items: found.slice(start, start + 3), next_cursor: start + 3 < found.length ? String(start + 3) : null } };
    }
    return { ok: true, data: { top: [mock, drug], shelves: [{ subject_name: "Fundamentals", total: 2, items: [vital, drug] },
      { subject_name: "Pharmacology", total: 2, items: [pack, mock] }, { subject_name: "General", total: 1, items: [rhythms] }] } };
  };
  shell.routes["local/bayanihan"] = async (body) => {
    const hold = cat.hold;
    cat.hold = null;
    if (hold) await hold.wait;
    return { status: 200, body: { exam: { id: "e1", code: "nle", name: "Nurse Licensure", shortName: "NLE" }, held: { ...cat.held },
      tab: body.tab, main: tab(body) } };
  };
  shell.routes["local/bayanihan/listing"] = async (body) => {
    const hold = cat.holdPane;
    cat.holdPane = null;
    if (hold) await hold.wait;
    return { status: 200, body: cat.pane ?? { ok: true, data: all.find((l) => l.id === body.id) } };
  };
  shell.routes["/api/vexa/bayanihan/get"] = async (body) => {
    const { reply, wait } = cat.gets.shift();
    if (wait) await wait;
    if (reply.body.status === "added" || reply.body.status === "updated") cat.held[body.listingId] = all.find((l) => l.id === body.listingId).version;
    return reply;
  };
  shell.routes["/api/vexa/bayanihan/report"] = () => cat.reports.shift();
  shell.routes["/api/vexa/bayanihan/unpublish"] = (body) => {
    const reply = cat.unpublishes.shift();
    if (reply.status === 200) cat.own = cat.own.filter((l) => l.id !== body.listingId);
    return reply;
  };
  return cat;
}

/** Browse home: the header, the tabs, the most downloaded (five listings on the shelves) and a cover of each kind. */
async function catalogueHome(page, cat) {
  const { pack } = cat.listings;
  check(oneLine(await page.locator("a.crumb").innerText()) === "Study" && (await page.locator("a.crumb").getAttribute("href")) === "/study", "the crumb");
  check(await page.getByText("Decks and tests shared by NLE learners.").isVisible(), "the lede names the exam");
  check((await page.getByRole("link", { name: "Your Library", exact: true }).getAttribute("href")) === "/library", "the way to the library");
  const tabs = page.getByRole("navigation", { name: "Catalogue" }).getByRole("link");
  check((await lines(tabs)).join("|") === "Browse|In my library|My published", `tabs ${await lines(tabs)}`);
  check((await tabs.evaluateAll((ls) => ls.map((l) => `${l.getAttribute("href")} ${l.getAttribute("aria-current")}`))).join("|")
    === "/bayanihan page|/bayanihan?tab=library null|/bayanihan?tab=mine null", "the tabs' addresses, Browse current");
  check((await lines(page.getByRole("combobox", { name: "Type" }).locator("option"))).join("|") === "All types|Decks|Deck packs|Tests|Mock exams", "type choices");

  const top = page.getByRole("region", { name: "Most downloaded" });
  check((await lines(top.getByRole("listitem"))).map((t) => t.split(" ").slice(0, 3).join(" ")).join("|") === "1 TIMED Final|2 Drug math",
    `ranked top list ${await lines(top.getByRole("listitem"))}`);
  check((await page.getByRole("link", { name: "See all 2" }).first().getAttribute("href")) === "/bayanihan?subject=Fundamentals", "a shelf's See all");
  // Shelf covers are captioned by their author; the top list by subject.
  const packCover = cover(page, "Cardio pack");
  check(oneLine(await packCover.innerText()) === "DECK PACK Cardio pack 4 decks · 60 cards Liza Update available Update available", `pack cover ${await packCover.innerText()}`);
  check((await packCover.getByRole("link", { name: "Update available", exact: true }).getAttribute("href")) === `/bayanihan?listing=${pack.id}`, "the update link opens the listing");
  check((await packCover.getByRole("link").first().getAttribute("aria-label")) === "Deck pack: Cardio pack, 4 decks · 60 cards, Update available", "the cover's label");
  const mockCovers = cover(page, "Final mock");
  check(oneLine(await mockCovers.first().innerText()) === "TIMED Final mock 100 questions Pharmacology 1 download Add to my library", `top mock cover ${await mockCovers.first().innerText()}`);
  check(oneLine(await mockCovers.last().innerText()) === "TIMED Final mock 100 questions Liza 1 download Add to my library", `shelf mock cover ${await mockCovers.last().innerText()}`);
  check(oneLine(await cover(page, "Drug math").last().innerText()) === "Drug math 12 questions Liza 7 downloads Add to my library", "an available quiz");
}

/** The pane when its read fails: offline, gone; Close goes back to the list. */
async function paneFailures(page, cat) {
  const { drug } = cat.listings;
  cat.pane = { ok: false, code: "offline" };
  const hold = (cat.holdPane = gate());
  await cover(page, "Drug math").last().getByRole("link").first().click();
  await page.waitForURL((u) => u.search === `?listing=${drug.id}`);
  await page.getByText("Opening the listing…").waitFor({ state: "attached" });
  hold.open();
  await page.getByText("This listing shows when you're online.", { exact: true }).waitFor();
  check((await page.getByRole("link", { name: "Close" }).getAttribute("href")) === "/bayanihan", "Close goes back to the list");
  cat.pane = { ok: false, code: "not_found" };
  await cover(page, "Final mock").last().getByRole("link").first().click();
  await page.getByText("That listing isn't available anymore.", { exact: true }).waitFor();
  await page.getByRole("link", { name: "Close" }).click();
  await page.waitForURL((u) => u.pathname === "/bayanihan" && u.search === "");
  cat.pane = null;
}

/** The covers' quick button: added, an older copy held, a refusal in the library's words. */
async function quickAdds(page, shell, cat) {
  const { drug } = cat.listings;
  const gets = () => bodies(shell, "/api/vexa/bayanihan/get");
  const reads = shell.reads("local/bayanihan").length;
  cat.gets.push({ reply: { status: 200, body: { status: "added", kind: "test", id: "t-drug" } } });
  await page.getByRole("region", { name: "Fundamentals" }).getByRole("button", { name: "Add to my library" }).click();
  await toasted(page, "Added to your Library.");
  check(JSON.stringify(gets().at(-1)) === `{"listingId":"${drug.id}","update":false}`, `the get ${JSON.stringify(gets().at(-1))}`);
  // Refreshed: the cover now shows the copy held.
  await until("the added cover held", async () => (await cover(page, "Drug math").last().getAttribute("data-state")) === "owned");
  check(shell.reads("local/bayanihan").length > reads, "the catalogue read again");
  const shelf = page.getByRole("region", { name: "Pharmacology" });
  cat.gets.push({ reply: { status: 200, body: { status: "update_available", kind: "test", id: "t-mock" } } });
  await shelf.getByRole("button", { name: "Add to my library" }).click();
  await toasted(page, "You have an older copy — open it to update.");
  cat.gets.push({ reply: { status: 404, body: { error: "listing_unavailable" } } });
  await shelf.getByRole("button", { name: "Add to my library" }).click();
  await toasted(page, "That listing is no longer available.", "bad");
}

/** A copy held at the listing's version: "In your Library · Open" takes the learner to it, whatever status the answer carries. */
async function paneOfHeldCopy(page, base, shell, cat) {
  const { vital } = cat.listings;
  await cover(page, "Vital signs").getByRole("link").first().click();
  const p = pane(page, "Vital signs");
  await p.waitFor();
  check(oneLine(await p.innerText()).startsWith("FLASHCARD DECK Vital signs Fundamentals IN YOUR LIBRARY Report Close"), `the pane's head ${oneLine(await p.innerText())}`);
  check((await lines(p.locator(".stat-tile"))).join("|") === "12 CARDS|40 DOWNLOADS|v2 VERSION", `figures ${await lines(p.locator(".stat-tile"))}`);
  check(await p.getByText("Shared by Liza · Jan 2, 2025. Check anything you're unsure of against your references.", { exact: true }).isVisible(), "who shared it and when");
  const rows = [
    [{ status: "added", kind: "deck", id: "d-vital" }, "/library?shelf=decks&sel=d-vital", "Added to your Library."],
    // A status the screen has no words for: the item it names is still opened.
    [{ status: "in_library", kind: "pack", id: "f-vital" }, "/library?shelf=decks&folder=f-vital", null],
  ];
  for (const [answer, href, toast] of rows) {
    cat.gets.push({ reply: { status: 200, body: answer } });
    await p.getByRole("button", { name: "In your Library · Open" }).click();
    await page.waitForURL(`${base}${href}`);
    if (toast) await toasted(page, toast);
    check(JSON.stringify(bodies(shell, "/api/vexa/bayanihan/get").at(-1)) === `{"listingId":"${vital.id}","update":false}`, "the held copy asked for without an update");
    await page.goBack();
    await p.waitFor();
  }
}

/** Older copies and an answer that one is held: the update question in the words of each kind, then the update. */
async function updateQuestions(page, shell, cat) {
  const { pack, mock } = cat.listings;
  const gets = () => bodies(shell, "/api/vexa/bayanihan/get");
  const question = page.getByRole("alertdialog", { name: "Update your copy?" });
  await cover(page, "Cardiac rhythms").getByRole("link", { name: "Update available", exact: true }).click();
  let p = pane(page, "Cardiac rhythms");
  await p.waitFor();
  check(oneLine(await p.innerText()).startsWith("FLASHCARD DECK Cardiac rhythms Shared by Jun UPDATE AVAILABLE"), `generic place: the author ${oneLine(await p.innerText())}`);
  check((await lines(p.locator(".stat-tile"))).join("|") === "12 CARDS|40 DOWNLOADS|v3 YOU HAVE V1", `figures ${await lines(p.locator(".stat-tile"))}`);
  const before = gets().length;
  await p.getByRole("button", { name: "Update to v3" }).click();
  check(oneLine(await question.locator(".dialog-lede").innerText()) === "Replaces your copy with v3. Your review progress on this deck start over; it stays in the same folder.", "the deck's question");
  await question.getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "detached" });
  check(gets().length === before, "asking sends nothing");

  await cover(page, "Cardio pack").getByRole("link", { name: "Update available", exact: true }).click();
  p = pane(page, "Cardio pack");
  await p.waitFor();
  check(oneLine(await p.innerText()).startsWith("DECK PACK Cardio pack Pharmacology · Antiarrhythmics UPDATE AVAILABLE"), `the pack's place ${oneLine(await p.innerText())}`);
  check((await lines(p.locator(".stat-tile"))).join("|") === "4 DECKS|60 CARDS|40 DOWNLOADS|v3 YOU HAVE V2", `pack figures ${await lines(p.locator(".stat-tile"))}`);
  check(await p.getByText("Four decks by drug class.", { exact: true }).isVisible(), "the description");
  await p.getByRole("button", { name: "Update to v3" }).click();
  check(oneLine(await question.locator(".dialog-lede").innerText()) === "Brings your copy up to v3. Decks whose cards changed start their review progress over; the rest keep it. Decks and folders you deleted stay deleted.", "the pack's question");
  const answer = gate();
  cat.gets.push({ reply: { status: 200, body: { status: "updated", kind: "pack", id: "f-cardio" } }, wait: answer.wait });
  await question.getByRole("button", { name: "Update" }).click();
  await p.getByRole("button", { name: "Getting…" }).waitFor();
  answer.open();
  await toasted(page, "Updated in your Library.");
  check(JSON.stringify(gets().at(-1)) === `{"listingId":"${pack.id}","update":true}`, `the update ${JSON.stringify(gets().at(-1))}`);
  // An update stays on the listing, refreshed: the copy is current now.
  await p.getByRole("button", { name: "In your Library · Open" }).waitFor();
  check(new URL(page.url()).search === `?listing=${pack.id}`, `still on the listing ${page.url()}`);
  check(oneLine(await p.innerText()).includes("IN YOUR LIBRARY"), "the tag follows");

  await cover(page, "Final mock").last().getByRole("link").first().click();
  p = pane(page, "Final mock");
  await p.waitFor();
  check(oneLine(await p.innerText()).startsWith("MOCK EXAM Final mock Pharmacology Report"), `a general topic is left out ${oneLine(await p.innerText())}`);
  check((await lines(p.locator(".stat-tile"))).join("|") === "100 QUESTIONS|1 DOWNLOADS|v1 VERSION", `mock figures ${await lines(p.locator(".stat-tile"))}`);
  cat.gets.push({ reply: { status: 200, body: { status: "update_available", kind: "test", id: "t-mock" } } });
  await p.getByRole("button", { name: "Get test" }).click();
  await question.waitFor();
  check(oneLine(await question.locator(".dialog-lede").innerText()) === "Replaces your copy with v1. Your attempts on this test start over; it stays in the same folder.", "the test's question");
  check(JSON.stringify(gets().at(-1)) === `{"listingId":"${mock.id}","update":false}`, "got without an update first");
  await question.getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "detached" });
}

/** Reports: the reasons, a comment trimmed or left out, and each answer's words. */
async function reports(page, shell, cat) {
  const { mock } = cat.listings;
  const p = pane(page, "Final mock");
  const dialog = page.getByRole("dialog", { name: "Report this listing" });
  const sent = () => bodies(shell, "/api/vexa/bayanihan/report");
  const rows = [
    [null, "   ", { status: 200, body: { ok: true, status: "received" } }, "Report sent. Thank you.", "ok", `{"listingId":"${mock.id}","reason":"low_quality"}`],
    ["Broken content", "  pictures missing  ", { status: 200, body: { ok: true, status: "already_reported" } }, "You've already reported this one.", "ok",
      `{"listingId":"${mock.id}","reason":"broken_content","comment":"pictures missing"}`],
    ["Spam", "", { status: 429, body: { error: "daily_limit_reached" } }, "You've sent a lot of reports today. Try again tomorrow.", "bad",
      `{"listingId":"${mock.id}","reason":"spam"}`],
  ];
  for (const [reason, comment, reply, words, tone, body] of rows) {
    await p.getByRole("button", { name: "Report" }).click();
    await dialog.waitFor();
    if (!reason) {
      check(await dialog.getByText("Tell us what's wrong. Reports go to the VEXA team.", { exact: true }).isVisible(), "the report lede");
      check((await lines(dialog.getByRole("radiogroup", { name: "Reason" }).locator("label"))).join("|") === "Inappropriate|Copyright|Low quality|Broken content|Spam|Other", "the reasons");
      check(await dialog.getByRole("radio", { name: "Low quality" }).isChecked(), "Low quality is chosen at first");
      // The reasons are the theme's radios, the chosen one in the accent, with a focus ring
      // when the keyboard reaches them.
      await checkThemed(page, dialog.getByRole("radio", { name: "Copyright" }), { appearance: "none", "background-color": "--card", "border-top-color": "--ink3" }, "a reason not chosen");
      await dialog.getByLabel("Details (optional)").focus();
      await page.keyboard.press("Shift+Tab");
      await checkThemed(page, dialog.getByRole("radio", { name: "Low quality" }), { appearance: "none", "background-color": "--accent", "border-top-color": "--accent", "outline-style": "solid", "outline-color": "--accent" }, "the chosen reason under the keyboard");
      check((await dialog.getByLabel("Details (optional)").getAttribute("maxlength")) === "1000", "details up to 1,000 characters");
      check((await lines(dialog.locator(".dialog-actions button"))).join("|") === "Cancel|Send report", "the report's buttons");
    } else {
      await dialog.getByText(reason, { exact: true }).click();
    }
    await dialog.getByLabel("Details (optional)").fill(comment);
    shell.routes["/api/vexa/bayanihan/report"] = () => reply;
    await dialog.getByRole("button", { name: "Send report" }).click();
    await toasted(page, words, tone);
    check(JSON.stringify(sent().at(-1)) === body, `report sent as ${JSON.stringify(sent().at(-1))}`);
    if (reply.status === 200) await dialog.waitFor({ state: "detached" });
  }
  check(await dialog.isVisible(), "a refused report stays open");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
}

/** Search with a type, the next page while it loads, no matches, and a subject's chip. */
async function searches(page, shell, cat) {
  const reads = () => bodies(shell, "local/bayanihan");
  await page.getByRole("textbox", { name: "Search titles" }).fill("  a  ");
  await page.getByRole("button", { name: "Search" }).click();
  await page.waitForURL((u) => u.pathname === "/bayanihan" && u.search === "?q=a");
  const grid = page.locator("[data-state]");
  await until("the first page", async () => (await grid.count()) === 3);
  // Results are captioned by their subject (the author where it is General).
  check((await grid.evaluateAll((cs) => cs.map((c) => c.querySelector("[class*=caption]").textContent))).join("|") === "Fundamentals|Fundamentals|Pharmacology", "subject captions");
  const more = page.getByRole("link", { name: "More" });
  check((await more.getAttribute("href")) === "/bayanihan?q=a&cursor=3", `More ${await more.getAttribute("href")}`);
  const hold = (cat.hold = gate());
  await more.click();
  await page.getByText("Loading the catalog…").waitFor({ state: "attached" });
  hold.open();
  await until("the next page", async () => (await grid.count()) === 2 && (await grid.first().innerText()).includes("Final mock"));
  check(JSON.stringify(reads().at(-1)) === '{"tab":"browse","q":"a","subject":null,"type":null,"cursor":"3"}', `the next page's read ${JSON.stringify(reads().at(-1))}`);
  check((await grid.last().evaluate((c) => c.querySelector("[class*=caption]").textContent)) === "Jun", "General: the author");
  check(await more.count() === 0, "no More on the last page");

  await page.getByRole("textbox", { name: "Search titles" }).fill("zzz");
  await page.getByRole("combobox", { name: "Type" }).selectOption({ label: "Tests" });
  await page.getByRole("button", { name: "Search" }).click();
  await page.waitForURL((u) => u.search === "?q=zzz&type=quiz");
  await page.getByText("NO MATCHES", { exact: true }).waitFor();
  check(await page.getByText("Nothing matches. Try a different word, type or subject.", { exact: true }).isVisible(), "no matches");
  await page.getByRole("link", { name: "Clear search" }).click();
  await page.waitForURL((u) => u.pathname === "/bayanihan" && u.search === "");

  await page.getByRole("region", { name: "Pharmacology" }).getByRole("link", { name: "See all 2" }).click();
  await page.waitForURL((u) => u.search === "?subject=Pharmacology");
  await until("the subject's listings", async () => (await grid.count()) === 2);
  const clear = page.getByRole("link", { name: "Clear", exact: true });
  check(oneLine(await clear.locator("..").innerText()) === "Pharmacology Clear", "the subject's chip");
  check((await grid.evaluateAll((cs) => cs.map((c) => c.querySelector("[class*=caption]").textContent))).join("|") === "Liza|Liza", "a chosen subject: author captions");
  await clear.click();
  await page.waitForURL((u) => u.pathname === "/bayanihan" && u.search === "");
}

/** The other tabs: what the library holds, one's own listings and their unpublishing, empty tabs and a failed tab. */
async function tabs(page, shell, cat) {
  const grid = page.locator("[data-state]");
  const tabLinks = page.getByRole("navigation", { name: "Catalogue" });
  await tabLinks.getByRole("link", { name: "In my library" }).click();
  await page.waitForURL((u) => u.search === "?tab=library");
  await until("the held listings", async () => (await grid.count()) === 4);
  check((await tabLinks.getByRole("link", { name: "In my library" }).getAttribute("aria-current")) === "page", "the current tab");
  check(await page.getByRole("textbox", { name: "Search titles" }).count() === 0, "the search is Browse's");
  check((await grid.evaluateAll((cs) => cs.map((c) => c.querySelector("[class*=caption]").textContent))).join("|") === "Fundamentals|Fundamentals|Pharmacology|Jun", "held listings by subject");

  await tabLinks.getByRole("link", { name: "My published" }).click();
  await page.waitForURL((u) => u.search === "?tab=mine");
  await until("the own listings", async () => (await grid.count()) === 2 && (await grid.first().innerText()).includes("My vitals"));
  check(JSON.stringify(bodies(shell, "local/bayanihan").at(-1)) === '{"tab":"mine","q":null,"subject":null,"type":null,"cursor":null}', "the tab's read");
  check((await lines(grid)).join("|") === "My vitals 12 cards You v1 · 3 downloads Unpublish|My quiz 12 questions You v2 · under_review Unpublish", `own covers ${await lines(grid)}`);
  const ask = page.getByRole("alertdialog", { name: "Unpublish?" });
  cat.unpublishes.push({ status: 409, body: { error: "listing_suspended" } }, { status: 200, body: { ok: true } });
  await grid.first().getByRole("button", { name: "Unpublish" }).click();
  check(oneLine(await ask.locator(".dialog-lede").innerText()) === "“My vitals” leaves the Bayanihan catalog. Copies people already downloaded stay theirs.", "the unpublish question");
  check((await ask.getByRole("button", { name: "Unpublish" }).getAttribute("class")).split(" ").includes("danger"), "a red Unpublish");
  await ask.getByRole("button", { name: "Unpublish" }).click();
  await toasted(page, "This listing is under review and can't be changed.", "bad");
  check(await grid.count() === 2, "a refused unpublish keeps the listing");
  await grid.first().getByRole("button", { name: "Unpublish" }).click();
  await ask.getByRole("button", { name: "Unpublish" }).click();
  await toasted(page, "Removed from Bayanihan.");
  await until("the unpublished listing gone", async () => (await grid.count()) === 1);
  check(JSON.stringify(bodies(shell, "/api/vexa/bayanihan/unpublish").at(-1)) === `{"listingId":"a0000000-0000-4000-8000-000000000006"}`, "the unpublished listing");
  cat.unpublishes.push({ status: 200, body: { ok: true } });
  await grid.first().getByRole("button", { name: "Unpublish" }).click();
  await ask.getByRole("button", { name: "Unpublish" }).click();
  await page.getByText("NOTHING PUBLISHED YET", { exact: true }).waitFor();
  check(await page.getByText("Publish a deck or test from its menu in your Library, and it appears here with its download count.", { exact: true }).isVisible(), "nothing published");
  check((await page.getByRole("link", { name: "Open your Library" }).getAttribute("href")) === "/library", "to the library");

  cat.held = {};
  await tabLinks.getByRole("link", { name: "In my library" }).click();
  await page.getByText("NOTHING ADDED YET", { exact: true }).waitFor();
  check(await page.getByText("Decks and tests you add from Browse are kept here, and updates show up on their covers.", { exact: true }).isVisible(), "nothing added");
  check((await page.getByRole("link", { name: "Browse the catalog" }).getAttribute("href")) === "/bayanihan", "to Browse");

  cat.main = { ok: false, code: "offline" };
  await tabLinks.getByRole("link", { name: "Browse" }).click();
  await page.getByText("OFFLINE", { exact: true }).waitFor();
  check(await page.getByText("Bayanihan needs a connection. Connect to the internet, then try again.", { exact: true }).isVisible(), "offline");
  cat.main = { ok: false, code: "failed" };
  await page.getByRole("button", { name: "Try again" }).click();
  await page.getByText("The catalog isn't available right now. Try again in a moment.", { exact: true }).waitFor();
  check(await page.getByText("OFFLINE", { exact: true }).count() === 0, "no OFFLINE for another failure");
  cat.main = null;
  await page.getByRole("button", { name: "Try again" }).click();
  await page.getByRole("region", { name: "Fundamentals" }).waitFor();
}
