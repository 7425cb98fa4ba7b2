// Browser tests of the handout screens: the reader (a passage highlighted by selecting it, a
// page bookmarked, the read toggle and the position saved on leaving) and the index with its
// reading progress, with the fake shell answering the routes as the native side does.

import { a11yScan, check, settle, until } from "./helpers.mjs";

const HANDOUT = "00000000-0000-4000-8000-000000000011";

function handoutView(over = {}) {
  return {
    id: HANDOUT,
    kind: "subtopic",
    title: "Hand hygiene",
    kicker: "Hygiene",
    subject: { id: "s1", name: "Fundamentals" },
    topicId: "t1",
    subtopicId: null,
    examId: "e1",
    contentVersion: 7,
    doc: {
      hash: "d1",
      blocks: [
        { type: "heading", id: "b1", h: "h1", level: 2, text: [{ v: "Hand hygiene" }] },
        { type: "para", id: "b2", h: "h2", text: [{ v: "Rub for ", b: true }, { v: "twenty seconds, covering every surface." }] },
        { type: "heading", id: "b3", h: "h3", level: 2, text: [{ v: "Gloves" }] },
        { type: "para", id: "b4", h: "h4", text: [{ v: "Gloves never replace hand hygiene." }] },
      ],
    },
    images: {},
    prev: null,
    next: { id: "00000000-0000-4000-8000-000000000012", title: "Gloves" },
    marks: [],
    reading: null,
    phoneNotes: ["b4"],
    textBoxes: [{ id: "t1", surfaceId: "b4", blockId: "b4", x: 1.0, y: 1.0, w: 1.0, color: 0, text: "From the phone", updatedAt: 1 }],
    notePages: [],
    bookmarks: [],
    online: false,
    ...over,
  };
}

const bodies = (shell, path) => shell.reads(path).map((c) => c.args.body);

const NEXT = "00000000-0000-4000-8000-000000000012";

/** A narrated handout: two chapters, a worked problem whose answer is read at 11 s. */
function narratedView(over = {}) {
  return handoutView({
    doc: {
      hash: "d2",
      blocks: [
        { type: "heading", id: "b1", h: "h1", level: 2, text: [{ v: "Hand hygiene" }] },
        { type: "para", id: "b2", h: "h2", text: [{ v: "Rub for twenty seconds, covering every surface." }] },
        { type: "heading", id: "b3", h: "h3", level: 2, text: [{ v: "Gloves" }] },
        { type: "para", id: "b4", h: "h4", text: [{ v: "Gloves never replace hand hygiene." }] },
        { type: "worked", id: "w1", h: "hw", problem: [{ v: "How many moments are there?" }], steps: [[{ v: "Count them." }]], result: [{ v: "Five." }] },
      ],
    },
    phoneNotes: [],
    textBoxes: [],
    ...over,
  });
}
const CUES = [
  { t: 0, block: "b1" }, { t: 2, block: "b2" }, { t: 5, block: "b3" }, { t: 7, block: "b4" },
  { t: 9, block: "w1" }, { t: 11, block: "w1" }, { t: "x", block: "b2" }, { t: 12, block: 4 },
];

/** The audio commands of the fake shell; `status(...)` streams player statuses to the page. */
function fakePlayer(shell) {
  const played = [];
  for (const cmd of ["audio_play", "audio_pause", "audio_seek", "audio_stop", "audio_rate", "audio_events"]) {
    shell.commands[cmd] = (args) => void played.push({ cmd, args });
  }
  shell.commands.audio_load = (args) => {
    played.push({ cmd: "audio_load", args });
    return { ok: true, durationMs: 60_000, cues: { cues: CUES }, startMs: 0, rate: 1, stale: false, examCode: "NX" };
  };
  let index = 0;
  let channel = null;
  const status = async (handoutId, over) => {
    const ids = shell.channelIds("audio_events");
    if (ids.at(-1) !== channel) {
      channel = ids.at(-1);
      index = 0;
    }
    await shell.channel(channel, {
      index: index++,
      message: { handoutId, loaded: true, playing: true, positionMs: 0, durationMs: 60_000, rate: 1, ended: false, naturalEnd: false, error: null, block: null, ...over },
    });
  };
  return { played, status, calls: (cmd) => played.filter((p) => p.cmd === cmd) };
}

