// Browser tests of the study road: study hub and exam switch, practice / random / mock setup,
// the quiz session screen, results and answer review, settings, the setup wizard and the own
// practice test page. Each runs the production build under the production security policy with
// the fake shell answering the routes as the native side does.

import { a11yScan, check, checkHoverKeepsColours, checkThemed, gate, pasteInto, pauseClockSoon, settle, textColours, token, until } from "./helpers.mjs";
import { EXAM, finishedView, quizItem, quizServer, quizView, reveal, studyReply } from "./fixtures.mjs";

const unavailable = { status: 501, body: { error: "unavailable" } };
const failed = { status: 500, body: { error: "failed" } };

/** The app_call bodies sent to a path. */
const bodies = (shell, path) => shell.reads(path).map((c) => c.args.body);

async function toast(page, text) {
  await page.locator(".toast", { hasText: text }).waitFor();
}

/** The text a user sees, its white space run together. */
const text = async (loc) => (await loc.innerText()).replace(/\s+/g, " ").trim();

// Calendar days, worked out here rather than by the app's own helpers.
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const pad = (n) => String(n).padStart(2, "0");
const dayText = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const asDate = (iso) => new Date(`${iso}T00:00:00`);
const longDay = (iso) => `${MONTHS[asDate(iso).getMonth()]} ${asDate(iso).getDate()}, ${asDate(iso).getFullYear()}`;
const shortDay = (iso) => `${MONTHS[asDate(iso).getMonth()].slice(0, 3)} ${asDate(iso).getDate()}, ${asDate(iso).getFullYear()}`;
const fullDay = (iso) => `${WEEKDAYS[asDate(iso).getDay()]}, ${longDay(iso)}`;
const monthTitle = (iso) => `${MONTHS[asDate(iso).getMonth()]} ${asDate(iso).getFullYear()}`;

