// Browser tests of the handout screens: the reader (a passage highlighted by selecting it, a
// page bookmarked, the read toggle and the book's links, the position saved on leaving and while
// listening, stored highlights painted, edited and removed, a subtopic's, an offline and an
// unknown handout) and the index with its reading progress, with the fake shell answering the
// routes as the native side does.

import { a11yScan, check, gate, inTheme, pasteInto, settle, token, until } from "./helpers.mjs";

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
/** A body as text with its members in name order, at every depth: a route reads members by name. */
const bodyText = (body) => JSON.stringify(body, (_key, v) =>
  v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : 1))) : v);

/** Shows or hides the page as the window does (minimised, another workspace). */
const setVisibility = (page, state) =>
  page.evaluate((state) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    document.dispatchEvent(new Event("visibilitychange"));
  }, state);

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
  test("handout reader: highlight a passage, bookmark the page, mark read; the read toggle and the book's links", { shell: true }, async ({ page, base, shell, shot }) => {
    // The last handout ends with links the window cannot open and formulas past its budget: one
    // defining a command, a matrix of 2,000 cells and 1,500 more.
    const math = (v) => ({ k: "math", v });
    const matrix = `\\begin{matrix}${"&".repeat(2000)}\\end{matrix}`;
    const heavy = { type: "para", id: "b5", h: "h5", text: [{ v: "See " }, { v: "the rules", href: "http://x.ph/rules" }, { v: " or " }, { v: "write", href: "mailto:help@x.ph" },
      { v: ": " }, math("\\def\\x{a}\\x\\x"), math(matrix), ...Array.from({ length: 1500 }, () => math("x"))] };
    const last = handoutView({ id: NEXT, title: "Gloves", prev: { id: HANDOUT, title: "Hand hygiene" }, next: null });
    last.doc = { ...last.doc, blocks: [...last.doc.blocks, heavy] };
    shell.routes["local/handout"] = (body) => ({ status: 200, body: { handout: body.id === NEXT ? last : handoutView() } });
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

    // Not read: the book offers to mark it and to skip to the next handout; no previous one.
    const book = page.getByRole("navigation", { name: "Book" });
    const bookTexts = async () => (await book.locator("a, button").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
    const hrefs = async () => book.locator("a").evaluateAll((links) => links.map((a) => a.getAttribute("href")));
    check(JSON.stringify(await bookTexts()) === JSON.stringify(["FINISHED THIS HANDOUT? Mark as read", "Skip to next"]), `book ${await bookTexts()}`);
    check(JSON.stringify(await hrefs()) === JSON.stringify([`/handouts/${NEXT}`]), `skip to ${await hrefs()}`);
    const apart = await book.evaluate((nav) => {
      const [mark, skip] = [nav.querySelector("button"), nav.querySelector("a")].map((e) => e.getBoundingClientRect());
      return Math.max(skip.left - mark.right, skip.top - mark.bottom);
    });
    check(apart >= 12, `"Skip to next" stands apart from "Mark as read" (${apart} px)`);
    // The reader in both themes, with its listed highlight and the "finished?" button at the end.
    await a11yScan(page, "handout reader");

    // The header toggle shows the new state at once and cannot be pressed while the change runs;
    // a failure puts it back with the error's toast.
    const toggle = page.locator('button[title="Mark as read"], button[title="Mark as unread"]');
    const toggleState = async () => [await toggle.innerText(), await toggle.getAttribute("aria-pressed"), await toggle.getAttribute("title"), await toggle.isDisabled()].join("|");
    const held = gate();
    shell.routes["/api/vexa/handout-mark"] = async () => {
      await held.wait;
      return { status: 503, body: { error: "offline" } };
    };
    check((await toggleState()) === "Mark as read|false|Mark as read|false", `unread toggle ${await toggleState()}`);
    await toggle.click();
    await until("shown read at once", async () => (await toggleState()) === "Read|true|Mark as unread|true");
    check(JSON.stringify(await bookTexts()) === JSON.stringify(["NEXT Gloves"]), `the book while read ${await bookTexts()}`);
    held.open();
    await page.locator(".toast.bad").getByText("You're offline. Check your connection and try again.").waitFor();
    await until("back to unread", async () => (await toggleState()) === "Mark as read|false|Mark as read|false");
    check(JSON.stringify(await bookTexts()) === JSON.stringify(["FINISHED THIS HANDOUT? Mark as read", "Skip to next"]), `the book unread again ${await bookTexts()}`);

    // Read and unread with a toast from the header; the top block goes with read only.
    shell.routes["/api/vexa/handout-mark"] = { status: 200, body: { ok: true } };
    await toggle.click();
    await page.locator(".toast:not(.bad)").getByText("Marked as read").waitFor();
    await page.getByRole("button", { name: "Read", exact: true }).waitFor();
    check(bodies(shell, "/api/vexa/handout-mark")[0].read === true, "marked read");
    check(bodyText(bodies(shell, "/api/vexa/handout-mark").at(-1)) === bodyText({ handoutId: HANDOUT, read: true, lastBlockId: "b1" }), `read body ${JSON.stringify(bodies(shell, "/api/vexa/handout-mark").at(-1))}`);
    check(JSON.stringify(await bookTexts()) === JSON.stringify(["NEXT Gloves"]) && JSON.stringify(await hrefs()) === JSON.stringify([`/handouts/${NEXT}`]), `next ${await bookTexts()}`);
    await shot("handout-reader");
    await until("the toggle free again", async () => !(await toggle.isDisabled()));
    await toggle.click();
    await page.locator(".toast:not(.bad)").getByText("Marked as unread").waitFor();
    check(bodyText(bodies(shell, "/api/vexa/handout-mark").at(-1)) === bodyText({ handoutId: HANDOUT, read: false }), `unread body ${JSON.stringify(bodies(shell, "/api/vexa/handout-mark").at(-1))}`);

    // The button at the end of the text marks it read without a toast.
    await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => (t.dataset.seen = "1")));
    await book.getByRole("button", { name: /Mark as read/ }).click();
    await until("marked read from the end", async () => (await toggleState()) === "Read|true|Mark as unread|false");
    check(bodyText(bodies(shell, "/api/vexa/handout-mark").at(-1)) === bodyText({ handoutId: HANDOUT, read: true, lastBlockId: "b1" }), `end body ${JSON.stringify(bodies(shell, "/api/vexa/handout-mark").at(-1))}`);
    check((await page.locator(".toast:not([data-seen])").count()) === 0, "no toast from the end of the text");

    // Leaving the reader saves the position.
    await page.getByRole("link", { name: "Fundamentals" }).click();
    await until("the position is saved", () => bodies(shell, "/api/vexa/handout-reading").length >= 1);
    check(bodies(shell, "/api/vexa/handout-reading")[0].handoutId === HANDOUT, "position of this handout");

    // The last handout of the book: the previous one on the left; read, the way back to the
    // contents; unread, no skip.
    await page.goto(`${base}/handouts/${NEXT}`);
    await page.getByRole("heading", { name: "Gloves", level: 1 }).waitFor();
    check(JSON.stringify(await bookTexts()) === JSON.stringify(["PREVIOUS Hand hygiene", "FINISHED THIS HANDOUT? Mark as read"]), `last, unread ${await bookTexts()}`);
    // Its links show as text with their address; the formulas within the block's allowance are
    // typeset (after its five spans, 100 each: (1,100,000 - 500) / (400 + 34 x 11 elements of
    // "x") = 1,420), the others show as their source.
    const b5 = page.locator('[data-block="b5"]');
    check((await b5.innerText()).startsWith("See the rules (http://x.ph/rules) or write (help@x.ph): ") && (await b5.locator("a").count()) === 0, "links as text");
    check((await b5.locator(".katex").count()) === 1420, "1,420 formulas typeset");
    const sources = await b5.locator("code[data-math]").allInnerTexts();
    check(sources.length === 82 && sources[0] === "\\def\\x{a}\\x\\x" && sources[1] === matrix && sources.slice(2).every((t) => t === "x"), `the others as their source (${sources.length})`);
    await toggle.click();
    await until("the end of the book", async () => JSON.stringify(await bookTexts()) === JSON.stringify(["PREVIOUS Hand hygiene", "END OF THE BOOK Back to contents"]));
    check(JSON.stringify(await hrefs()) === JSON.stringify([`/handouts/${HANDOUT}`, "/handouts/book/s1"]), `last, read ${await hrefs()}`);
  });

  test("handout reader: stored highlights are painted, listed and edited; a subtopic's, an offline and an unknown handout", { shell: true }, async ({ page, base, shell, shot }) => {
    const mark = { id: "m1", blockId: "b4", anchor: { blockId: "b4", blockHash: "h4", path: "text", start: 0, end: 6, quote: "Gloves", prefix: "", suffix: " never" }, color: 0, note: "check", createdAt: 1 };
    // Made when the paragraph read "twenty seconds, covering every surface.": found again by its
    // quote and suffix at 8..22 of "Rub for twenty seconds, covering every surface.".
    const moved = { id: "m2", blockId: "b2", anchor: { blockId: "b2", blockHash: "h2-old", path: "text", start: 0, end: 14, quote: "twenty seconds", prefix: "", suffix: ", covering every surface." }, color: 3, note: null, createdAt: 2 };
    // On a block this version no longer has.
    const gone = { id: "m3", blockId: "b9", anchor: { blockId: "b9", blockHash: "h9", path: "text", start: 0, end: 11, quote: "Dry \uFFFC hands", prefix: "", suffix: "" }, color: 1, note: "old note", createdAt: 3 };
    const SUBTOPIC = "00000000-0000-4000-8000-0000000000a1";
    const OFFLINE = "00000000-0000-4000-8000-0000000000a2";
    // More text after the highlights, so that the page scrolls.
    const doc = handoutView().doc;
    const more = Array.from({ length: 12 }, (_, i) => ({ type: "para", id: `x${i}`, h: `hx${i}`, text: [{ v: "Dry the hands with a single-use towel and turn the tap off with it. ".repeat(3) }] }));
    const view = handoutView({ doc: { ...doc, blocks: [...doc.blocks, ...more] }, marks: [mark, moved, gone], reading: { lastBlockId: "b3", completed: false } });
    // The handout that cannot be fetched yet: unavailable, then offline, then fetched.
    const fetched = { status: 200, body: { handout: handoutView({ id: OFFLINE, title: "Fetched at last" }) } };
    let fetch = { status: 502, body: { error: "handout_unavailable" } };
    shell.routes["local/handout"] = (body) => {
      if (body.id === HANDOUT || body.id === SUBTOPIC) return { status: 200, body: { handout: view } };
      if (body.id === OFFLINE) return fetch;
      return { status: 404, body: { error: "not_found" } };
    };
    let markReply = null;
    shell.routes["/api/vexa/handout-marks"] = () => {
      const reply = markReply ?? { status: 200, body: { ok: true, id: "10000000-0000-4000-8000-000000000002" } };
      markReply = null;
      return reply;
    };
    // (A note may go out as typed: the native side trims it and stores a blank one as none.)
    const marks = () => bodies(shell, "/api/vexa/handout-marks").map((b) => (typeof b.note === "string" ? { ...b, note: b.note.trim() || null } : b));
    await page.goto(`${base}/handouts/${HANDOUT}`);
    const side = page.locator("aside");
    await side.getByText("YOUR HIGHLIGHTS · 2").waitFor();

    // Painted with the browser's custom highlights: each set holds the text of its highlights, and
    // the style sheet gives each colour its RGB at alpha 0x8C.
    const painted = () => page.evaluate(() => {
      const texts = (name) => [...(CSS.highlights.get(name) ?? [])].map((r) => r.toString());
      return JSON.stringify(["ho-c0", "ho-c1", "ho-c2", "ho-c3", "ho-note"].map(texts));
    });
    const paintedAs = (want) => until(`painted ${JSON.stringify(want)}`, async () => (await painted()) === JSON.stringify(want));
    check(await page.evaluate(() => typeof Highlight === "function" && !!CSS.highlights), "the browser offers CSS custom highlights");
    await paintedAs([["Gloves"], [], [], ["twenty seconds"], ["Gloves"]]);
    const colours = await page.evaluate(() => ["ho-c0", "ho-c1", "ho-c2", "ho-c3"].map((n) =>
      getComputedStyle(document.querySelector('[data-block="b2"] [data-path="text"]'), `::highlight(${n})`).backgroundColor));
    const rgba = (text) => text.match(/[\d.]+/g).map(Number);
    [[242, 212, 107], [159, 211, 160], [158, 195, 236], [240, 168, 184]].forEach((rgb, i) => {
      const [r, g, b, a] = rgba(colours[i]);
      check(r === rgb[0] && g === rgb[1] && b === rgb[2] && Math.abs(a - 0x8c / 255) < 0.005, `ho-c${i} painted ${colours[i]}`);
    });
    // A note's dotted underline takes the accent of the theme the text is shown in.
    for (const theme of ["dark", "light"]) {
      await inTheme(page, theme, async () => {
        const underline = await page.evaluate(() => getComputedStyle(document.querySelector('[data-block="b4"] [data-path="text"]'), "::highlight(ho-note)").textDecorationColor);
        const accent = await token(page, "--accent");
        check(underline === accent, `the note's underline in the ${theme} theme: ${underline}, the accent ${accent}`);
      });
    }

    // Listed in the order of the text; the moved one says so; the lost one is listed apart, its
    // formula shown as "[formula]".
    const listed = side.locator("section").filter({ hasText: "YOUR HIGHLIGHTS" }).getByRole("button");
    const listedTexts = async () => (await listed.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
    check(JSON.stringify(await listedTexts()) === JSON.stringify(["twenty seconds Updated text", "Gloves check"]), `listed ${await listedTexts()}`);
    const earlier = side.locator("section").filter({ hasText: "FROM AN EARLIER VERSION · 1" });
    check(await earlier.getByText("The text these were on was changed or removed.").isVisible(), "why they are apart");
    check(await earlier.getByText("Dry [formula] hands", { exact: true }).isVisible() && (await earlier.getByText("old note").isVisible()), "the lost highlight's quote and note");
    await shot("reader-highlights-stored");

    // Clicking inside a highlight opens its toolbar with its colour pressed.
    const clickInside = async (block, offset) => {
      await page.evaluate(([block, offset]) => {
        const text = document.querySelector(`[data-block="${block}"] [data-path="text"] [data-off]`).firstChild;
        const range = document.createRange();
        range.setStart(text, offset);
        range.collapse(true);
        window.getSelection().removeAllRanges();
        window.getSelection().addRange(range);
      }, [block, offset]);
      await page.locator(`[data-block="${block}"] [data-path="text"]`).dispatchEvent("mouseup");
      const toolbar = page.getByRole("toolbar", { name: "Edit highlight" });
      await toolbar.waitFor();
      return toolbar;
    };
    let toolbar = await clickInside("b4", 2);
    const pressed = async () => (await Promise.all(["Yellow", "Green", "Blue", "Pink"].map((c) => toolbar.getByRole("button", { name: c }).getAttribute("aria-pressed")))).join();
    check((await pressed()) === "true,false,false,false", `Yellow pressed (${await pressed()})`);
    check(await toolbar.getByRole("button", { name: "Edit note" }).isVisible() && !(await toolbar.getByRole("button", { name: "Report" }).isVisible()), "Edit note, no Report");
    // The toolbar closes on any scroll.
    await page.evaluate(() => window.scrollBy(0, -1));
    await toolbar.waitFor({ state: "detached" });

    // A colour change that fails leaves the highlight as it was; one that succeeds repaints it.
    markReply = { status: 500, body: { error: "failed" } };
    toolbar = await clickInside("b4", 2);
    await toolbar.getByRole("button", { name: "Green" }).click();
    await page.locator(".toast.bad").getByText("Couldn't save that. Please try again.").waitFor();
    check(!(await toolbar.isVisible()), "the toolbar closes");
    await paintedAs([["Gloves"], [], [], ["twenty seconds"], ["Gloves"]]);
    toolbar = await clickInside("b4", 2);
    await toolbar.getByRole("button", { name: "Green" }).click();
    await paintedAs([[], ["Gloves"], [], ["twenty seconds"], ["Gloves"]]);
    check(bodyText(marks().at(-1)) === bodyText({ op: "color", id: "m1", color: 1 }), `colour body ${JSON.stringify(marks().at(-1))}`);
    const tint = await listed.nth(1).locator("span").first().evaluate((el) => getComputedStyle(el).backgroundColor);
    check(rgba(tint).slice(0, 3).join() === "159,211,160", `listed in green (${tint})`);

    // A note pasted past its 2,000 characters is cut, and the dialog says so; one long unbroken
    // run wraps in the list rather than widening its entry.
    toolbar = await clickInside("b4", 2);
    await toolbar.getByRole("button", { name: "Edit note" }).click();
    const longNote = page.getByRole("dialog", { name: "Note" });
    await pasteInto(page, longNote.getByPlaceholder("Your note"), "w".repeat(2100));
    await longNote.getByRole("status").filter({ hasText: "Cut to 2,000 characters: the rest of the pasted text didn't fit." }).waitFor();
    check((await longNote.getByText("2,000 / 2,000", { exact: true }).count()) === 1, "the count at the limit");
    await longNote.getByRole("button", { name: "Save" }).click();
    await longNote.waitFor({ state: "detached" });
    check(marks().at(-1).note === "w".repeat(2000), `the note cut to 2,000 characters (${marks().at(-1).note?.length})`);
    await until("the long note listed", async () => ((await listedTexts())[1] ?? "").length > 2000);
    const fits = await page.getByRole("complementary", { name: "Your bookmarks and highlights" }).evaluate((aside) => ({ aside: aside.clientWidth, scroll: aside.scrollWidth, entries: [...aside.querySelectorAll("li")].map((li) => Math.round(li.getBoundingClientRect().width)) }));
    check(fits.scroll <= fits.aside && fits.entries.every((w) => w <= fits.aside), `the entries fit the side column ${JSON.stringify(fits)}`);

    // The note: trimmed; blank removes it.
    for (const [typed, sent, shown] of [["  wash first  ", "wash first", "Gloves wash first"], ["   ", null, "Gloves"]]) {
      toolbar = await clickInside("b4", 2);
      await toolbar.getByRole("button", { name: "Edit note" }).click();
      const dialog = page.getByRole("dialog", { name: "Note" });
      const area = dialog.getByPlaceholder("Your note");
      check((await area.getAttribute("maxlength")) === "2000", "at most 2,000 characters");
      await area.fill(typed);
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "detached" });
      check(bodyText(marks().at(-1)) === bodyText({ op: "note", id: "m1", note: sent }), `note body ${JSON.stringify(marks().at(-1))}`);
      await until(`listed as ${shown}`, async () => (await listedTexts())[1] === shown);
      const note = (await listed.nth(1).locator("span").allTextContents())[1] ?? null;
      check(note === sent, `the listed note ${JSON.stringify(note)}`);
    }
    await paintedAs([[], ["Gloves"], [], ["twenty seconds"], []]);
    toolbar = await clickInside("b4", 2);
    check(await toolbar.getByRole("button", { name: "Note", exact: true }).isVisible(), "Note again without a note");

    // Remove; and Delete in the list of lost highlights.
    await toolbar.getByRole("button", { name: "Remove" }).click();
    await side.getByText("YOUR HIGHLIGHTS · 1").waitFor();
    check(bodyText(marks().at(-1)) === bodyText({ op: "delete", id: "m1" }), `remove body ${JSON.stringify(marks().at(-1))}`);
    await paintedAs([[], [], [], ["twenty seconds"], []]);
    await earlier.getByRole("button", { name: "Delete" }).click();
    await earlier.waitFor({ state: "detached" });
    check(bodyText(marks().at(-1)) === bodyText({ op: "delete", id: "m3" }), `delete body ${JSON.stringify(marks().at(-1))}`);

    // New text with a note: Yellow; the dialog stays open when the handout is full.
    await page.evaluate(() => {
      const text = document.querySelector('[data-block="b4"] [data-path="text"] [data-off]').firstChild;
      const range = document.createRange();
      range.setStart(text, 1);
      range.setEnd(text, 3);
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
    });
    await page.locator('[data-block="b4"]').dispatchEvent("mouseup");
    await page.getByRole("toolbar", { name: "Highlight" }).getByRole("button", { name: "Note", exact: true }).click();
    const noteDialog = page.getByRole("dialog", { name: "Highlight with a note" });
    await noteDialog.getByPlaceholder("Your note").fill(" mind the cuffs ");
    markReply = { status: 429, body: { error: "too_many" } };
    await noteDialog.getByRole("button", { name: "Save" }).click();
    await page.locator(".toast.bad").getByText("This handout already has a lot of highlights.").waitFor();
    check(await noteDialog.isVisible() && (await side.getByText("YOUR HIGHLIGHTS · 1").isVisible()), "still open, nothing added");
    await noteDialog.getByRole("button", { name: "Save" }).click();
    await noteDialog.waitFor({ state: "detached" });
    const add = { op: "add", handoutId: HANDOUT, blockId: "b4", path: "text", start: 0, end: 6, color: 0, note: "mind the cuffs" };
    check(bodyText(marks().at(-1)) === bodyText(add), `add body ${JSON.stringify(marks().at(-1))}`);
    await side.getByText("YOUR HIGHLIGHTS · 2").waitFor();
    await paintedAs([["Gloves"], [], [], ["twenty seconds"], ["Gloves"]]);

    // (Moving on inside the app, as its links do.)
    const go = (path) => page.evaluate((path) => {
      history.pushState(null, "", path);
      dispatchEvent(new PopStateEvent("popstate", { state: null }));
    }, path);
    const at = (path) => until(`at ${path}`, () => page.url() === `${base}${path}`).catch((e) => {
      throw new Error(`${e.message}; at ${page.url()}`);
    });

    // A subtopic's id ends at its handout's address in place of its own (back returns to where the
    // reader was before), keeping a block of 1 to 16 lower-case letters and digits and dropping
    // any other.
    await go(`/handouts/${SUBTOPIC}?block=b3`);
    await at(`/handouts/${HANDOUT}?block=b3`);
    await page.goBack();
    await at(`/handouts/${HANDOUT}`);
    for (const block of ["B3", "b_3", "b0000000000000003"]) {
      await go(`/handouts/${SUBTOPIC}?block=${block}`);
      await at(`/handouts/${HANDOUT}`);
    }
    await page.getByRole("heading", { name: "Hand hygiene", level: 1 }).waitFor();

    // A handout that cannot be fetched: the error card after one read, and "Try again" reads it
    // again.
    const readsOf = (id) => bodies(shell, "local/handout").filter((b) => b.id === id).length;
    await go(`/handouts/${OFFLINE}`);
    await page.getByText("We couldn\u2019t open this on your computer just now.").waitFor();
    check(readsOf(OFFLINE) === 1, `one read of the handout that failed (${readsOf(OFFLINE)})`);
    fetch = { status: 503, body: { error: "offline" } };
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("Connect to the internet to open this handout the first time. After that it opens offline.").waitFor();
    await shot("reader-offline");
    fetch = fetched;
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("heading", { name: "Fetched at last", level: 1 }).waitFor();

    // An unknown handout: "Nothing here." after one read, inside the app's frame; its link leads
    // home inside the app (the runner fails the test on any error raised in the page).
    const UNKNOWN = "00000000-0000-4000-8000-0000000000ff";
    await go(`/handouts/${UNKNOWN}`);
    const nothing = page.getByRole("heading", { name: "Nothing here." });
    await nothing.waitFor();
    check(readsOf(UNKNOWN) === 1, `one read of the unknown handout (${readsOf(UNKNOWN)})`);
    check(await page.getByRole("navigation").isVisible(), "the sidebar beside the not-found page");
    await page.getByRole("link", { name: "Back to Home" }).click();
    await at("/");
    await nothing.waitFor({ state: "detached" });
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

  test("handout reader: reading reports study time; toggles say Hide; Play from here on a highlight and on new text; the place saved while listening", { shell: true }, async ({ page, base, shell, shot }) => {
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

    // While the narration plays, the position saved on the clock, on hiding and on quitting is
    // the block being read aloud when the view follows it or the page is hidden; otherwise the
    // block at the top of the view (the page is at its top: the heading b1).
    await page.evaluate(() => window.scrollTo(0, 0));
    const lastSave = () => bodies(shell, "/api/vexa/handout-reading").at(-1)?.lastBlockId;
    const follow = page.getByRole("switch", { name: "Follow along in the text" });
    const liveAt = async (block, positionMs) => {
      await player.status(HANDOUT, { positionMs, block });
      await until(`the live block ${block}`, () => page.locator(`[data-block="${block}"][data-live]`).count());
    };
    await liveAt("b4", 7_000);
    check(await follow.isChecked(), "following after Play from here");
    await page.clock.fastForward(10_000);
    await until("the clock's save sends the narrated block", () => lastSave() === "b4");
    await liveAt("w1", 9_500);
    await setVisibility(page, "hidden");
    await until("hiding the page sends the narrated block", () => lastSave() === "w1");
    await setVisibility(page, "visible");
    await follow.click();
    await until("follow mode off", async () => !(await follow.isChecked()));
    await liveAt("c1", 12_000);
    await page.clock.fastForward(10_000);
    await until("not following, the clock's save sends the top block", () => lastSave() === "b1");
    await setVisibility(page, "hidden");
    await until("hidden, the narrated block even without following", () => lastSave() === "c1");
    await setVisibility(page, "visible");
    await follow.click();
    await until("follow mode on", () => follow.isChecked());
    await liveAt("b2", 3_000);
    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pagehide")));
    await until("quitting sends the narrated block", () => lastSave() === "b2");
    check(JSON.stringify(bodies(shell, "/api/vexa/handout-reading").at(-1)) === JSON.stringify({ handoutId: HANDOUT, lastBlockId: "b2" }), "the save's body");
    // Paused, the view's own place counts again.
    await player.status(HANDOUT, { playing: false, positionMs: 3_000, block: "b2" });
    await page.getByText("PAUSED").waitFor();
    await page.clock.fastForward(10_000);
    await until("paused, the clock's save sends the top block", () => lastSave() === "b1");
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