export function registerHandouts(test) {
  test("handout reader: highlight a passage, bookmark the page, mark read", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/handout"] = { status: 200, body: { handout: handoutView() } };
    shell.routes["/api/vexa/handout-marks"] = { status: 200, body: { ok: true, id: "10000000-0000-4000-8000-000000000001" } };
    shell.routes["/api/vexa/handout-bookmark"] = { status: 200, body: { ok: true, id: "20000000-0000-4000-8000-000000000001" } };
    shell.routes["/api/vexa/handout-mark"] = { status: 200, body: { ok: true } };
    shell.routes["/api/vexa/handout-reading"] = { status: 200, body: { ok: true } };
    await page.goto(`${base}/handouts/${HANDOUT}`);
    await page.getByRole("heading", { name: "Hand hygiene", level: 1 }).waitFor();
    check(await page.getByText("Notes on your phone").isVisible(), "the phone-notes marker");
    check(await page.getByText("From the phone").isVisible(), "the phone's text box");

    // Select "twenty seconds" across the formatting of the paragraph: whole words are taken.
    await page.evaluate(() => {
      const field = document.querySelector('[data-block="b2"] [data-path="text"]');
      const second = field.querySelectorAll("[data-off]")[1].firstChild;
      const range = document.createRange();
      range.setStart(second, 2);
      range.setEnd(second, 10);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    });
    await page.locator('[data-block="b2"]').dispatchEvent("mouseup");
    const toolbar = page.getByRole("toolbar", { name: "Highlight" });
    await toolbar.waitFor();
    await toolbar.getByRole("button", { name: "Green" }).click();
    await until("the highlight is added", () => bodies(shell, "/api/vexa/handout-marks").length === 1);
    const add = bodies(shell, "/api/vexa/handout-marks")[0];
    check(add.op === "add" && add.handoutId === HANDOUT && add.blockId === "b2" && add.path === "text", `add body ${JSON.stringify(add)}`);
    check(add.start === 8 && add.end === 22 && add.color === 1, `whole words 8..22 in green (${add.start}..${add.end})`);
    await page.getByText("YOUR HIGHLIGHTS · 1").waitFor();
    check(await page.locator("aside").getByText("twenty seconds").isVisible(), "the highlight is listed");

    await page.getByRole("button", { name: "Bookmark", exact: true }).click();
    await page.getByRole("button", { name: "Bookmarked" }).waitFor();
    const bm = bodies(shell, "/api/vexa/handout-bookmark")[0];
    check(bm.op === "add" && bm.blockId === "b1" && bm.heading === "Hand hygiene", `bookmark body ${JSON.stringify(bm)}`);
    check(await page.getByText("BOOKMARKS · 1").isVisible(), "the bookmark is listed");

    // The reader in both themes, with its listed highlight and the "finished?" button at the end.
    check(await page.getByRole("button", { name: /FINISHED THIS HANDOUT\?\s*Mark as read/ }).isVisible(), "the button at the end");
    await a11yScan(page, "handout reader");
    await page.getByRole("button", { name: "Mark as read" }).first().click();
    await page.getByRole("button", { name: "Read", exact: true }).waitFor();
    check(bodies(shell, "/api/vexa/handout-mark")[0].read === true, "marked read");
    await shot("handout-reader");

    // Leaving the reader saves the position.
    await page.getByRole("link", { name: "Fundamentals" }).click();
    await until("the position is saved", () => bodies(shell, "/api/vexa/handout-reading").length >= 1);
    check(bodies(shell, "/api/vexa/handout-reading")[0].handoutId === HANDOUT, "position of this handout");
  });

  test("handout reader: a stored highlight is painted and listed; an unknown handout is not found", { shell: true }, async ({ page, base, shell }) => {
    const mark = { id: "m1", blockId: "b4", anchor: { blockId: "b4", blockHash: "h4", path: "text", start: 0, end: 6, quote: "Gloves", prefix: "", suffix: " never" }, color: 0, note: "check", createdAt: 1 };
    shell.routes["local/handout"] = (body) =>
      body.id === HANDOUT ? { status: 200, body: { handout: handoutView({ marks: [mark], reading: { lastBlockId: "b3", completed: false } }) } } : { status: 404, body: { error: "not_found" } };
    await page.goto(`${base}/handouts/${HANDOUT}`);
    await page.getByText("YOUR HIGHLIGHTS · 1").waitFor();
    check(await page.locator("aside").getByText("check").isVisible(), "the note is listed");
    const painted = await page.evaluate(() => (CSS.highlights ? CSS.highlights.get("ho-c0")?.size ?? 0 : -1));
    check(painted === 1 || painted === -1, `one range painted yellow (${painted})`);
    await page.goto(`${base}/handouts/00000000-0000-4000-8000-0000000000ff`);
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
  });

  test("handout reader: the narrated episode follows the text, opens answers and marks the handout read", { shell: true }, async ({ page, base, shell, shot }) => {
    const player = fakePlayer(shell);
    shell.routes["local/handout-audio-index"] = { status: 200, body: { audio: { [HANDOUT]: { durationMs: 60_000 }, [NEXT]: { durationMs: 90_000 } } } };
    shell.routes["local/handout"] = (body) => ({
      status: 200,
      body: { handout: body.id === NEXT ? narratedView({ id: NEXT, title: "Gloves", prev: { id: HANDOUT, title: "Hand hygiene" }, next: null }) : narratedView() },
    });
    shell.routes["/api/vexa/handout-reading"] = { status: 200, body: { ok: true } };
    await page.goto(`${base}/handouts/${HANDOUT}`);
    await page.getByText("NARRATED EPISODE").waitFor();
    check(await page.getByText("Listen · 1 min").isVisible(), "the index duration");
    await until("the status channel", () => player.calls("audio_events").length === 1);
    await page.getByRole("button", { name: "Listen" }).click();
    await until("load, then play", () => player.calls("audio_play").length === 1);
    check(player.calls("audio_load")[0].args.handoutId === HANDOUT, "loads this handout's episode");

    // The live block is tinted; chapters come from the level-2 headings.
    await player.status(HANDOUT, { positionMs: 2_000, block: "b2" });
    await page.getByText("NOW PLAYING").waitFor();
    await until("the live block", () => page.locator('[data-block="b2"][data-live]').count());
    const chapters = page.getByRole("navigation", { name: "IN THIS EPISODE" });
    check((await chapters.getByRole("button").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()).join("|") === "Hand hygiene 0:00|Gloves 0:05", "two chapters");
    await player.status(HANDOUT, { positionMs: 7_000, block: "b4" });
    await until("the tint moves", () => page.locator('[data-block="b4"][data-live]').count());
    check(await page.locator('[data-block="b2"][data-live]').count() === 0, "one live block");
    await shot("reader-episode-playing");

    // Listening through the worked problem's answer opens it.
    const worked = page.locator('[data-block="w1"] details');
    await player.status(HANDOUT, { positionMs: 10_000, block: "w1" });
    check(!(await worked.evaluate((d) => d.open)), "closed before its answer");
    await player.status(HANDOUT, { positionMs: 11_500, block: "w1" });
    await until("the answer opens", () => worked.evaluate((d) => d.open));

    // "Play from here" starts at the block's first cue.
    await page.locator('[data-block="b3"]').hover();
    await page.locator('[data-block="b3"]').getByRole("button", { name: "Play from here" }).click();
    await until("seek and play", () => player.calls("audio_play").length === 2);
    check(player.calls("audio_seek").at(-1).args.ms === 5_000, `seek to 5 s (${JSON.stringify(player.calls("audio_seek"))})`);
    await player.status(HANDOUT, { positionMs: 7_500, block: "b4" });

    // A wheel turn hands scrolling back to the user.
    const follow = page.getByRole("switch", { name: "Follow along in the text" });
    check(await follow.isChecked(), "following");
    await page.mouse.move(400, 400);
    await page.mouse.wheel(0, 200);
    await until("follow mode off", async () => !(await follow.isChecked()));

    // A natural end: shown read, with the toast; the listened block becomes the reading position.
    await player.status(HANDOUT, { playing: false, ended: true, naturalEnd: true, positionMs: 60_000, block: "w1" });
    await page.getByText("Finished listening. Marked as read").waitFor();
    await page.getByText("FINISHED", { exact: true }).waitFor();
    check(await page.getByRole("button", { name: "Read", exact: true }).isVisible(), "the read button");
    await until("the position is handed over", () => bodies(shell, "/api/vexa/handout-reading").some((b) => b.lastBlockId === "b4"));
    await shot("reader-episode-finished");

    // Up next: the next handout's reader starts its episode by itself.
    await page.getByRole("button", { name: /UP NEXT/ }).click();
    await page.waitForURL(`${base}/handouts/${NEXT}`);
    await until("the next episode loads", () => player.calls("audio_load").some((c) => c.args.handoutId === NEXT));
    check(player.calls("audio_stop").length >= 1, "leaving the handout stops playback");
    await until("and plays", () => player.calls("audio_play").length === 3);
  });

  test("handout reader: reading reports study time; toggles say Hide; Play from here on a highlight and on new text", { shell: true }, async ({ page, base, shell, shot }) => {
    await page.clock.install();
    const player = fakePlayer(shell);
    const mark = { id: "m1", blockId: "b4", anchor: { blockId: "b4", blockHash: "h4", path: "text", start: 0, end: 6, quote: "Gloves", prefix: "", suffix: " never" }, color: 0, note: null, createdAt: 1 };
    const view = narratedView({ marks: [mark] });
    view.doc.blocks.push({ type: "check", id: "c1", h: "hc", question: [{ v: "How long do you rub?" }], answer: [[{ v: "Twenty seconds, every surface." }]] });
    shell.routes["local/handout-audio-index"] = { status: 200, body: { audio: { [HANDOUT]: { durationMs: 60_000 } } } };
    shell.routes["local/handout"] = { status: 200, body: { handout: view } };
    shell.routes["/api/vexa/handout-reading"] = { status: 200, body: { ok: true } };
    // Reports that fail are dropped quietly; the next one goes out as usual.
    shell.routes["local/handout-active"] = { status: 503, body: { error: "store_unavailable" } };
    const pings = () => shell.reads("local/handout-active").length;
    await page.goto(`${base}/handouts/${HANDOUT}`);
    await page.getByText("YOUR HIGHLIGHTS · 1").waitFor();
    await until("the first activity report", () => pings() === 1);
    check(JSON.stringify(bodies(shell, "local/handout-active")[0]) === "{}", "an empty body");
    // Within 15 seconds, more activity is not reported again.
    await page.keyboard.press("ArrowDown");
    await page.mouse.wheel(0, 120);
    await settle(200);
    check(pings() === 1, `at most one report per 15 s (${pings()})`);
    await page.clock.fastForward(16_000);
    await page.mouse.move(200, 300);
    await page.mouse.down();
    await page.mouse.up();
    await until("a report after 15 s of reading", () => pings() === 2);
    // A hidden page reports nothing.
    await page.clock.fastForward(16_000);
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    });
    await settle(200);
    check(pings() === 2, "nothing while hidden");
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await until("a report when the page shows again", () => pings() === 3);
    check(await page.locator(".toast").count() === 0, "failed reports show nothing");

    // The worked problem's and the quick check's toggles say what pressing them does.
    for (const [show, hide, answer] of [["Show solution", "Hide solution", "Five."], ["Show answer", "Hide answer", "Twenty seconds, every surface."]]) {
      check(!(await page.getByText(answer, { exact: true }).isVisible()), `closed: ${answer} hidden`);
      await page.getByText(show, { exact: true }).click();
      await page.getByText(hide, { exact: true }).waitFor();
      check(await page.getByText(answer, { exact: true }).isVisible(), `open: ${answer} shown`);
      if (show === "Show solution") await shot("reader-worked-open");
      await page.getByText(hide, { exact: true }).click();
      await page.getByText(show, { exact: true }).waitFor();
      check(!(await page.getByText(answer, { exact: true }).isVisible()), `closed again: ${answer} hidden`);
    }

    // Clicking inside the stored highlight offers Play from here, which starts at its block.
    await page.evaluate(() => {
      const text = document.querySelector('[data-block="b4"] [data-path="text"] [data-off]').firstChild;
      const range = document.createRange();
      range.setStart(text, 2);
      range.collapse(true);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    });
    await page.locator('[data-block="b4"] [data-path="text"]').dispatchEvent("mouseup");
    const toolbar = page.getByRole("toolbar", { name: "Edit highlight" });
    await toolbar.waitFor();
    check((await toolbar.getByRole("button", { name: "Yellow" }).getAttribute("aria-pressed")) === "true", "Yellow is pressed");
    await shot("reader-highlight-popover");
    await toolbar.getByRole("button", { name: "Play from here" }).click();
    await until("load, seek and play", () => player.calls("audio_play").length === 1);
    await until("the seek to the highlight's block", () => player.calls("audio_seek").some((c) => c.args.ms === 7_000));
    check(!(await toolbar.isVisible()), "the popover closes");

    // Newly selected text offers it too; the selection goes once it plays.
    await page.getByText("Rub for twenty seconds, covering every surface.", { exact: true }).dblclick();
    const fresh = page.getByRole("toolbar", { name: "Highlight" });
    await fresh.waitFor();
    check((await page.evaluate(() => window.getSelection().toString())).trim().length > 0, "a word is selected");
    await fresh.getByRole("button", { name: "Play from here" }).click();
    await until("the seek to the selected block", () => player.calls("audio_seek").some((c) => c.args.ms === 2_000));
    check(!(await fresh.isVisible()), "the popover closes");
    check((await page.evaluate(() => window.getSelection().toString())) === "", "the selection is cleared");
  });

  test("handout reader: on a narrow window the bar offers Back to audio", { shell: true }, async ({ page, base, shell, shot }) => {
    await page.setViewportSize({ width: 800, height: 700 });
    const player = fakePlayer(shell);
    shell.routes["local/handout-audio-index"] = { status: 200, body: { audio: { [HANDOUT]: { durationMs: 60_000 } } } };
    shell.routes["local/handout"] = { status: 200, body: { handout: narratedView() } };
    shell.routes["/api/vexa/handout-reading"] = { status: 200, body: { ok: true } };
    await page.goto(`${base}/handouts/${HANDOUT}`);
    await page.getByRole("button", { name: "Listen · 1 min" }).click();
    await until("play", () => player.calls("audio_play").length === 1);
    await player.status(HANDOUT, { positionMs: 9_000, block: "w1" });
    const bar = page.getByRole("region", { name: "Handout audio" });
    await bar.waitFor();
    await page.mouse.move(300, 200);
    await page.mouse.wheel(0, -400);
    const chip = bar.getByRole("button", { name: "Back to audio" });
    await chip.waitFor();
    await shot("reader-episode-narrow");
    await chip.click();
    await chip.waitFor({ state: "detached" });
    await until("the narrated block in view", () => page.locator('[data-block="w1"]').evaluate((el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    }));
    // Keys that only move through the page keep following.
    await page.keyboard.press("PageDown");
    check(!(await chip.isVisible()), "PageDown keeps follow mode");
  });

  test("handouts index: reading progress and where to continue", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/handouts"] = {
      status: 200,
      body: {
        exam: { id: "e1", name: "Exam One" }, total: 3, read: 1, inProgress: 1, notesCount: 2,
        resume: { id: HANDOUT, title: "Hand hygiene", next: false, upNext: false, lastBlockId: "b3", state: "inProgress", place: "Chapter 1, Hygiene", subjectId: "s1", subjectName: "Fundamentals", subjectPosition: 1 },
        subjects: [{ id: "s1", name: "Fundamentals", position: 1, chapters: 2, hasQuickReference: true, states: ["read", "inProgress", "notStarted"], read: 1, total: 3, started: true, next: { id: HANDOUT, title: "Hand hygiene", upNext: false, lastBlockId: "b3" } }],
      },
    };
    await page.goto(`${base}/handouts`);
    await page.getByText("of 3 handouts read").waitFor();
    check(await page.getByText("1 more is in progress.").isVisible(), "the in-progress line");
    check((await page.getByRole("link", { name: /CONTINUE READING/ }).getAttribute("href")) === `/handouts/${HANDOUT}?block=b3`, "continue at the saved block");
    check(await page.getByText("1 of 3 read").isVisible(), "the subject's status");
    check((await page.getByRole("progressbar", { name: "Handouts read" }).getAttribute("aria-valuenow")) === "1", "the read bar");
    await shot("handouts-index");
  });
}
