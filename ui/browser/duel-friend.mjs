// Browser tests of the duel screens' friend path: challenging a friend (the shared code, copying
// it, the status polls, cancelling), a friendly match from acceptance to its unranked result with
// the reveal labelled in the exam's label style, and joining by code with every join failure
// named, a friendly called off, one forfeited, and the ranked road after it on the page's clock:
// the search's broadcast and heartbeats, the keys, the stream's back-off and the cursor it
// resumes from, the count to a question's start, the pick limit, a question whose time runs out,
// a drawn result, a rematch whose stream is gone and a ranked forfeit's lost star. The fake shell
// answers the duel routes as a small referee; the match's events go through the duel_events
// channel, whose calls the test ends.

import { a11yScan, check, checkThemed, gate, pauseClockSoon, textColours, until } from "./helpers.mjs";

const RULES = {
  questionCount: 2, perQuestionMs: 20_000, basePoints: 100, speedPoints: 50, confirmMs: 15_000,
  countdownMs: 1_000, revealMs: 700, pointsMs: 700, broadcastGraceMs: 8_000,
};
const MATCH = "0b6c1f0e-5a1d-4c52-9d7e-3f2a1b0c9d8e";
const QUESTION = {
  type: "single", selectCount: 1, labelStyle: "number", subject: "Fundamentals of Nursing", stem: "Which is right?",
  stemImages: [], options: ["one", "two", "three", "four"].map((w, i) => ({ id: `o${i}`, text: `Choice ${w}`, images: [] })),
};
// A question of several answers: exactly two of the four options.
const PICK_TWO = { ...QUESTION, type: "select_n", selectCount: 2, stem: "Which two are right?" };
const iso = (ms) => new Date(ms).toISOString();

/** Records, on the page's clock, when each duel action was sent (`__duelActs`: [action, time])
 *  and when each duel stream's command call ended (`__duelEnds`). A stream's token names when
 *  it opened: "s<page time>-<counter>". */
async function watchDuel(page) {
  await page.addInitScript(() => {
    window.__duelActs = [];
    window.__duelEnds = [];
    const bridge = window.__VEXA_SHELL__;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (cmd, args) => {
      if (cmd === "app_call" && args.path === "/api/vexa/duel/action") window.__duelActs.push([args.body.action, Date.now()]);
      const answer = invoke(cmd, args);
      if (cmd === "duel_events") answer.then(() => window.__duelEnds.push(Date.now()), () => {});
      return answer;
    };
  });
}

/** Scans the page while its clock is paused: the scanner waits on the page's timers, so the
 *  clock steps on a millisecond at a time until the scan is through (a few milliseconds of a
 *  stage that lasts 700). */
async function scanPaused(page, where) {
  let outcome = null;
  const scan = a11yScan(page, where).then(() => (outcome = { ok: true }), (error) => (outcome = { error }));
  while (!outcome) {
    await page.clock.runFor(1);
    await new Promise((r) => setTimeout(r, 10));
  }
  await scan;
  if (outcome.error) throw outcome.error;
}

/** A verdict or an outcome, large coloured words that the scanner cannot judge under the reveal's
 *  veil or the confetti: drawn in its tone's colour and readable (4.5:1) in both themes. */
async function checkTone(page, loc, tone, what) {
  await checkThemed(page, loc, { color: `--${tone}` }, what);
  const seen = await textColours(loc, ["dark", "light"]);
  check(seen.dark.ratio >= 4.5 && seen.light.ratio >= 4.5, `${what} readable in both themes (${JSON.stringify(seen)})`);
}

/** The duel routes of one learner: `answers` decides the challenge replies; `match` moves on
 * as the test says (pairing, active, finished). */
