// Browser tests of the duel screens' friend path: challenging a friend (the shared code, copying
// it, the status polls, cancelling), a friendly match from acceptance to its unranked result with
// the reveal labelled in the exam's label style, and joining by code with every join failure
// named, a friendly called off, one forfeited, and the ranked match offered after it. The fake
// shell answers the duel routes as a small referee; the match's events go through the
// duel_events channel.

import { check, gate, pauseClockSoon, until } from "./helpers.mjs";

const RULES = {
  questionCount: 2, perQuestionMs: 20_000, basePoints: 100, speedPoints: 50, confirmMs: 15_000,
  countdownMs: 1_000, revealMs: 700, pointsMs: 700, broadcastGraceMs: 8_000,
};
const MATCH = "0b6c1f0e-5a1d-4c52-9d7e-3f2a1b0c9d8e";
const QUESTION = {
  type: "single", selectCount: 1, labelStyle: "number", subject: "Fundamentals of Nursing", stem: "Which is right?",
  stemImages: [], options: ["one", "two", "three", "four"].map((w, i) => ({ id: `o${i}`, text: `Choice ${w}`, images: [] })),
};
const iso = (ms) => new Date(ms).toISOString();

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
    serial: 0,
    sent: (action) => shell.reads("/api/vexa/duel/action").map((c) => c.args.body).filter((b) => !action || b.action === action),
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
          startsAt: m.startsAt, deadline: m.deadline, answered: false, myPoints: 0, oppPoints: 0,
          outcome: m.outcome ?? null, reason: m.reason ?? null, iLeft: m.iLeft ?? false, rank: null,
        });
      }
      case "forfeit":
        Object.assign(r.match, { status: "finished", outcome: "opponent", reason: "forfeit", iLeft: true });
        return ok({ ok: true });
      default:
        return ok({ ok: true });
    }
  };
  shell.routes["/api/vexa/duel/question"] = () => ({ status: 200, body: QUESTION });
  shell.commands.duel_events = () => new Promise(() => {});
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
    await page.clock.runFor(700);
    await stage.getByText("SCORE", { exact: true }).waitFor();
    const rows = await stage.locator("[class*=scoreRow]").allInnerTexts();
    // A correct answer below the speed maximum is not partial; the friend's partial credit is.
    check(/^YOU\s*\+140\s*140$/.test(rows[0]) && /^BEA\s*PARTIAL\s*\+40\s*40$/.test(rows[1]), `the score rows, leader first (${rows})`);
    const fills = await stage.locator("[class*=scoreRow]").evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
    check(fills[0] !== fills[1], `the leader's row highlighted (${fills})`);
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
    await stage.getByRole("button", { name: "Done" }).click();
    await page.getByText("NOT RANKED YET THIS SEASON").waitFor();
    check(await page.getByText("ADEPT", { exact: true }).isVisible(), "the rank is unchanged");
  });

  test("duel friend, light theme: join by code, each join failure named, a friendly called off, one forfeited, then a ranked match", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/settings"] = { status: 200, body: { settings: { theme: "light", textScale: 1 } } };
    const r = referee(shell);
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
    await stage.getByRole("button", { name: "Ranked match" }).click();
    await page.getByRole("heading", { name: "Searching for an opponent\u2026" }).waitFor();
    check(r.sent("enqueue").length === 1, "a ranked search after the friendly");

    // The search pairs; the ranked match names itself so in the accept stage and the bar.
    const RANKED = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
    r.answers.enqueue = () => ({ status: "matched", matchId: RANKED, opponentName: "Dina" });
    Object.assign(r.match, { status: "pairing", ranked: true, opponent: "Dina", index: -1, outcome: null, reason: null, iLeft: false });
    await page.clock.runFor(2_500);
    await stage.getByText("RANKED DUEL", { exact: true }).waitFor();
    await stage.getByRole("button", { name: "Accept" }).click();
    const at = Date.now();
    Object.assign(r.match, { status: "active", index: 0, startsAt: iso(at - 200), deadline: iso(at + 20_000) });
    await r.emit("confirm", { opponent: true });
    await r.emit("question", { index: 0, total: 2, startsAt: iso(at - 200), deadline: iso(at + 20_000) });
    await stage.getByText("Which is right?").waitFor();
    check(await stage.getByText("Ranked duel \u00b7 NLE", { exact: true }).isVisible(), "the ranked bar");
  });
}