export function registerStudyRoad(test) {
  // ---------------------------------------------------------------- study hub

  test("study hub: skeleton, hub, in-progress rows, remote replace", { shell: true }, async ({ page, base, shell, shot }) => {
    const held = gate();
    const active = Array.from({ length: 6 }, (_, i) => ({ id: `local-${i}`, mode: i ? "random" : "practice", scopeId: "x", subjectId: "s1", topicId: i ? null : "s1-t0", answered: i, total: 20 }));
    const remote = [{ sessionId: "remote-1", mode: "mock", subjectId: "s2", topicId: null, title: "Mock exam", answered: 12, total: 50 }];
    shell.routes["local/study"] = async () => {
      await held.wait;
      return { status: 200, body: studyReply({ overview: { active, remote, exam: { ...EXAM, pvpEnabled: true } } }) };
    };
    await page.goto(`${base}/study`);
    await page.locator(".skel-page").first().waitFor();
    held.open();
    await page.getByRole("heading", { name: /What's our plan/ }).waitFor();
    check(await page.getByText("3-day streak").isVisible(), "the streak pill");
    check(await page.getByText("2 subjects · 200 questions · Edition v3.2").isVisible(), "the exam line");
    const rows = page.getByRole("region", { name: "Pick up where you left off" }).getByRole("link");
    check((await rows.count()) === 5, `five of six quizzes in progress (${await rows.count()})`);
    check((await rows.first().innerText()).includes("Income tax"), "a practice quiz is named by its topic");
    check((await rows.first().getAttribute("href")) === "/quiz/local-0", "rows link to the quiz");
    check(await page.getByRole("link", { name: /Duel/ }).isVisible(), "duel mode when the exam allows it");
    check((await page.getByRole("link", { name: "Practice Auditing" }).getAttribute("href")) === "/study/practice/s2", "subject actions");
    check((await page.getByRole("link", { name: /Random Auditing/ }).getAttribute("href")) === "/study/random?subject=s2", "random action");
    // One exam and a remote quiz: the continue card sits beside the exam card.
    check(await page.locator("[class*=examRow]").getByText("Continue from another device").isVisible(), "continue card beside the exam");
    await shot("study-hub");
    await a11yScan(page, "study hub");

    let resumes = 0;
    shell.routes["/api/vexa/quiz/resume"] = (body) => {
      resumes += 1;
      return body.replace ? { status: 200, body: { id: "new-local" } } : { status: 200, body: { activeId: "local-3" } };
    };
    shell.routes["local/quiz"] = { status: 200, body: quizView({ id: "new-local" }) };
    await page.getByRole("button", { name: /MOCK EXAM\s*Auditing/ }).click();
    const dialog = page.getByRole("alertdialog", { name: "Replace your quiz here?" });
    await dialog.waitFor();
    await shot("study-hub-replace");
    await dialog.getByRole("button", { name: "Continue this one" }).click();
    await page.waitForURL(`${base}/quiz/new-local`);
    const sent = bodies(shell, "/api/vexa/quiz/resume");
    check(JSON.stringify(sent) === JSON.stringify([{ sessionId: "remote-1", replace: false }, { sessionId: "remote-1", replace: true }]), `resume bodies ${JSON.stringify(sent)}`);
    check(resumes === 2, "two resume calls");
  });

  test("study hub: not in this version, error card, no exam, exam switch", { shell: true }, async ({ page, base, shell, shot }) => {
    // Today's native side has no study overview: the hub says so honestly.
    await page.goto(`${base}/study`);
    const card = page.locator("[data-state=unavailable]");
    await card.waitFor();
    check((await card.innerText()).includes("The study overview isn’t available in the desktop app yet."), "the unavailable card");
    await shot("study-hub-unavailable");

    shell.routes["local/study"] = failed;
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("We couldn\u2019t open this on your computer just now.").waitFor();
    shell.routes["local/study"] = { status: 200, body: studyReply({ overview: { exam: null, exams: [], subjects: [] } }) };
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("heading", { name: "No exams yet" }).waitFor();
    check((await page.getByRole("link", { name: /Exams on this computer/ }).getAttribute("href")) === "/exams", "the way to download");
    check((await page.getByText("Choose a mode").count()) === 0, "nothing else on the no-exam page");
    await shot("study-hub-no-exam");

    // Two exams: switch chips; switching records the exam and comes back to a fresh hub.
    const two = studyReply({ overview: { exams: [{ id: EXAM.id, shortName: "CPALE" }, { id: "exam-CE", shortName: "CELE" }] } });
    shell.routes["local/study"] = { status: 200, body: two };
    shell.routes["local/active-exam"] = { status: 404, body: { error: "not_found" } };
    await page.goto(`${base}/study`);
    await page.getByRole("link", { name: "CELE" }).click();
    await page.waitForURL(`${base}/study`);
    await until("the exam switch call", () => shell.reads("local/active-exam").length === 1);
    check(JSON.stringify(bodies(shell, "local/active-exam")) === '[{"exam":"exam-CE"}]', "local/active-exam body");
    await until("a fresh hub read", () => shell.reads("local/study").length >= 5);
    await page.getByRole("heading", { name: /What's our plan/ }).waitFor();
  });

  // ---------------------------------------------------------------- setup screens

  test("practice setup: chapters, topics, wrong-only limits, resume dialog", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/study"] = { status: 200, body: studyReply({ overview: { active: [] } }) };
    await page.goto(`${base}/study/practice`);
    await page.getByRole("heading", { name: "Choose a chapter." }).waitFor();
    check(await page.getByText("II TOTAL").isVisible(), "chapter count in roman numerals");
    await shot("practice-chapters");
    await page.getByRole("link", { name: /CHAPTER I\s*Taxation/ }).click();
    await page.getByRole("heading", { name: "Open a topic" }).waitFor();
    const pane = page.getByRole("complementary", { name: "Compose the drill" });
    check((await pane.locator("dd", { hasText: "Income tax" }).count()) === 1, "the first topic is selected");
    await checkHoverKeepsColours(page, pane.getByRole("button", { name: "15", exact: true }), "the pressed length chip");
    // Income tax has three wrong answers: wrong only limits the length chips.
    await pane.getByRole("button", { name: "Wrong only (3)" }).click();
    for (const n of ["5", "10", "15", "20", "30"]) check(await pane.getByRole("button", { name: n, exact: true }).isDisabled(), `chip ${n} disabled with 3 wrong`);
    check((await pane.getByRole("button", { name: "Custom" }).getAttribute("aria-pressed")) === "true", "custom takes over");
    check(await pane.getByRole("button", { name: "More questions" }).isDisabled(), "custom stops at the pool (3)");
    check((await pane.getByRole("group", { name: "questions", exact: true }).innerText()).includes("3"), "custom offers exactly 3");
    await shot("practice-topic");
    // The second topic has no wrong answers.
    await page.getByRole("link", { name: /Value-added tax/ }).click();
    await until("the second topic's pane", async () => (await pane.locator("dd", { hasText: "Value-added tax" }).count()) === 1);
    check(await pane.getByRole("button", { name: "Wrong only (0)" }).isDisabled(), "no wrong answers: wrong only disabled");

    let starts = 0;
    shell.routes["/api/vexa/quiz/start"] = (body) => (++starts === 1 ? { status: 200, body: { activeId: "running-1" } } : { status: 200, body: { id: "fresh-1" } });
    shell.routes["local/quiz"] = { status: 200, body: quizView({ id: "fresh-1" }) };
    await pane.getByText("At the end").click();
    await pane.getByRole("button", { name: "Begin drill" }).click();
    const dialog = page.getByRole("alertdialog", { name: "You have one in progress" });
    await dialog.waitFor();
    check(await page.evaluate(() => document.activeElement?.textContent === "Resume"), "Resume has the focus");
    await dialog.getByRole("button", { name: "Start over" }).click();
    await page.waitForURL(`${base}/quiz/fresh-1`);
    const sent = bodies(shell, "/api/vexa/quiz/start");
    const want = { mode: "practice", examId: EXAM.id, topicId: "s1-t1", pool: "all", length: 15, reveal: "end" };
    check(JSON.stringify(sent) === JSON.stringify([want, { ...want, replace: true }]), `start bodies ${JSON.stringify(sent)}`);
  });

  test("random and mock setup: topic picker, caps, start bodies, refusals", { shell: true }, async ({ page, base, shell, shot }) => {
    const reply = studyReply({ settings: { defaultRandomReveal: true } });
    reply.overview.subjects[1].topics = reply.overview.subjects[1].topics.map((t, i) => ({ ...t, questions: [3, 2, 2][i] }));
    reply.overview.subjects[1].questions = 7;
    shell.routes["local/study"] = (body) => ({
      status: 200,
      body: body.random ? { ...reply, overview: { ...reply.overview, random: { subjects: [{ subjectId: "s1", total: 80, pass: 1, done: 9, drawn: 9, accuracy: 0 }], drawn: 9, rollingPercent: 44, rollingSample: 9, rollingWindow: 60, cadence7d: [false, false, false, false, false, true, true] } } } : reply,
    });
    shell.routes["/api/vexa/quiz/start"] = { status: 409, body: { error: "empty_pool" } };
    await page.goto(`${base}/study/mock?subject=s2`);
    await page.getByRole("heading", { name: "Sit a mock" }).waitFor();
    const pane = page.getByRole("complementary", { name: "Set the exam" });
    // A pool of 7: the length runs from 5 to 7 in steps of 5, clamped.
    check((await pane.getByRole("group", { name: "questions", exact: true }).innerText()).replace(/\s/g, "").includes("7"), "the length starts at the cap");
    check(await pane.getByRole("button", { name: "More questions" }).isDisabled(), "no more than the pool");
    await pane.getByRole("button", { name: "Fewer questions" }).click();
    check(await pane.getByRole("button", { name: "Fewer questions" }).isDisabled(), "no fewer than five");
    for (let i = 0; i < 80; i++) {
      if (await pane.getByRole("button", { name: "More minutes" }).isDisabled()) break;
      await pane.getByRole("button", { name: "More minutes" }).click();
    }
    check((await pane.getByRole("group", { name: "minutes", exact: true }).innerText()).includes("360 min"), "duration stops at 360");
    await pane.getByRole("button", { name: /All 3 topics/ }).click();
    await pane.getByRole("button", { name: "Clear" }).click();
    check(await pane.getByRole("button", { name: "Begin exam" }).isDisabled(), "no topic: no start");
    await pane.getByRole("checkbox", { name: /Sampling/ }).check();
    check((await pane.getByRole("button", { name: /1 of 3 topics/ }).count()) === 1, "the picker summary");
    await shot("mock-setup");
    await a11yScan(page, "mock setup");
    await pane.getByRole("button", { name: "Select all" }).click();
    await pane.getByRole("button", { name: "Begin exam" }).click();
    await toast(page, "No questions match that choice yet.");
    const sent = bodies(shell, "/api/vexa/quiz/start")[0];
    check(JSON.stringify(sent) === JSON.stringify({ mode: "mock", examId: EXAM.id, subjectId: "s2", topicIds: [], length: 5, durationMin: 360 }), `mock body ${JSON.stringify(sent)}`);
    // With a mock of this subject in progress the sections are locked and dimmed, and still read:
    // their legends and values are how the learner sees the terms.
    reply.overview.active = [{ id: "mock-9", mode: "mock", subjectId: "s2", topicId: null, answered: 4, total: 50 }];
    await page.goto(`${base}/study/mock?subject=s2`);
    await pane.getByText("You have one in progress (4/50).", { exact: false }).waitFor();
    check(await pane.getByRole("button", { name: "More minutes" }).isDisabled(), "the locked terms");
    // (axe's contrast rule reads the text as painted, faded by its ancestors' opacity too.)
    await a11yScan(page, "mock setup in progress");
    reply.overview.active = [];

    await page.goto(`${base}/study/random`);
    await page.getByRole("heading", { name: "Pick the spread" }).waitFor();
    check(await page.getByText("44%").first().isVisible(), "recent score");
    check(await page.getByText("practiced 2 of 7 days").isVisible(), "cadence");
    check((await page.locator(".pill.bad", { hasText: "0%" }).count()) === 1, "an accuracy of 0 after draws is a bad pill, not unstarted");
    const rpane = page.getByRole("complementary", { name: "Compose the spread" });
    check((await rpane.getByRole("radio", { name: /At the end/ }).isChecked()), "the stored default reveal");
    shell.routes["/api/vexa/quiz/start"] = { status: 404, body: { error: "not_found" } };
    await rpane.getByRole("button", { name: "Begin spread" }).click();
    await toast(page, "That exam or topic isn't available to you.");
    // A bad toast is read in both themes.
    const toastColours = await textColours(page.locator(".toast.bad"), ["dark", "light"]);
    check(Object.values(toastColours).every((c) => c.ratio >= 4.5), `the bad toast ${JSON.stringify(toastColours)}`);
    const rbody = bodies(shell, "/api/vexa/quiz/start")[1];
    check(JSON.stringify(rbody) === JSON.stringify({ mode: "random", examId: EXAM.id, subjectId: "s1", topicIds: [], length: 20, reveal: "end" }), `random body ${JSON.stringify(rbody)}`);
    await shot("random-setup");
  });

  // ---------------------------------------------------------------- quiz session

  test("quiz: each-reveal drill answered by keyboard alone, then results", { shell: true }, async ({ page, base, shell, shot }) => {
    const view = quizView();
    const server = quizServer(shell, view);
    await page.goto(`${base}/quiz/${view.id}`);
    const group = page.getByRole("radiogroup", { name: "Answer options" });
    await group.waitFor();
    const submit = page.getByRole("button", { name: "Submit answer" });
    check(await submit.isDisabled(), "nothing picked: no submit");
    await page.keyboard.press("5");
    check((await page.locator("[aria-checked=true]").count()) === 0, "5 on a four-option question picks nothing");
    await page.keyboard.press("1");
    check((await group.getByRole("radio", { name: /Option A/ }).getAttribute("aria-checked")) === "true", "1 picks option A");
    await shot("quiz-each-picked");
    await a11yScan(page, "quiz runner");
    // A focused button takes Enter, clicked or not: Enter presses Flag again. On an answer option
    // (a radio button, whose key is Space) Enter submits.
    await page.getByRole("button", { name: "Flag", exact: true }).click();
    await page.getByRole("button", { name: "Flagged" }).waitFor();
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Flag", exact: true }).waitFor();
    check(await page.getByText("PICK ONE").isVisible(), "Enter on Flag pressed Flag, not the answer");
    await group.getByRole("radio", { name: /Option A/ }).click();
    await page.keyboard.press("Enter");
    await page.getByText("Correct.", { exact: true }).waitFor();
    check(await page.evaluate(() => document.activeElement?.textContent === "Next question"), "Next question has the focus");
    await shot("quiz-each-revealed");
    await page.keyboard.press("Enter");
    // Select 2: a third pick is ignored; submit only with exactly two.
    await page.getByText("SELECT 2").waitFor();
    await page.keyboard.press("1");
    check(await submit.isDisabled(), "one of two: no submit");
    await page.keyboard.press("2");
    await page.keyboard.press("3");
    check((await page.locator("[role=checkbox][aria-checked=true]").count()) === 2, "the third pick is ignored");
    check(await page.getByRole("checkbox", { name: /Option C/ }).isDisabled(), "options beyond the limit are disabled");
    // The same for Bookmark; then a submit with the mouse leaves Enter to "Next question".
    await page.getByRole("button", { name: "Bookmark", exact: true }).click();
    await page.getByRole("button", { name: "Bookmarked", exact: true }).waitFor();
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Bookmark", exact: true }).waitFor();
    check(server.calls.bookmark.length === 2, "Enter on Bookmark pressed it again");
    await submit.click();
    await page.getByText("2 of 2 points · 1 point per correct choice").waitFor();
    await page.keyboard.press("Enter");
    await page.getByText("SELECT ALL THAT APPLY").waitFor();
    await page.keyboard.press("1");
    await page.keyboard.press("Enter");
    await page.getByText("Partly right.", { exact: true }).waitFor();
    check(await page.getByText("1 of 2 points · +/- scoring").isVisible(), "sata score line");
    check((await page.getByRole("checkbox", { name: /Option D.*missed answer/ }).count()) === 1, "the unpicked key is marked missed");
    await shot("quiz-each-partial");
    // Arrows move between questions.
    await page.keyboard.press("ArrowLeft");
    await page.getByText("SELECT 2").waitFor();
    await page.keyboard.press("ArrowRight");
    await page.getByText("SELECT ALL THAT APPLY").waitFor();
    await page.keyboard.press("ArrowRight");
    await page.getByText("PICK ONE").waitFor();
    await page.keyboard.press("2");
    await page.keyboard.press("Enter");
    await page.getByText("Not quite.", { exact: true }).waitFor();
    check(await page.evaluate(() => document.activeElement?.textContent === "Finish · See verdict"), "the last verdict focuses Finish");
    // Nothing blank: the last item's Enter on Finish finishes at once.
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: /Almost\. not yet\./ }).waitFor();
    check(await page.getByText("Threshold 70% · you scored 67%.").isVisible(), "the verdict line");
    check(typeof server.calls.finish[0]?.tz === "string" && server.calls.finish[0].id === view.id, `finish body ${JSON.stringify(server.calls.finish)}`);
    const submits = server.calls.answer.filter((b) => b.submit).map((b) => [b.index, b.picks.map((p) => p.slice(-2))]);
    check(JSON.stringify(submits) === JSON.stringify([[0, ["o0"]], [1, ["o0", "o1"]], [2, ["o0"]], [3, ["o1"]]]), `submits ${JSON.stringify(submits)}`);
    const moves = server.calls.answer.filter((b) => "current" in b).map((b) => b.current);
    check(JSON.stringify(moves) === "[1,2,1,2,3]", `navigation saves ${JSON.stringify(moves)}`);
    await shot("quiz-results");
  });

  test("quiz: end-reveal with a flagged and bookmarked item, a report, a blank submit", { shell: true }, async ({ page, base, shell, shot }) => {
    const view = quizView({ reveal: "end", count: 5 });
    const server = quizServer(shell, view);
    await page.goto(`${base}/quiz/${view.id}`);
    await page.getByRole("radiogroup", { name: "Answer options" }).waitFor();
    await page.getByRole("radio", { name: /Option B/ }).click();
    await until("the pick saved at once", () => server.calls.answer.some((b) => b.index === 0 && JSON.stringify(b.picks) === JSON.stringify([`q0-o1`])));
    check((await page.getByText("Correct.").count()) === 0, "no verdict before the end");
    await page.keyboard.press("Enter");
    await settle(200);
    check(!server.calls.answer.some((b) => b.submit), "Enter submits nothing in an end-reveal quiz");
    await page.getByRole("button", { name: "Clear my answer" }).click();
    await until("the cleared picks saved", () => server.calls.answer.some((b) => b.index === 0 && Array.isArray(b.picks) && b.picks.length === 0));
    // Right moves to the next question, also from an option (the options keep Up and Down).
    await page.getByRole("radio", { name: /Option A/ }).focus();
    await page.keyboard.press("3");
    await page.keyboard.press("ArrowRight");
    await page.getByText("02").first().waitFor();
    // Flag and bookmark question 2.
    await page.getByRole("button", { name: "Flag", exact: true }).click();
    await page.getByRole("button", { name: "Flagged", exact: true }).waitFor();
    await until("the flag saved", () => server.calls.answer.some((b) => b.index === 1 && b.flagged === true));
    check(await page.getByText("1 flagged").first().isVisible(), "the header counts flags");
    check((await page.getByRole("button", { name: "Question 2, blank, flagged" }).count()) === 1, "the rail marks the flag");
    await page.getByRole("button", { name: "Bookmark", exact: true }).click();
    await toast(page, "Bookmarked.");
    check((await page.getByRole("button", { name: "Bookmarked", exact: true }).getAttribute("aria-pressed")) === "true", "bookmarked");
    check(JSON.stringify(server.calls.bookmark) === JSON.stringify([{ questionId: "q1", on: true }]), "bookmark body");
    shell.routes["/api/vexa/bookmark"] = failed;
    await page.getByRole("button", { name: "Bookmarked", exact: true }).click();
    await toast(page, "Couldn't save that. Please try again.");
    await page.getByRole("button", { name: "Bookmarked", exact: true }).waitFor();
    await shot("quiz-end-flag-bookmark");
    // Reports: refused today (no report route in this build), then queued.
    await page.getByRole("button", { name: "Report", exact: true }).click();
    const report = page.getByRole("dialog", { name: "Report this question" });
    await report.getByRole("radio", { name: /Typo or formatting error/ }).check();
    await checkThemed(page, report.getByRole("radio", { name: /Typo or formatting error/ }), { appearance: "none", "background-color": "--accent", "border-top-color": "--accent" }, "the chosen reason");
    // Details pasted past their 1,000 characters are cut, and the dialog says so.
    const details = report.getByRole("textbox", { name: "Details" });
    await pasteInto(page, details, `${"Option B reads wrong. ".repeat(40)}\n${"x".repeat(200)}`);
    await report.getByRole("status").filter({ hasText: "Cut to 1,000 characters: the rest of the pasted text didn't fit." }).waitFor();
    check((await report.getByText("1,000 / 1,000", { exact: true }).count()) === 1 && (await details.inputValue()).length === 1000, "the count at the limit");
    await details.press("Backspace");
    await until("the notice gone once the text is shorter", async () => (await report.getByRole("status").innerText()) === "");
    await details.fill("The key says B.");
    await report.getByRole("button", { name: "Submit report" }).click();
    await toast(page, "That isn't available in the desktop app yet.");
    shell.routes["/api/vexa/report"] = { status: 200, body: { ok: true, queued: true } };
    await report.getByRole("button", { name: "Submit report" }).click();
    await toast(page, "Report saved. It's sent when you're back online.");
    check(await page.getByRole("button", { name: "Reported", exact: true }).isDisabled(), "reported once per visit");
    const sent = bodies(shell, "/api/vexa/report")[1];
    check(sent.questionId === "q1" && sent.reason === "typo_or_formatting" && sent.comment === "The key says B." && sent.examId === EXAM.id && sent.contentVersion === 3 && !("wasCorrect" in sent), `report body ${JSON.stringify(sent)}`);
    // Jump to the last question from the rail, then submit with blanks.
    await page.getByRole("button", { name: "Question 5, blank" }).click();
    await page.getByRole("button", { name: "Review & submit" }).click();
    const finish = page.getByRole("alertdialog", { name: "Submit with 4 blank?" });
    await finish.waitFor();
    check(await finish.getByText("You have 4 questions still blank. They will be marked wrong.").isVisible(), "the blank warning");
    await shot("quiz-end-submit");
    await finish.getByRole("button", { name: "Submit" }).click();
    await page.getByRole("heading", { name: /Almost/ }).waitFor();
    check(await page.getByRole("button", { name: "Wrong 5" }).isVisible(), "wrong counts the wrong pick and the blanks");
    check(await page.getByText("1 question flagged: 2.").isVisible(), "flags listed in the results");
  });

  test("quiz: a timed mock runs out on a fake clock and submits as it stands", { shell: true }, async ({ page, base, shell, shot }) => {
    await page.clock.install({ time: new Date("2026-05-01T08:00:00Z") });
    const view = quizView({ mode: "mock", reveal: "end", timerSeconds: 3600, remainingMs: 300_000, topic: null, count: 3 });
    const server = quizServer(shell, view);
    await page.goto(`${base}/quiz/${view.id}`);
    const timer = page.getByRole("timer");
    await timer.waitFor();
    // Time stands still from here (a few seconds on, so never in the past however busy the
    // machine); the countdown is then moved on to its last minute.
    await pauseClockSoon(page, 5_000);
    check(/^[0-4] minutes left$/.test(await timer.getAttribute("aria-label")), "the timer is named");
    await page.getByRole("radio", { name: /Option A/ }).click();
    const [mm, ss] = (await timer.innerText()).trim().split(":").map(Number);
    await page.clock.fastForward(Math.max(0, mm * 60 + ss - 59) * 1000);
    await until("the urgent countdown", async () => /00:5\d/.test(await timer.innerText()));
    check((await timer.getAttribute("class")).includes("urgent"), "urgent in the last minute");
    await shot("quiz-mock-urgent");
    await page.clock.fastForward(60_000);
    const up = page.getByRole("dialog", { name: "Time's up" });
    await up.waitFor();
    await page.keyboard.press("Escape");
    check(await up.isVisible(), "the time-up dialog has no close");
    await shot("quiz-mock-time-up");
    await up.getByRole("button", { name: "See verdict" }).click();
    await page.getByRole("region", { name: "Verdict" }).waitFor();
    check(server.calls.finish.length === 1, "finished once");
    check(await page.getByText("1 of 3").isVisible(), "answered as it stood");
    check(await page.getByRole("button", { name: "Missed 2" }).isVisible(), "mocks count missed");
    check(/ \/ 60m$/.test(await page.locator("dd", { hasText: "60m" }).innerText()), "time against the timer");
  });

  test("quiz: time_up and moved answered by the native side", { shell: true }, async ({ page, base, shell, shot }) => {
    const view = quizView({ mode: "mock", reveal: "end", timerSeconds: 3600, remainingMs: 3_000_000, topic: null });
    quizServer(shell, view);
    shell.routes["/api/vexa/quiz/answer"] = { status: 409, body: { error: "time_up" } };
    await page.goto(`${base}/quiz/${view.id}`);
    await page.getByRole("radio", { name: /Option A/ }).click();
    await page.getByRole("dialog", { name: "Time's up" }).waitFor();
    check(Number((await page.getByRole("timer").innerText()).split(":")[0]) >= 40, "long before the local countdown ends");

    shell.routes["/api/vexa/quiz/answer"] = { status: 409, body: { error: "moved" } };
    await page.goto(`${base}/quiz/${view.id}`);
    await page.getByRole("radio", { name: /Option B/ }).click();
    const moved = page.getByRole("dialog", { name: "Continued on another device" });
    await moved.waitFor();
    check(await page.getByRole("radio", { name: /Option C/ }).isDisabled(), "no input once moved");
    await shot("quiz-moved");
    await moved.getByRole("button", { name: "Back to Study" }).click();
    await page.waitForURL(`${base}/study/mock?subject=s1`);
  });

  test("quiz screen states: skeleton, not found, moved read, error", { shell: true }, async ({ page, base, shell, shot }) => {
    const held = gate();
    const view = quizView({ moved: true });
    shell.routes["local/quiz"] = async (body) => {
      if (body.id === "gone") return { status: 404, body: { error: "not_found" } };
      if (body.id === "moved-away") return { status: 409, body: { error: "moved" } };
      if (body.id === "broken") return { status: 503, body: { error: "offline" } };
      await held.wait;
      return { status: 200, body: view };
    };
    await page.goto(`${base}/quiz/${view.id}`);
    await page.locator(".skel-page").first().waitFor();
    await shot("quiz-skeleton");
    held.open();
    // An active view marked moved opens straight onto the moved dialog.
    await page.getByRole("dialog", { name: "Continued on another device" }).waitFor();
    await page.goto(`${base}/quiz/moved-away`);
    await page.getByRole("dialog", { name: "Continued on another device" }).waitFor();
    await page.goto(`${base}/quiz/gone`);
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
    await page.goto(`${base}/quiz/not%20an%20id`);
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
    check(!bodies(shell, "local/quiz").some((b) => b.id === "not an id"), "a bad id is never read");
    await page.goto(`${base}/quiz/broken`);
    await page.getByRole("button", { name: "Try again" }).waitFor();
  });

  test("results: map jumps, filters, hidden key, guided link", { shell: true }, async ({ page, base, shell, shot }) => {
    const items = [0, 1, 2, 3].map((i) => quizItem(i, { type: "single" }));
    const done = finishedView(
      quizView({
        items: [reveal(items[0], ["q0-o0"]), reveal(items[1], ["q1-o2"]), { ...items[2], picks: null }, reveal(items[3], ["q3-o0"])],
        flagged: [1, 3],
      }),
    );
    // A blank item of a quiz that ended early keeps its key hidden.
    done.items[2] = { ...items[2], picks: null, revealed: false };
    shell.routes["local/quiz"] = { status: 200, body: done };
    await page.goto(`${base}/quiz/${done.id}`);
    await page.getByRole("heading", { name: "Review question by question" }).waitFor();
    check(await page.getByRole("img", { name: /^Onward, \d+%$/ }).isVisible(), "the seal is named");
    check(await page.getByText("2 questions flagged: 2, 4.").isVisible(), "flags listed");
    await page.getByRole("button", { name: /^Right \d/ }).click();
    check((await page.locator("ol li").count()) === 2, "two right rows");
    await page.getByRole("button", { name: "Question 2, wrong" }).click();
    check((await page.getByRole("button", { name: "All 4" }).getAttribute("aria-pressed")) === "true", "a map click shows all");
    await page.getByText("Your answer: C").waitFor();
    await page.getByRole("button", { name: /^3 Question 3/ }).click();
    await page.getByText("Left blank in a quiz ended early — its answer stays hidden. Answer it in a drill to see the key.").waitFor();
    check((await page.getByText("WHY").count()) === 0, "no explanation for a hidden key");
    await shot("results-review");
    await a11yScan(page, "results review");
    // The rows' numbers are one figure each, too short for the scanner: read them in both themes
    // (right is green on its soft fill, wrong red on its own, blank the muted ink).
    const rowNumbers = page.locator("ol > li > button > span:first-child");
    check((await rowNumbers.count()) === 4, "four row numbers");
    for (let i = 0; i < 4; i += 1) {
      const seen = await textColours(rowNumbers.nth(i), ["dark", "light"]);
      check(Object.values(seen).every((c) => c.ratio >= 4.5), `row number ${i + 1}: ${JSON.stringify(seen)}`);
    }

    const guided = { ...done, id: "gq-1", guided: { conversationId: "c 1", toolCallId: "call/7", phase: "post" } };
    shell.routes["local/quiz"] = { status: 200, body: guided };
    await page.goto(`${base}/quiz/gq-1`);
    const back = page.getByRole("link", { name: "Back to the tutor" }).last();
    await back.waitFor();
    check((await back.getAttribute("href")) === "/tutor/c%201?quiz=gq-1&call=call%2F7", `tutor link ${await back.getAttribute("href")}`);
    check((await page.getByText("GUIDED PATH · POST-QUIZ").count()) === 1, "guided kicker");

    const allRight = finishedView(quizView({ mode: "mock", topic: null, items: items.map((it) => reveal(it, [`${it.id}-o0`])) }));
    shell.routes["local/quiz"] = { status: 200, body: { ...allRight, id: "mock-1" } };
    await page.goto(`${base}/quiz/mock-1`);
    await page.getByRole("button", { name: "Missed 0" }).waitFor();
    check(await page.getByRole("button", { name: "Right 4" }).isVisible(), "all right");
    check(await page.getByRole("heading", { name: "You passed." }).isVisible(), "passed");
    check(await page.getByRole("link", { name: "Sit another mock" }).isVisible(), "mock action");
  });

  // ---------------------------------------------------------------- settings and setup

  test("settings: name, theme, text size once per pause, reset needs a fresh sign-in, delete", { shell: true }, async ({ page, base, shell, shot }) => {
    let settings = { theme: "dark", textScale: 1, displayNameOverride: "Ana" };
    shell.routes["local/settings"] = () => ({ status: 200, body: { settings } });
    shell.routes["/api/vexa/settings"] = (body) => {
      if (body.reset_progress) return { status: 403, body: { error: "reauth_required" } };
      settings = { ...settings, ...body.fields };
      return { status: 200, body: { ok: true } };
    };
    shell.commands.account_reauth = false;
    await page.clock.install();
    await page.goto(`${base}/settings`);
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    const name = page.getByRole("textbox", { name: "Display name" });
    check((await name.inputValue()) === "Ana", "the stored name");
    check(await page.getByRole("button", { name: "Save" }).isDisabled(), "nothing changed");
    await name.fill("  Ana Reyes ");
    await page.getByRole("button", { name: "Save" }).click();
    await toast(page, "Name saved.");
    check(JSON.stringify(bodies(shell, "/api/vexa/settings")[0]) === '{"fields":{"displayNameOverride":"Ana Reyes"}}', "trimmed name saved");
    await shot("settings-account");

    await page.getByRole("link", { name: "Appearance" }).click();
    await page.getByRole("radio", { name: "Light" }).click();
    await until("the light theme", () => page.locator(".app.theme-light").count());
    // The slider's save waits for a pause: time stands still while the keys are pressed.
    await pauseClockSoon(page, 5_000);
    const slider = page.getByRole("slider", { name: "Text size" });
    await slider.focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
    await page.clock.fastForward(499);
    check(bodies(shell, "/api/vexa/settings").length === 2, "no save while the slider moves");
    await page.clock.fastForward(2);
    await until("one text-size save", () => bodies(shell, "/api/vexa/settings").length === 3);
    check(JSON.stringify(bodies(shell, "/api/vexa/settings")[2]) === '{"fields":{"textScale":1.15}}', `text size ${JSON.stringify(bodies(shell, "/api/vexa/settings")[2])}`);
    await page.clock.fastForward(1000);
    check(bodies(shell, "/api/vexa/settings").length === 3, "one save per pause");
    await shot("settings-appearance-light");
    // A size chosen just before leaving the section is kept: the waiting save goes out as it closes.
    await page.keyboard.press("ArrowRight");
    await page.getByRole("link", { name: "Data" }).click();
    await until("the text size saved on leaving", () => bodies(shell, "/api/vexa/settings").length === 4, 5_000);
    check(JSON.stringify(bodies(shell, "/api/vexa/settings")[3]) === '{"fields":{"textScale":1.2}}', `text size on leaving ${JSON.stringify(bodies(shell, "/api/vexa/settings")[3])}`);
    await page.clock.resume();
    await page.getByRole("button", { name: "Reset progress" }).click();
    await page.getByRole("alertdialog", { name: "Reset all progress?" }).getByRole("button", { name: "Reset" }).click();
    const again = page.getByRole("dialog", { name: "Sign in again" });
    await again.waitFor();
    await again.getByRole("button", { name: "Sign in again" }).click();
    await until("account_reauth", () => shell.calls.some((c) => c.cmd === "account_reauth"));
    check(JSON.stringify(shell.calls.find((c) => c.cmd === "account_reauth").args) === '{"provider":"google"}', "fresh sign-in with the provider");

    await page.getByRole("link", { name: "Account" }).click();
    await page.getByRole("button", { name: "Delete account" }).click();
    const del = page.getByRole("alertdialog", { name: "Delete your account?" });
    const confirm = del.getByRole("button", { name: "Delete account" });
    await del.getByPlaceholder("confirm").fill("Confirm");
    check(await confirm.isDisabled(), "a capital C keeps it disabled");
    await del.getByPlaceholder("confirm").fill("  confirm ");
    check(await confirm.isEnabled(), "confirm with spaces enables it");
    await confirm.click();
    await toast(page, "That isn't available in the desktop app yet.");
    await shot("settings-delete");
  });

  test("settings and setup: loading and error states", { shell: true }, async ({ page, base, shell }) => {
    const held = gate();
    let fail = true;
    shell.routes["local/settings"] = async () => {
      await held.wait;
      return fail ? failed : { status: 200, body: { settings: {} } };
    };
    await page.goto(`${base}/setup`);
    await page.locator(".skel-page").first().waitFor();
    held.open();
    await page.getByRole("button", { name: "Try again" }).waitFor();
    fail = false;
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("heading", { name: /Set a daily reading/ }).waitFor();
  });

  test("setup wizard: steps, goal limits, the exam date typed and picked, saving, open home; skip sends no settings", { shell: true }, async ({ page, base, shell, shot }) => {
    let stored = { dailyGoal: 22 };
    shell.routes["local/settings"] = () => ({ status: 200, body: { settings: stored } });
    shell.routes["/api/vexa/settings"] = { status: 200, body: { ok: true } };
    shell.routes["local/setup-done"] = { status: 200, body: { ok: true } };
    await page.goto(`${base}/setup`);
    await page.getByRole("heading", { name: /Set a daily reading/ }).waitFor();
    // The header: the step, its title with the second part emphasised, two step marks.
    const header = async (n) => {
      check(await page.getByText(`STEP ${n} OF 2`, { exact: true }).isVisible(), `step ${n} of 2`);
      check((await page.getByRole("button", { name: "Back" }).count()) === n - 1, `Back only on the second step (step ${n})`);
      const marks = await page.locator("header [aria-hidden=true] span").evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
      const want = [await token(page, "--accent"), await token(page, n === 1 ? "--rule" : "--accent")];
      check(JSON.stringify(marks) === JSON.stringify(want), `the step marks on step ${n}: ${marks}`);
    };
    await header(1);
    check((await page.locator("h1").innerText()) === "Set a daily reading." && (await page.locator("h1 em").innerText()) === "daily reading.", "the goal step's title");
    const goal = page.getByRole("region", { name: "Daily goal" });
    check((await text(goal)).startsWith("20 questions per day A small number you'll keep. We'll keep the streak. 10 25 50 100 250 − 5 250 500 +"), `the goal step ${await text(goal)}`);
    // "−" and "+" move by five and stop at 5 and 500.
    const slider = page.getByRole("slider", { name: "Daily goal" });
    const fewer = page.getByRole("button", { name: "Five fewer" });
    const more = page.getByRole("button", { name: "Five more" });
    check((await slider.inputValue()) === "20", "22 starts at 20");
    for (const want of ["15", "10", "5"]) {
      await fewer.click();
      check((await slider.inputValue()) === want && (await text(goal)).startsWith(`${want} questions per day`), `five fewer: ${want}`);
    }
    check((await fewer.isDisabled()) && (await more.isEnabled()), "no fewer than 5");
    await slider.fill("500");
    check((await more.isDisabled()) && (await fewer.isEnabled()), "no more than 500");
    await fewer.click();
    check((await slider.inputValue()) === "495", "five fewer than 500");
    await goal.getByRole("button", { name: "25", exact: true }).click();
    check((await goal.getByRole("button", { name: "25", exact: true }).getAttribute("aria-pressed")) === "true" && (await slider.inputValue()) === "25", "a preset");
    // A pressed preset keeps its figure under the pointer.
    await checkHoverKeepsColours(page, goal.getByRole("button", { name: "25", exact: true }), "a pressed preset");
    await shot("setup-goal");
    await a11yScan(page, "setup wizard goal");

    await page.getByRole("button", { name: /Continue/ }).click();
    await page.getByRole("heading", { name: /Pick your exam date/ }).waitFor();
    await header(2);
    check((await page.locator("h1 em").innerText()) === "exam date.", "the date step's title");
    const step = page.getByRole("region", { name: "Exam date" });
    check(
      (await text(step)) === "No date yet pick a date below We'll show a countdown on your home screen. Pick a date “Set the day you sit the exam — we'll pace the reminders from there.”",
      `the date step without a date ${await text(step)}`,
    );
    // Back keeps the goal.
    await page.getByRole("button", { name: "Back" }).click();
    await header(1);
    check((await slider.inputValue()) === "25", "the goal kept");
    await page.getByRole("button", { name: /Continue/ }).click();
    await header(2);

    // Typed with the keyboard: the field takes year, month and day; a day outside today through
    // 31 December five years ahead, a day that does not exist, or no date at all, is refused once
    // the field is left.
    const field = page.getByRole("textbox", { name: "Exam date" });
    const problem = step.locator("[aria-live=polite]").last();
    const type = async (typed) => {
      await field.click();
      await page.keyboard.press("ControlOrMeta+a");
      await page.keyboard.press("Backspace");
      await page.keyboard.type(typed);
      await page.keyboard.press("Tab");
    };
    const now = new Date();
    const y = now.getFullYear();
    const plus = (days, months = 0, years = 0) => dayText(new Date(y + years, now.getMonth() + months, now.getDate() + days));
    const range = `Choose a day from ${shortDay(plus(0))} to Dec 31, ${y + 5}.`;
    for (const [typed, says] of [[plus(-1), range], [`${y + 6}-01-01`, range], [`${y + 1}-02-30`, `February ${y + 1} has no day 30.`], [`30/02/${y + 1}`, "Type the date as YYYY-MM-DD."]]) {
      await type(typed);
      check((await problem.innerText()) === says && (await field.getAttribute("aria-invalid")) === "true", `${typed}: ${await problem.innerText()}`);
      check(await step.getByText("No date yet").isVisible(), `${typed} is no date`);
    }
    // The first day of the range is today.
    await type(plus(0));
    await step.getByText("today", { exact: true }).waitFor();
    check(await step.getByText(longDay(plus(0)), { exact: true }).isVisible(), "today in words");
    await type(`${y + 5}-12-31`);
    check((await problem.innerText()) === "" && (await field.getAttribute("aria-invalid")) === null, "the last day of the range");
    await step.getByText(`December 31, ${y + 5}`, { exact: true }).waitFor();
    const target = plus(0, 0, 1);
    await type(target);
    await page.getByText(/^36[56] days away$/).waitFor();
    check(await step.getByText(longDay(target), { exact: true }).isVisible(), "the typed date in words");
    check(await step.getByText(`“You'll see this countdown on the home screen every day until ${shortDay(target)}.”`).isVisible(), "the note with a date");
    await shot("setup-date");

    // The calendar opens on the date, focused; the arrow keys move and Enter picks; Escape closes.
    const calendar = page.getByRole("dialog", { name: "Choose a date" });
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);
    await step.getByRole("button", { name: "Change date" }).click();
    await calendar.waitFor();
    check((await focused()) === fullDay(target), `the date focused ${await focused()}`);
    check((await calendar.locator("[aria-live]").innerText()) === monthTitle(target), "its month");
    check((await calendar.locator("td[aria-selected=true] button").getAttribute("data-day")) === target, "the date selected");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowDown");
    check((await focused()) === fullDay(plus(8, 0, 1)), "a day and a week on");
    await page.keyboard.press("Enter");
    await calendar.waitFor({ state: "detached" });
    check((await field.inputValue()) === plus(8, 0, 1) && (await step.getByText(longDay(plus(8, 0, 1)), { exact: true }).isVisible()), "Enter picked the day");
    check((await focused()) === "Change date", "back on the button");
    await page.keyboard.press("Enter");
    await calendar.waitFor();
    await page.keyboard.press("PageUp");
    const after = asDate(plus(8, 0, 1));
    const monthBack = dayText(new Date(after.getFullYear(), after.getMonth() - 1, Math.min(after.getDate(), new Date(after.getFullYear(), after.getMonth(), 0).getDate())));
    check((await focused()) === fullDay(monthBack), `Page Up: the same day a month back ${await focused()}`);
    const back = asDate(monthBack);
    const weekDay = (n) => dayText(new Date(back.getFullYear(), back.getMonth(), back.getDate() - back.getDay() + n));
    await page.keyboard.press("End");
    check((await focused()) === fullDay(weekDay(6)), "End: the week's Saturday");
    await page.keyboard.press("Home");
    check((await focused()) === fullDay(weekDay(0)), "Home: the week's Sunday");
    await page.keyboard.press("Escape");
    await calendar.waitFor({ state: "detached" });
    check((await field.inputValue()) === plus(8, 0, 1) && (await focused()) === "Change date", "Escape picks nothing");
    // Alt+Down opens it from the text box; Tab past it closes it.
    await field.focus();
    await page.keyboard.press("Alt+ArrowDown");
    await calendar.waitFor();
    check((await focused()) === fullDay(plus(8, 0, 1)), "opened from the text box on its date");
    await page.keyboard.press("Tab");
    await calendar.waitFor({ state: "detached" });
    check((await focused()) === "Skip for now" && (await field.inputValue()) === plus(8, 0, 1), "Tab leaves it closed, nothing picked");

    // With the mouse, from an empty field: today's month, nothing before today, then next month's 15th.
    await type("");
    check(await step.getByText("No date yet").isVisible(), "cleared");
    await step.getByRole("button", { name: "Pick a date" }).click();
    await calendar.waitFor();
    check((await focused()) === fullDay(plus(0)) && (await calendar.locator("[aria-current=date]").getAttribute("data-day")) === plus(0), "today, marked and focused");
    check(await calendar.getByRole("button", { name: "Previous month" }).isDisabled(), "no month before this one");
    if (now.getDate() > 1) check(await calendar.getByRole("button", { name: fullDay(plus(-1)) }).isDisabled(), "yesterday can't be picked");
    await calendar.getByRole("button", { name: "Next month" }).click();
    check((await calendar.locator("[aria-live]").innerText()) === monthTitle(dayText(new Date(y, now.getMonth() + 1, 1))), "next month");
    const picked = dayText(new Date(y, now.getMonth() + 1, 15));
    await calendar.getByRole("button", { name: fullDay(picked) }).click();
    await calendar.waitFor({ state: "detached" });
    const away = Math.round((new Date(`${picked}T00:00:00`) - new Date(y, now.getMonth(), now.getDate())) / 86_400_000);
    check((await field.inputValue()) === picked && (await step.getByText(`${away} days away`, { exact: true }).isVisible()), `the picked day, ${away} days away`);
    // The calendar ends with the range: Shift+Page Down moves a year at a time.
    await step.getByRole("button", { name: "Change date" }).click();
    await calendar.waitFor();
    for (let i = 0; i < 7; i++) await page.keyboard.press("Shift+PageDown");
    check((await focused()) === fullDay(`${y + 5}-12-31`) && (await calendar.getByRole("button", { name: "Next month" }).isDisabled()), "the last day of the range");
    await page.mouse.click(5, 5);
    await calendar.waitFor({ state: "detached" });
    check((await field.inputValue()) === picked, "a press outside closes it");

    // A failed save stays on the step; "Saving…" while it runs.
    const held = gate();
    shell.routes["/api/vexa/settings"] = async () => {
      await held.wait;
      return { status: 500, body: { error: "failed" } };
    };
    await page.getByRole("button", { name: "Open Home" }).click();
    await until("Saving…", () => page.getByRole("button", { name: "Saving…" }).isDisabled().catch(() => false));
    check(await page.getByRole("button", { name: "Skip for now" }).isDisabled(), "no skipping while saving");
    held.open();
    await toast(page, "Couldn't save that. Please try again.");
    check(page.url() === `${base}/setup` && (await page.getByRole("button", { name: "Open Home" }).isEnabled()), "still on the date step");
    await header(2);
    check(bodies(shell, "local/setup-done").length === 0, "not done after a failed save");
    shell.routes["/api/vexa/settings"] = { status: 200, body: { ok: true } };
    await page.getByRole("button", { name: "Open Home" }).click();
    await page.waitForURL(`${base}/`);
    const sent = { fields: { dailyGoal: 25, targetExamDate: picked } };
    check(JSON.stringify(bodies(shell, "/api/vexa/settings")) === JSON.stringify([sent, sent]), `one save ${JSON.stringify(bodies(shell, "/api/vexa/settings"))}`);
    check(bodies(shell, "local/setup-done").length === 1, "setup done");

    // Nothing changed: only "local/setup-done". The same date picked again is not sent.
    const storedDay = plus(40);
    stored = { dailyGoal: 20, targetExamDate: storedDay, theme: "light" };
    for (const change of [false, true]) {
      await page.goto(`${base}/setup`);
      await page.getByRole("heading", { name: /Set a daily reading/ }).waitFor();
      if (change) await more.click();
      await page.getByRole("button", { name: /Continue/ }).click();
      check(await step.getByText("40 days away", { exact: true }).isVisible() && (await field.inputValue()) === storedDay, "the stored date");
      if (change) {
        await step.getByRole("button", { name: "Change date" }).click();
        await calendar.waitFor();
        await shot("setup-calendar-light");
        await calendar.getByRole("button", { name: fullDay(storedDay) }).click();
        await calendar.waitFor({ state: "detached" });
      }
      await page.getByRole("button", { name: "Open Home" }).click();
      await page.waitForURL(`${base}/`);
    }
    const saves = bodies(shell, "/api/vexa/settings");
    check(saves.length === 3 && JSON.stringify(saves[2]) === JSON.stringify({ fields: { dailyGoal: 25 } }), `only the goal sent ${JSON.stringify(saves)}`);
    check(bodies(shell, "local/setup-done").length === 3, "both done");

    // A stored date outside the range the field offers (a day that has passed, or one another
    // device set more than five years ahead), left as it is: "Open Home" finishes, saving nothing.
    for (const [day, away] of [[plus(-3), "past"], [`${y + 6}-06-01`, null]]) {
      stored = { dailyGoal: 20, targetExamDate: day, theme: "light" };
      await page.goto(`${base}/setup`);
      await page.getByRole("button", { name: /Continue/ }).click();
      check((await field.inputValue()) === day && (!away || (await step.getByText(away, { exact: true }).isVisible())), `the stored ${day}`);
      await page.getByRole("button", { name: "Open Home" }).click();
      await page.waitForURL(`${base}/`);
    }
    check(bodies(shell, "/api/vexa/settings").length === 3 && bodies(shell, "local/setup-done").length === 5, "finished with nothing saved");

    await page.goto(`${base}/setup`);
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.waitForURL(`${base}/`);
    check(bodies(shell, "/api/vexa/settings").length === 3 && bodies(shell, "local/setup-done").length === 6, "skip sends only setup-done");
  });

  // ---------------------------------------------------------------- own practice test

  test("own practice test: not in this version yet; a quiz run and a mock setup", { shell: true }, async ({ page, base, shell, shot }) => {
    await page.goto(`${base}/test/t1`);
    await page.locator("[data-state=unavailable]").waitFor();
    await shot("own-test-unavailable");
    const version = "9f86d081884c7d659a2feaa0c55ad015";
    const detail = (testType, n) => ({
      test: { id: "t1", title: "Leases drill", subjectName: "Financial Accounting", testType },
      items: Array.from({ length: n }, (_, i) => ({ stem: `Stored question ${i + 1}`, type: "single", explanation: "", options: [{ text: "Right", is_correct: true }, { text: "Wrong" }] })),
      images: {},
      // The version as the native side gives it (32 hexadecimal digits): sent back exactly as given.
      version,
      labelStyle: "letter",
    });
    shell.routes["local/library/test"] = { status: 200, body: { detail: detail("quiz", 2), passingPercent: 50 } };
    shell.routes["/api/vexa/library/test-finish"] = { status: 200, body: { earned: 1, possible: 2, correct: 1, answered: 1, bestCorrect: 1 } };
    await page.goto(`${base}/test/t1`);
    await page.getByText("Stored question 1").waitFor();
    // The options are shuffled: the number key of "Right" picks it, as in the quiz.
    const rightAt = (await page.getByRole("radio").allInnerTexts()).findIndex((t) => t.includes("Right"));
    await page.keyboard.press(String(rightAt + 1));
    check((await page.getByRole("radio", { name: /Right/ }).getAttribute("aria-checked")) === "true", "a number key picks its option");
    await page.keyboard.press("9");
    check((await page.getByRole("radio", { name: /Right/ }).getAttribute("aria-checked")) === "true", "a number past the options picks nothing");
    await a11yScan(page, "own test");
    await page.getByRole("button", { name: "Check answer" }).click();
    await page.getByText("No explanation for this one.").waitFor();
    await page.getByRole("button", { name: "End the test now" }).click();
    await page.getByRole("alertdialog", { name: "Submit with 1 blank?" }).getByRole("button", { name: "Submit" }).click();
    await page.getByRole("heading", { name: "You passed." }).waitFor();
    const sent = bodies(shell, "/api/vexa/library/test-finish")[0];
    check(sent.id === "t1" && sent.version === version && sent.picks.length === 2 && sent.picks[1] === null, `finish body ${JSON.stringify(sent)}`);
    await shot("own-test-done");
    shell.routes["local/library/test"] = { status: 200, body: { detail: detail("mock_exam", 23) } };
    await page.goto(`${base}/test/t1`);
    await page.getByText("MOCK EXAM · 23 QUESTIONS").waitFor();
    check((await page.locator("output").innerText()) === "25 min", "23 questions propose 25 minutes");
    await page.getByRole("button", { name: "Begin exam" }).click();
    await page.getByRole("timer").waitFor();
    check((await page.locator("[class*=strip]").getAttribute("class")).includes("tight") === false, "23 ticks keep their gaps");
  });

  test("own practice test: a mock exam whose time runs out submits the picks as they stand", { shell: true }, async ({ page, base, shell, shot }) => {
    await page.clock.install({ time: new Date("2026-05-01T08:00:00Z") });
    const question = (n) => ({ stem: `Timed question ${n}`, type: "single", explanation: "", options: [{ text: `Right ${n}`, is_correct: true }, { text: `Wrong ${n}` }] });
    const detail = {
      test: { id: "t2", title: "Timed leases", subjectName: "Financial Accounting", testType: "mock_exam" },
      items: [question(1), question(2), question(3)], images: {}, version: "v7", labelStyle: "letter",
    };
    shell.routes["local/library/test"] = { status: 200, body: { detail, passingPercent: 50 } };
    shell.routes["/api/vexa/library/test-finish"] = { status: 200, body: { earned: 1, possible: 3, correct: 1, answered: 2, bestCorrect: 2 } };
    const finishes = () => bodies(shell, "/api/vexa/library/test-finish");
    await page.goto(`${base}/test/t2`);
    await page.getByText("MOCK EXAM · 3 QUESTIONS").waitFor();
    check((await page.locator("output").innerText()) === "5 min", "three questions propose 5 minutes");
    await page.getByRole("button", { name: "Begin exam" }).click();
    const timer = page.getByRole("timer");
    await timer.waitFor();
    // Time stands still from here; the first question right, the second wrong, the third blank.
    await pauseClockSoon(page, 5_000);
    await page.getByRole("radio", { name: /Right 1/ }).click();
    await page.getByRole("button", { name: "Next question" }).click();
    await page.getByRole("radio", { name: /Wrong 2/ }).click();
    await page.getByRole("button", { name: "Next question" }).click();
    await page.getByText("Timed question 3").waitFor();

    // Up to a second before the end the run goes on; then the clock runs out.
    const [mm, ss] = (await timer.innerText()).trim().split(":").map(Number);
    await page.clock.fastForward((mm * 60 + ss - 2) * 1000);
    await until("the last seconds", async () => /^00:0[12]$/.test((await timer.innerText()).trim()));
    check(finishes().length === 0 && (await page.getByRole("button", { name: "Leave this test" }).isVisible()), "still running");
    await page.clock.fastForward(3_000);
    await until("the finish sent by itself", async () => finishes().length > 0);
    const sent = finishes()[0];
    check(JSON.stringify(sent) === JSON.stringify({ id: "t2", version: "v7", picks: [[0], [1], null] }), `finish body ${JSON.stringify(sent)}`);
    const result = page.getByRole("region", { name: "Result" });
    await result.getByRole("heading", { name: "Almost. Not yet." }).waitFor();
    check(await result.getByText("1 of 3 points · 1 fully right · 2/3 answered · passing line 50%").isVisible(), "the result line");
    check((await timer.count()) === 0 && (await page.getByRole("link", { name: "Back to the Library" }).isVisible()), "the run is over");
    check(await page.getByText("Left blank.").isVisible(), "the blank question revealed");
    await shot("own-test-time-up");
    await page.clock.fastForward(5_000);
    await settle();
    check(finishes().length === 1, "finished once");
  });
}