function referee(shell) {
  const r = {
    answers: {
      admission: () => ({ admitted: true, sessionToken: "st-1", ahead: 0 }),
      create_challenge: () => ({ code: "K7Q2ZX" }),
      challenge_status: () => ({ status: "waiting" }),
      accept_challenge: () => ({ status: "not_found" }),
      enqueue: () => ({ status: "queued" }),
    },
    // While set, every match view fails as if the connection dropped.
    viewDown: false,
    match: { status: "pairing", index: -1, startsAt: null, deadline: null },
    // The question of each index (QUESTION when none is set).
    questions: {},
    serial: 0,
    sent: (action) => shell.reads("/api/vexa/duel/action").map((c) => c.args.body).filter((b) => !action || b.action === action),
    // The duel_events calls still open, oldest first: each ends when the test answers it.
    streams: [],
    opened: () => shell.calls.filter((c) => c.cmd === "duel_events").map((c) => ({
      at: Number(/^s(\d+)-/.exec(c.args.body.token)?.[1]), since: c.args.body.since,
    })),
    /** Ends the newest stream: "done" with `cursor` when given, then the command's answer. */
    async end(answer, cursor) {
      const ids = shell.channelIds("duel_events");
      const id = ids[ids.length - 1];
      if (cursor !== undefined) {
        r.counts[id] = r.counts[id] ?? 0;
        await shell.channel(id, { index: r.counts[id]++, message: { event: "done", data: { cursor } } });
      }
      r.streams.pop()(answer);
      r.streams.length = 0;
    },
    // Sends stream events on the newest duel_events channel, in order.
    async emit(type, data) {
      const ids = shell.channelIds("duel_events");
      const id = ids[ids.length - 1];
      r.counts[id] = r.counts[id] ?? 0;
      r.serial += 1;
      const at = String(r.serial).padStart(6, "0");
      await shell.channel(id, { index: r.counts[id]++, message: { event: "event", data: { id: `e${r.serial}`, at, now: Date.now(), type, ...data } } });
    },
    counts: {},
  };
  shell.routes["local/duel"] = {
    status: 200,
    body: { exam: { id: "exam-1", shortName: "NLE" }, data: { enabled: true, rules: RULES, rank: { tier: 1, stars: 2, rank: null, seasonOrdinal: 3 } } },
  };
  shell.routes["/api/vexa/duel/action"] = (body) => {
    const ok = (b) => ({ status: 200, body: b });
    switch (body.action) {
      case "admission":
        return Promise.resolve(r.answers.admission()).then(ok);
      case "enqueue":
        return ok(r.answers.enqueue());
      case "create_challenge":
      case "challenge_status":
      case "accept_challenge": {
        const a = r.answers[body.action](body);
        return a.error ? { status: a.status, body: { error: a.error } } : ok(a);
      }
      case "view": {
        if (r.viewDown) return { status: 503, body: { error: "offline" } };
        const m = r.match;
        return ok({
          serverNow: Date.now(), opponent: { name: m.opponent ?? "Bea", tier: 2, stars: 1 }, status: m.status, ranked: m.ranked ?? false,
          total: 2, confirmDeadline: iso(Date.now() + (m.confirmIn ?? 15_000)), myConfirmed: false, oppConfirmed: false, index: m.index,
          startsAt: m.startsAt, deadline: m.deadline, answered: false, myPoints: m.myPoints ?? 0, oppPoints: m.oppPoints ?? 0,
          outcome: m.outcome ?? null, reason: m.reason ?? null, iLeft: m.iLeft ?? false, rank: m.rank ?? null,
        });
      }
      case "forfeit":
        Object.assign(r.match, { status: "finished", outcome: "opponent", reason: "forfeit", iLeft: true });
        return ok({ ok: true });
      default:
        return ok({ ok: true });
    }
  };
  shell.routes["/api/vexa/duel/question"] = (body) => ({ status: 200, body: r.questions[body.index] ?? QUESTION });
  shell.commands.duel_events = () => new Promise((resolve) => r.streams.push(resolve));
  shell.commands.duel_cancel = null;
  return r;
}

export function registerDuelFriend(test) {
  test("duel friend: share, copy and cancel; a friend joins and the friendly plays to its unranked result", { shell: true }, async ({ page, base, shell, shot }) => {
    const r = referee(shell);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
    // The page's timers run freely until the reveal, whose stages the test then steps through.
    await page.clock.install();
    await page.goto(`${base}/study/duel`);
    await page.getByText("Ranked matches win or lose a star. Friend duels don't count toward your rank.").waitFor();
    await page.getByRole("button", { name: "Challenge a Friend" }).click();

    await page.getByRole("heading", { name: "Send this code to a friend" }).waitFor();
    check(await page.getByText("CHALLENGE READY", { exact: true }).isVisible(), "the share kicker");
    check((await page.getByTestId("challenge-code").innerText()) === "K7Q2ZX", "the code");
    check(await page.getByText("Challenge code K 7 Q 2 Z X", { exact: true }).count() === 1, "the code spelled out for a screen reader");
    check(await page.getByText(/^Waiting for your friend to join/).isVisible(), "the waiting line");
    check(JSON.stringify(r.sent().slice(0, 2)) === JSON.stringify([{ action: "admission" }, { action: "create_challenge", exam: "exam-1" }]), "admitted, then the challenge");
    await page.getByRole("button", { name: "Copy code" }).click();
    await page.getByRole("button", { name: "\u2713 Copied!" }).waitFor();
    check((await page.evaluate(() => navigator.clipboard.readText())) === "K7Q2ZX", "the code is on the clipboard");
    await shot("duel-friend-share");
    await page.getByRole("button", { name: "Copy code" }).waitFor();
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error("denied"));
    });
    await page.getByRole("button", { name: "Copy code" }).click();
    await page.locator(".toast.bad", { hasText: "Couldn't copy the code." }).waitFor();
    check(await page.getByRole("button", { name: "Copy code" }).isVisible(), "no Copied! when the copy failed");
    await until("a status poll with the code", () => r.sent("challenge_status").length > 0);
    check(r.sent("challenge_status").every((b) => b.code === "K7Q2ZX"), "polls name the code");

    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByText("CHOOSE YOUR MATCH").waitFor();
    check(JSON.stringify(r.sent("release")) === JSON.stringify([{ action: "release", session_token: "st-1" }]), "cancelling releases the duel session");

    // An exam without duel questions, then a challenge that runs out of time.
    r.answers.create_challenge = () => ({ error: "no_questions", status: 409 });
    await page.getByRole("button", { name: "Challenge a Friend" }).click();
    await page.getByRole("alert").getByText("No questions are ready for duels in this exam yet.").waitFor();
    await page.getByRole("button", { name: "Back" }).click();
    r.answers.create_challenge = () => ({ code: "K7Q2ZX" });
    r.answers.challenge_status = () => ({ status: "expired" });
    await page.getByRole("button", { name: "Challenge a Friend" }).click();
    await page.getByRole("alert").getByText("The challenge expired.").waitFor();
    await page.getByRole("button", { name: "Back" }).click();

    // Again; this time the friend joins.
    r.answers.challenge_status = () => ({ status: "accepted", matchId: MATCH, opponentName: "Bea" });
    await page.getByRole("button", { name: "Challenge a Friend" }).click();
    const stage = page.getByRole("region", { name: "Duel" });
    await stage.getByText("FRIENDLY MATCH", { exact: true }).waitFor();
    check(await stage.getByText("Bea", { exact: true }).isVisible(), "the friend's banner");
    check(await stage.getByText("TO ACCEPT").isVisible() && await stage.getByRole("button", { name: "Decline" }).isVisible(), "the accept stage");
    const banners = await stage.innerText();
    check(/Y\s+You[\s\S]*NOT READY[\s\S]*VS[\s\S]*B\s+Bea[\s\S]*NOT READY/.test(banners), `the two banners (${banners})`);
    // The confirm window counts down from 15 s (how far depends on the machine's pace).
    const clock = await stage.getByRole("timer").getAttribute("aria-label");
    const left = Number(/^(\d+) seconds to accept$/.exec(clock)?.[1]);
    check(left > 3 && left <= 16, `the accept clock (${clock})`);
    check(await stage.locator("[role=timer][class*=urgent]").count() === 0, "a calm ring with time to spare");
    await shot("duel-friend-accept");
    await a11yScan(page, "duel, the match found");
    await stage.getByRole("button", { name: "Accept" }).click();
    await stage.getByText("Waiting for Bea to lock in\u2026").waitFor();
    check(await stage.getByText("\u2713 READY").count() === 1, "the learner is ready");
    check(r.sent("confirm")[0].accept === true && r.sent("confirm")[0].match_id === MATCH, "accepted the friend's match");
    await r.emit("confirm", { opponent: true });
    await stage.getByText("\u2713 Both locked in \u2014 starting duel").waitFor();
    const now = Date.now();
    Object.assign(r.match, { status: "active", index: 0, startsAt: iso(now - 200), deadline: iso(now + 20_000) });
    await r.emit("question", { index: 0, total: 2, startsAt: iso(now - 200), deadline: iso(now + 20_000) });

    await stage.getByText("Which is right?").waitFor();
    check(await stage.getByText("Friendly match \u00b7 NLE", { exact: true }).isVisible() && await stage.getByText("LIVE", { exact: true }).isVisible(), "the friendly bar, live");
    await a11yScan(page, "duel, a question");
    // Three failed views in a row mark the connection lost; the next stream event clears it.
    r.viewDown = true;
    for (let i = 0; i < 3; i++) {
      const views = shell.reads("/api/vexa/duel/action").length;
      await page.clock.runFor(2_000);
      await until("a view", () => shell.reads("/api/vexa/duel/action").length > views);
    }
    await stage.getByText("RECONNECTING", { exact: true }).waitFor();
    check(await stage.getByRole("status").getByText("Connection lost \u2014 reconnecting\u2026").isVisible(), "the connection-lost banner");
    check(!(await stage.getByText("LIVE", { exact: true }).isVisible()), "not live while reconnecting");
    r.viewDown = false;
    await r.emit("opponent-answered", { index: 0 });
    await stage.getByText("Bea answered \u2713", { exact: true }).waitFor();
    check(await stage.getByText("LIVE", { exact: true }).isVisible() && !(await stage.getByText(/^Connection lost/).isVisible()), "live again after an event");
    const second = stage.getByRole("radio", { name: /Choice two/ });
    check((await second.innerText()).includes("2"), "options labelled by number");
    await second.click();
    await stage.getByRole("button", { name: "Lock in answer" }).click();
    await until("the answer", () => r.sent("submit").length === 1);
    check(JSON.stringify(r.sent("submit")[0].picks) === '["o1"]', "the pick sent");
    await stage.getByText("Answer locked \u2014 waiting for Bea\u2026").waitFor();
    await pauseClockSoon(page, 50);
    await r.emit("reveal", {
      index: 0, correctIds: ["o1"], revealMs: 700, pointsMs: 700,
      me: { earned: 140, possible: 150, isCorrect: true, delta: 140, total: 140 },
      opp: { earned: 40, possible: 150, isCorrect: false, delta: 40, total: 40 },
    });
    await stage.getByText("CORRECT ANSWER", { exact: true }).waitFor();
    check(await stage.getByText("2. Choice two", { exact: true }).isVisible(), "the correct answer in the exam's label style");
    check(await stage.getByText("140 of 150 points").isVisible() && await stage.getByText("Correct", { exact: true }).isVisible(), "the verdict and points");
    await shot("duel-friend-reveal");
    await scanPaused(page, "duel, the answer revealed");
    await checkTone(page, stage.getByText("Correct", { exact: true }), "green", "the verdict Correct");
    await page.clock.runFor(700);
    await stage.getByText("SCORE", { exact: true }).waitFor();
    const rows = await stage.locator("[class*=scoreRow]").allInnerTexts();
    // A correct answer below the speed maximum is not partial; the friend's partial credit is.
    check(/^YOU\s*\+140\s*140$/.test(rows[0]) && /^BEA\s*PARTIAL\s*\+40\s*40$/.test(rows[1]), `the score rows, leader first (${rows})`);
    const fills = await stage.locator("[class*=scoreRow]").evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
    check(fills[0] !== fills[1], `the leader's row highlighted (${fills})`);
    await scanPaused(page, "duel, the scores");
    Object.assign(r.match, { status: "finished", outcome: "me", reason: "score" });
    await r.emit("finished", { outcome: "me", reason: "score", iLeft: false, rank: null });
    check(await stage.getByText("SCORE", { exact: true }).isVisible(), "the result waits for the points stage");
    await page.clock.runFor(700);
    await page.clock.resume();
    await stage.getByText("FRIENDLY MATCH \u00b7 FINAL").waitFor();
    check(await stage.getByRole("heading", { name: "Victory" }).isVisible(), "a victory");
    check(await stage.getByText("You out-scored Bea.").isVisible(), "the result line");
    check((await stage.getByTestId("final-points").innerText()) === "140 \u2013 40", "the final points");
    check(await stage.getByText("FRIENDLY MATCH \u00b7 UNRANKED").isVisible(), "unranked");
    check(await stage.getByRole("button", { name: "Ranked match" }).isVisible(), "a ranked match offered next");
    check(await stage.getByRole("img", { name: "Adept crest" }).isVisible(), "the crest of the unchanged rank");
    await until("the match recorded", () => r.sent("record").length === 1);
    await shot("duel-friend-result");
    await a11yScan(page, "duel, a victory");
    await checkTone(page, stage.getByRole("heading", { name: "Victory" }), "green", "a victory");
    await stage.getByRole("button", { name: "Done" }).click();
    await page.getByText("NOT RANKED YET THIS SEASON").waitFor();
    check(await page.getByText("ADEPT", { exact: true }).isVisible(), "the rank is unchanged");
  });

  test("duel friend, light theme: join by code, each join failure named, a friendly called off, one forfeited, then the ranked road", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/settings"] = { status: 200, body: { settings: { theme: "light", textScale: 1 } } };
    const r = referee(shell);
    await watchDuel(page);
    // The page's time flows; the test moves it on only to reach the next poll.
    await page.clock.install();
    await page.goto(`${base}/study/duel`);
    await until("the light theme", () => page.locator(".app.theme-light").count());
    await page.getByRole("button", { name: "Challenge a Friend" }).click();
    await page.getByTestId("challenge-code").waitFor();
    await shot("duel-friend-share-light");
    await page.getByRole("button", { name: "Cancel" }).click();

    // Admission with players ahead, then cancelled before it is through.
    const held = gate();
    r.answers.admission = () => held.wait.then(() => ({ admitted: false, ahead: 2 }));
    await page.getByRole("button", { name: "Challenge a Friend" }).click();
    await page.getByRole("heading", { name: "Finding a duel\u2026" }).waitFor();
    check(await page.getByText("Setting up your friend's duel.").isVisible(), "the friend's line while admitting");
    held.open();
    await page.getByText("2 players ahead of you").waitFor();
    await shot("duel-friend-admitting-light");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByText("CHOOSE YOUR MATCH").waitFor();
    r.answers.admission = () => ({ admitted: true, sessionToken: "st-1", ahead: 0 });

    const dialog = page.getByRole("dialog", { name: "Join a duel" });
    await page.getByRole("button", { name: "Join by Code" }).click();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    check(r.sent("accept_challenge").length === 0, "a cancelled dialog joins nothing");
    await page.getByRole("button", { name: "Join by Code" }).click();
    check(await dialog.getByText("Enter the 6-character code your friend shared.").isVisible(), "the dialog's lede");
    const field = dialog.getByRole("textbox", { name: "Challenge code" });
    check((await field.getAttribute("placeholder")) === "ABC123", "the placeholder");
    const join = dialog.getByRole("button", { name: "Join" });
    await field.pressSequentially("ab-12 c");
    check((await field.inputValue()) === "AB12C" && (await join.isDisabled()), "cleaned, and too short to join");
    await field.pressSequentially("d9");
    check((await field.inputValue()) === "AB12CD" && !(await join.isDisabled()), "six characters join");
    await shot("duel-friend-join-light");

    const failures = [
      [{ status: "self" }, "You can't accept your own challenge."],
      [{ status: "busy" }, "You're already in a duel \u2014 finish it first."],
      [{ status: "expired" }, "This challenge has expired."],
      [{ status: "not_found" }, "Challenge not found."],
      [{ status: "no_questions" }, "No questions are ready for duels in this exam yet."],
      [{ error: "invalid_field", status: 400 }, "Challenge not found."],
      [{ error: "offline", status: 503 }, "You're offline \u2014 duels need a connection."],
      [{ error: "pvp_disabled", status: 403 }, "Duels are temporarily unavailable."],
      [{ error: "sync_paused", status: 503 }, "Cloud sync is under maintenance. Try again in a few minutes."],
      [{ error: "rate_limited", status: 429 }, "Too many requests. Wait a moment and try again."],
      [{ error: "busy", status: 429 }, "Too many requests. Wait a moment and try again."],
      [{ status: "mystery" }, "Something went wrong with the duel. Please try again."],
    ];
    const card = page.getByRole("alert");
    for (const [i, [answer, sentence]] of failures.entries()) {
      r.answers.accept_challenge = () => answer;
      if (i === 0) await field.press("Enter");
      else await card.getByRole("button", { name: "Try again" }).click();
      await until(`the sentence for ${JSON.stringify(answer)}`, async () => (await card.count()) && (await card.innerText()).includes(sentence));
      check(await card.getByRole("heading", { name: "Couldn't start the duel" }).isVisible(), "the error card's title");
      if (i === 0) await shot("duel-friend-join-error-light");
    }
    check(r.sent("accept_challenge").length === failures.length && r.sent("accept_challenge").every((b) => b.code === "AB12CD"), "each try sends the code");
    await card.getByRole("button", { name: "Back" }).click();
    await page.getByText("CHOOSE YOUR MATCH").waitFor();

    r.answers.accept_challenge = () => ({ status: "matched", matchId: MATCH, opponentName: "Carlo" });
    r.match.opponent = "Carlo";
    const stage = page.getByRole("region", { name: "Duel" });
    // A confirmation about to run out beats red; the friend's side then abandons it.
    r.match.confirmIn = 2_500;
    await page.getByRole("button", { name: "Join by Code" }).click();
    await dialog.getByRole("textbox", { name: "Challenge code" }).fill("AB12CD");
    await dialog.getByRole("button", { name: "Join" }).click();
    const urgent = stage.locator("[role=timer][class*=urgent]");
    await urgent.waitFor();
    check(/^[0-3] seconds to accept$/.test(await urgent.getAttribute("aria-label")), "red at three seconds or less");
    r.match.status = "abandoned";
    await page.clock.runFor(2_000);
    await page.getByRole("status").getByText("The duel was called off.").waitFor();
    check(await page.getByText("CHOOSE YOUR MATCH").isVisible(), "a friendly called off returns to the lobby");
    Object.assign(r.match, { status: "pairing", confirmIn: undefined });
    await page.getByRole("button", { name: "Join by Code" }).click();
    await dialog.getByRole("textbox", { name: "Challenge code" }).fill("AB12CD");
    await dialog.getByRole("button", { name: "Join" }).click();
    await stage.getByRole("button", { name: "Decline" }).click();
    await page.getByText("CHOOSE YOUR MATCH").waitFor();
    check(JSON.stringify(r.sent("confirm")) === JSON.stringify([{ action: "confirm", match_id: MATCH, accept: false }]), "declined");
    await page.getByRole("button", { name: "Join by Code" }).click();
    await dialog.getByRole("textbox", { name: "Challenge code" }).fill("AB12CD");
    await dialog.getByRole("button", { name: "Join" }).click();
    await stage.getByRole("button", { name: "Accept" }).waitFor();
    await r.emit("declined", { byMe: false, reason: "declined" });
    await page.getByRole("status").getByText("Your opponent declined the duel.").waitFor();
    check(await page.getByText("CHOOSE YOUR MATCH").isVisible(), "a declined friendly returns to the lobby, not to a search");
    await page.getByRole("button", { name: "Join by Code" }).click();
    await dialog.getByRole("textbox", { name: "Challenge code" }).fill("AB12CD");
    await dialog.getByRole("button", { name: "Join" }).click();
    await stage.getByRole("button", { name: "Accept" }).click();
    const now = Date.now();
    Object.assign(r.match, { status: "active", index: 0, startsAt: iso(now - 200), deadline: iso(now + 20_000) });
    await r.emit("confirm", { opponent: true });
    await r.emit("question", { index: 0, total: 2, startsAt: iso(now - 200), deadline: iso(now + 20_000) });
    await stage.getByText("Which is right?").waitFor();
    check(await stage.getByText("CARLO", { exact: false }).first().isVisible(), "the creator is the opponent");
    await shot("duel-friend-question-light");
    await stage.getByRole("button", { name: "Forfeit" }).click();
    const ask = page.getByRole("alertdialog", { name: "Forfeit duel?" });
    check(await ask.getByText("You\u2019ll lose the match. Your opponent wins.", { exact: true }).isVisible(), "a friendly costs no star");
    await ask.getByRole("button", { name: "Forfeit" }).click();
    await stage.getByRole("heading", { name: "Defeat" }).waitFor();
    check(await stage.getByText("You forfeited.").isVisible() && await stage.getByText("FRIENDLY MATCH \u00b7 UNRANKED").isVisible(), "a forfeited friendly");
    check(r.sent("forfeit").length === 1, "the forfeit sent");
    await shot("duel-friend-result-light");
    await a11yScan(page, "duel, a defeat");
    // From here the page's clock moves only as the test says.
    await pauseClockSoon(page, 50);
    const searchFrom = r.sent().length;
    await stage.getByRole("button", { name: "Ranked match" }).click();
    await page.getByRole("heading", { name: "Searching for an opponent\u2026" }).waitFor();
    check(r.sent("enqueue").length === 1, "a ranked search after the friendly");
    await ranked(page, r, stage, shot, searchFrom);
  });
}

const RANKED = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
const REMATCH = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const json = (v) => JSON.stringify(v);

/** The ranked road, on a paused page clock from a search that has just queued: the broadcast
 *  and heartbeats of the search, the keys and the forfeit question of a ranked match, the stream
 *  reconnecting, a reveal, the countdown to the next question, the pick limit, a question whose
 *  time runs out, the drawn result, then a rematch whose stream is gone and that is forfeited. */
async function ranked(page, r, stage, shot, from) {
  // Once the match is accepted: both confirm and the first question (twenty seconds) is on screen.
  const askFirst = async () => {
    const at = Date.now();
    Object.assign(r.match, { status: "active", index: 0, startsAt: iso(at - 200), deadline: iso(at + 20_000) });
    await r.emit("confirm", { opponent: true });
    await r.emit("question", { index: 0, total: 2, startsAt: iso(at - 200), deadline: iso(at + 20_000) });
    await page.clock.runFor(1);
    await stage.getByText("Which is right?").waitFor();
    return at;
  };
  const since = (start) => r.sent().slice(start);
  // The search broadcasts once, broadcastGraceMs (8 s) after it first queued; its heartbeats,
  // every 10 s from the start, name no match.
  check(json(since(from)) === json([{ action: "admission" }, { action: "enqueue", exam: "exam-1" }]), "admitted, then queued");
  const acts = async () => {
    const all = await page.evaluate(() => window.__duelActs);
    return all.slice(all.findLastIndex(([action]) => action === "admission"));
  };
  // Small steps let the polls' replies arrive in between, as they would in real time.
  await until("the broadcast", async () => (await acts()).some(([a]) => a === "broadcast") || void (await page.clock.runFor(500)));
  const started = (await acts())[0][1];
  await page.clock.runFor(started + 20_000 - (await page.evaluate(() => Date.now())));
  await until("two heartbeats", () => since(from).filter((b) => b.action === "heartbeat").length === 2);
  const search = await acts();
  const at = (action) => search.filter(([a]) => a === action).map(([, t]) => t - started);
  check(json(at("broadcast")) === "[8000]" && json(at("heartbeat")) === "[10000,20000]", `a broadcast at 8 s, heartbeats at 10 s and 20 s (${json(search)})`);
  check(json(r.sent("broadcast")) === json([{ action: "broadcast", exam: "exam-1" }]), "the broadcast names the exam");

  // The search pairs; the ranked match names itself so in the accept stage and the bar.
  r.answers.enqueue = () => ({ status: "matched", matchId: RANKED, opponentName: "Dina" });
  Object.assign(r.match, { status: "pairing", ranked: true, opponent: "Dina", index: -1, outcome: null, reason: null, iLeft: false });
  await until("the search to pair", async () => {
    await page.clock.runFor(500);
    return stage.getByText("RANKED DUEL", { exact: true }).isVisible();
  });
  const searched = since(from).filter((b) => b.action === "heartbeat");
  await stage.getByRole("button", { name: "Accept" }).click();
  const matchFrom = r.sent().length;
  const now = await askFirst();
  check(await stage.getByText("Ranked duel \u00b7 NLE", { exact: true }).isVisible(), "the ranked bar");

  // Digits pick (a single answer: the newest pick replaces the older), a digit with no option
  // does nothing, Enter with a modifier or under the forfeit question locks nothing in.
  const option = (name) => stage.getByRole("radio", { name });
  const checked = async (name) => (await option(name).getAttribute("aria-checked")) === "true";
  await page.keyboard.press("2");
  await until("the second option picked", () => checked(/Choice two/));
  await page.keyboard.press("9");
  await page.keyboard.press("3");
  await until("the third option picked", () => checked(/Choice three/));
  check(!(await checked(/Choice two/)), "one pick on a single-answer question");
  for (const key of ["Control+Enter", "Alt+Enter", "Meta+Enter"]) {
    await page.keyboard.press(key);
    check(await stage.getByRole("button", { name: "Lock in answer" }).isVisible(), `${key} locks nothing in`);
  }
  await stage.getByRole("button", { name: "Forfeit" }).click();
  const ask = page.getByRole("alertdialog", { name: "Forfeit duel?" });
  check(await ask.getByText("You\u2019ll lose the match and a star. Your opponent wins.", { exact: true }).isVisible(), "a ranked forfeit costs a star");
  await page.keyboard.press("1");
  await ask.getByRole("button", { name: "Cancel" }).click();
  await ask.waitFor({ state: "detached" });
  check(!(await checked(/Choice one/)) && (await checked(/Choice three/)), "no pick while the forfeit question is open");
  await page.keyboard.press("Enter");
  await stage.getByText("Answer locked \u2014 waiting for Dina\u2026").waitFor();
  check(!(await ask.isVisible()), "Enter locked in, and asked nothing");
  await until("the answer", () => r.sent("submit").length === 1);
  check(json(r.sent("submit")[0]) === json({ action: "submit", match_id: RANKED, index: 0, picks: ["o2"] }), "Enter sends the pick");

  // The stream: its end names the cursor to resume from; a stream that ended well reopens after
  // 1 s, a failed one after 0.5 s, doubling to 8 s, and a good end starts the doubling over.
  const fail = { ok: false, error: "offline" };
  const plan = [[{ ok: true }, 1_000], [fail, 500], [fail, 1_000], [fail, 2_000], [fail, 4_000], [fail, 8_000], [fail, 8_000],
    [{ ok: true }, 1_000], [fail, 500]];
  const gaps = [];
  for (const [i, [answer, gap]] of plan.entries()) {
    const opened = r.opened().length;
    await r.end(answer, i === 0 ? "000090" : undefined);
    await until("the stream's end in the page", async () => (await page.evaluate(() => window.__duelEnds.length)) > 0);
    const [ended] = await page.evaluate(() => window.__duelEnds.splice(0));
    // The time to the reopening is read from its token, not from how far the clock was moved.
    await page.clock.runFor(gap);
    await until("the stream to open again", async () => r.opened().length > opened || void (await page.clock.runFor(250)));
    gaps.push(r.opened()[opened].at - ended);
  }
  check(json(gaps) === json(plan.map(([, gap]) => gap)), `the stream's back-off (${gaps})`);
  check(r.opened().slice(-plan.length).every((o) => o.since === "000090"), `reopened from the cursor "done" named (${json(r.opened())})`);
  r.serial = 90;
  check(searched.length >= 2 && searched.every((b) => json(b) === '{"action":"heartbeat"}'), `a search's heartbeat names no match (${json(searched)})`);
  const inMatch = since(matchFrom).filter((b) => b.action === "heartbeat");
  check(inMatch.length >= 2 && inMatch.every((b) => json(b) === json({ action: "heartbeat", match_id: RANKED })), `a match's heartbeat names it (${json(inMatch)})`);

  // Both answered right: level on points, neither row is the leader's.
  const side = (earned, total) => ({ earned, possible: 150, isCorrect: earned > 0, delta: earned, total });
  Object.assign(r.match, { myPoints: 100, oppPoints: 100 });
  await r.emit("reveal", { index: 0, correctIds: ["o2"], revealMs: 700, pointsMs: 700, me: side(100, 100), opp: side(100, 100) });
  await stage.getByText("CORRECT ANSWER", { exact: true }).waitFor();
  check(await stage.getByText("Correct", { exact: true }).isVisible() && await stage.getByText("100 of 150 points").isVisible(), "the verdict");
  // The next question is announced during the reveal: it starts 3.5 s after the points stage.
  r.questions[1] = PICK_TWO;
  const next = Date.now();
  const starts = next + 1_400 + 3_500;
  Object.assign(r.match, { index: 1, startsAt: iso(starts), deadline: iso(starts + 20_000) });
  await r.emit("question", { index: 1, total: 2, startsAt: iso(starts), deadline: iso(starts + 20_000), now: next });
  await page.clock.runFor(700);
  await stage.getByText("SCORE", { exact: true }).waitFor();
  const rows = stage.locator("[class*=scoreRow]");
  check(/^YOU\s*\+100\s*100$/.test((await rows.allInnerTexts())[0]) && /^DINA\s*\+100\s*100$/.test((await rows.allInnerTexts())[1]), `level rows, the learner first (${await rows.allInnerTexts()})`);
  const fills = await rows.evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
  check(fills[0] === fills[1], `no leader on a tie (${fills})`);

  // The count to the start: the seconds left, at most 3, then "Go!" in its last 450 ms (the stage
  // redraws every 200 ms, so each look is taken at least 200 ms clear of a change).
  for (const [step, shown] of [[700, "3"], [1_000, "3"], [1_000, "2"], [1_000, "1"], [300, "Go!"]]) {
    await page.clock.runFor(step);
    const form = new RegExp(`^QUESTION 2 OF 2\\s+Get ready\\s+${shown}$`);
    await until(`the count ${shown}`, async () => form.test((await stage.innerText()).trim()));
  }
  await page.clock.runFor(400);
  await stage.getByText("Which two are right?").waitFor();
  const clock = stage.getByRole("timer");
  check((await clock.getAttribute("aria-label")) === "20 seconds left", `the question's clock (${await clock.getAttribute("aria-label")})`);

  // Two answers: a third is refused, the others are disabled, and only two lock in.
  const box = (name) => stage.getByRole("checkbox", { name });
  const ticked = async (name) => (await box(name).getAttribute("aria-checked")) === "true";
  await page.keyboard.press("3");
  await page.keyboard.press("1");
  await stage.getByText("2 of 2 selected").waitFor();
  await page.keyboard.press("2");
  check(await ticked(/Choice one/) && await ticked(/Choice three/) && !(await ticked(/Choice two/)), "no third pick");
  await shot("duel-ranked-pick-two-light");
  check(await box(/Choice two/).isDisabled() && await box(/Choice four/).isDisabled() && !(await box(/Choice one/).isDisabled()), "the other options disabled at the limit");
  check(await stage.getByRole("button", { name: "Lock in answer" }).isEnabled(), "two picks lock in");
  await page.keyboard.press("3");
  await stage.getByText("1 of 2 selected").waitFor();
  check(await stage.getByRole("button", { name: "Lock in answer" }).isDisabled(), "one pick of two does not lock in");
  await page.keyboard.press("Enter");
  check(await stage.getByRole("button", { name: "Lock in answer" }).isVisible(), "nor does Enter");
  await page.keyboard.press("1");
  await stage.getByRole("button", { name: "Select an answer" }).waitFor();

  // The clock turns red at 5 seconds; at the deadline (24.9 s after the reveal), with nothing
  // picked, the time is up, and the match is nudged on 150 ms later.
  const urgent = async () => (await clock.getAttribute("class")).includes("urgent");
  await page.clock.runFor(14_200);
  await until("6 seconds left", async () => (await clock.getAttribute("aria-label")) === "6 seconds left");
  check(!(await urgent()), "calm at 6 seconds");
  await page.clock.runFor(1_000);
  await until("5 seconds left", async () => (await clock.getAttribute("aria-label")) === "5 seconds left");
  check(await urgent(), "red at 5 seconds");
  const advances = r.sent("advance").length;
  await page.clock.runFor(4_600);
  await stage.getByText("Time's up \u2014 waiting for Dina\u2026", { exact: true }).waitFor();
  check((await clock.getAttribute("aria-label")) === "0 seconds left", "the clock empty once the time is up");
  await page.clock.runFor(150);
  await until("the nudge", () => r.sent("advance").length === advances + 1);
  check(json(r.sent("advance").at(-1)) === json({ action: "advance", match_id: RANKED }) && r.sent("submit").length === 1, "nothing submitted; the match nudged");

  // The time ran out with nothing earned; the draw waits for the points stage.
  Object.assign(r.match, { status: "finished", outcome: "draw", reason: "score" });
  await r.emit("reveal", { index: 1, correctIds: ["o0", "o2"], revealMs: 700, pointsMs: 700, me: side(0, 100), opp: side(0, 100) });
  await r.emit("finished", { outcome: "draw", reason: "score", iLeft: false, rank: null });
  await stage.getByText("CORRECT ANSWERS", { exact: true }).waitFor();
  check(await stage.getByText("Time\u2019s up", { exact: true }).isVisible() && await stage.getByText("0 of 150 points").isVisible(), "the time-up verdict");
  await checkTone(page, stage.getByText("Time\u2019s up", { exact: true }), "gold", "the verdict Time\u2019s up");
  check(await stage.getByText("1. Choice one", { exact: true }).isVisible() && await stage.getByText("3. Choice three", { exact: true }).isVisible(), "both answers");
  await page.clock.runFor(700);
  await stage.getByText("SCORE", { exact: true }).waitFor();
  await page.clock.runFor(700);
  await stage.getByText("RANKED DUEL \u00b7 FINAL", { exact: true }).waitFor();
  check(await stage.getByRole("heading", { name: "Draw" }).isVisible() && await stage.getByText("Dead even \u2014 no ground gained.").isVisible(), "a draw");
  await checkTone(page, stage.getByRole("heading", { name: "Draw" }), "gold", "a draw");
  check((await stage.getByTestId("final-points").innerText()) === "100 \u2013 100", "the final points");
  check(await stage.getByText("NO CHANGE", { exact: true }).isVisible(), "a ranked draw without rank news changes nothing");
  check(await stage.getByRole("button", { name: "Rematch" }).isVisible() && await stage.getByRole("button", { name: "Done" }).isVisible(), "rematch or done");
  await shot("duel-ranked-draw-light");
  await until("the match recorded and released", () => r.sent("release").length > 0 && r.sent("record").some((b) => b.match_id === RANKED));

  // A finished match beats no more; the rematch searches again and pairs with a new match.
  const done = r.sent().length;
  await page.clock.runFor(25_000);
  r.answers.enqueue = () => ({ status: "matched", matchId: REMATCH, opponentName: "Dina" });
  Object.assign(r.match, { status: "pairing", index: -1, startsAt: null, deadline: null, myPoints: 0, oppPoints: 0, outcome: null, reason: null,
    rank: { tierBefore: 1, tierAfter: 1, starsBefore: 2, starsAfter: 1 } });
  await stage.getByRole("button", { name: "Rematch" }).click();
  await stage.getByRole("button", { name: "Accept" }).waitFor();
  check(json(since(done).slice(0, 2).map((b) => b.action)) === json(["admission", "enqueue"]) && !since(done).some((b) => b.action === "heartbeat"),
    `no heartbeat after the result (${json(since(done))})`);

  // The rematch's stream answers that the match is gone: it is not opened again while the
  // match's views go on.
  await stage.getByRole("button", { name: "Accept" }).click();
  const again = await askFirst();
  const streams = r.opened().length;
  await r.end({ ok: false, error: "not_found" });
  await until("the stream's end in the page", async () => (await page.evaluate(() => window.__duelEnds.splice(0).length)) > 0);
  for (let i = 0; i < 4; i++) {
    const views = r.sent("view").length;
    await page.clock.runFor(2_000);
    await until("a view", () => r.sent("view").length > views);
  }
  check(r.opened().length === streams, "a stream whose match is gone stays closed");

  // A ranked forfeit is a defeat at once; the view after it brings the star lost, which the
  // result drains and the lobby then shows.
  await stage.getByRole("button", { name: "Forfeit" }).click();
  await ask.getByRole("button", { name: "Forfeit" }).click();
  await stage.getByRole("heading", { name: "Defeat" }).waitFor();
  check(await stage.getByText("You forfeited.").isVisible() && await stage.getByText("RANKED DUEL \u00b7 FINAL", { exact: true }).isVisible(), "a forfeited ranked duel");
  await checkTone(page, stage.getByRole("heading", { name: "Defeat" }), "red", "a defeat");
  check(json(r.sent("forfeit").at(-1)) === json({ action: "forfeit", match_id: REMATCH }), "the forfeit sent");
  await stage.getByText("\u22121 STAR", { exact: true }).waitFor();
  check(await stage.locator('[aria-label="1 of 5 stars"]').isVisible() && await stage.locator("[class*=drain]").count() === 1, "the lost star drains");
  await stage.getByRole("button", { name: "Done" }).click();
  await page.getByText("CHOOSE YOUR MATCH").waitFor();
  check(await page.locator('[aria-label="1 of 5 stars"]').isVisible() && await page.getByText("ADEPT", { exact: true }).isVisible(), "the lobby shows the rank after the match");
}
