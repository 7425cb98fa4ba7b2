// Browser tests of a long handout in the reader, which renders only the blocks near the view:
// opening at a saved place far down, jumps from the side lists to blocks that were not rendered
// (a highlight, a bookmarked page), a highlight made there, the scroll bar dragged into the
// middle, the reading position saved on leaving, a block named in the address, and the
// narration followed to a block that was not rendered, with a worked problem opened while it
// was out of the page.

import { check, until } from "./helpers.mjs";

const HANDOUT = "00000000-0000-4000-8000-000000000031";
const COUNT = 1500;

/** A long document: a level-2 heading every 25 blocks, paragraphs with a formula now and then,
 * and a worked problem at b1010. */
function longDoc() {
  const blocks = [];
  for (let i = 0; i < COUNT; i++) {
    const id = `b${i}`;
    if (i % 25 === 0) blocks.push({ type: "heading", id, h: `h${i}`, level: 2, text: [{ v: `Section ${i / 25}` }] });
    else if (i === 1010) blocks.push({ type: "worked", id, h: `h${i}`, problem: [{ v: "How long is the rub?" }], steps: [[{ v: "Count." }]], result: [{ v: "Twenty seconds." }] });
    else {
      const text = [{ v: `Paragraph ${i} keeps hands clean through every moment of care, before and after touching a patient. ` }];
      if (i % 3 === 0) text.push({ k: "math", v: "x^2" }, { v: " stays inline." });
      blocks.push({ type: "para", id, h: `h${i}`, text });
    }
  }
  return { hash: "long", blocks };
}

const mark = (id, blockId, note = null) => {
  const quote = "Paragraph";
  return { id, blockId, anchor: { blockId, blockHash: `h${blockId.slice(1)}`, path: "text", start: 0, end: 9, quote, prefix: "", suffix: ` ${blockId.slice(1)} keeps hands clean th` }, color: 2, note, createdAt: Number(blockId.slice(1)) };
};

function longView(over = {}) {
  return {
    id: HANDOUT,
    kind: "subtopic",
    title: "Hand hygiene, the long version",
    kicker: "Hygiene",
    subject: { id: "s1", name: "Fundamentals" },
    contentVersion: 7,
    doc: longDoc(),
    images: {},
    prev: null,
    next: null,
    marks: [mark("m-near", "b10", "early note"), mark("m-far", "b1401")],
    reading: { completed: false, lastBlockId: "b1200" },
    phoneNotes: ["b1205"],
    textBoxes: [{ id: "t1", blockId: "b1205", text: "A box written far down" }],
    bookmarks: [{ id: "bm1", blockId: "b50", i: 50, label: null, heading: "Section 2", contentVersion: 7, createdAt: 1 }],
    online: false,
    ...over,
  };
}

const bodies = (shell, path) => shell.reads(path).map((c) => c.args.body);
const rendered = (page, id) => page.locator(`[data-block="${id}"] .ho-field`).count();
const renderedCount = (page) => page.locator("[data-block]").count();
/** Where a block's top and bottom are in the view, or null when it is not rendered. */
const place = (page, id) =>
  page.evaluate((id) => {
    const el = document.querySelector(`[data-block="${id}"]`);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, view: window.innerHeight };
  }, id);
const inView = async (page, id) => {
  const p = await place(page, id);
  return !!p && p.top >= -2 && p.bottom <= p.view + 2;
};

/** Waits until a block is at the top of the view; a failure says where the page stood. */
async function atTop(page, id, what) {
  try {
    await until(what, async () => {
      const p = await place(page, id);
      return p && Math.abs(p.top) <= 2;
    });
  } catch (e) {
    const where = await page.evaluate(() => ({ scroll: scrollY, height: document.scrollingElement.scrollHeight, focus: document.activeElement?.tagName, fonts: document.fonts.status }));
    throw new Error(`${e.message}: ${id} at ${JSON.stringify(await place(page, id))}, page ${JSON.stringify(where)}, ${await renderedCount(page)} blocks rendered`);
  }
}

/** Selects the first `length` characters of a block's text and lets the reader see it. */
async function selectIn(page, id, length) {
  await page.evaluate(([id, length]) => {
    const text = document.querySelector(`[data-block="${id}"] [data-path="text"] [data-off]`).firstChild;
    const range = document.createRange();
    range.setStart(text, 0);
    range.setEnd(text, length);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }, [id, length]);
  await page.locator(`[data-block="${id}"]`).dispatchEvent("mouseup");
}

/** A handout of 180 blocks for the keyboard: headings, long paragraphs with formulas, a worked
 * problem and a quick check in every 15 blocks and a paragraph with a link in every 30. */
export function keysDoc() {
  const blocks = [];
  for (let i = 0; i < 180; i++) {
    const id = `k${i}`;
    if (i % 12 === 0) blocks.push({ type: "heading", id, h: id, level: 2, text: [{ v: `Part ${i / 12 + 1}` }] });
    else if (i % 15 === 7) blocks.push({ type: "worked", id, h: id, problem: [{ v: `Problem ${i}: how long is the rub?` }], steps: [[{ v: "Count to twenty." }]], result: [{ v: "Twenty seconds." }] });
    else if (i % 15 === 13) blocks.push({ type: "check", id, h: id, question: [{ v: `Check ${i}: when are gloves changed?` }], answer: [[{ v: "Between patients." }]] });
    else if (i % 30 === 20) blocks.push({ type: "para", id, h: id, text: [{ v: "The guideline is at " }, { v: `source ${i}`, href: `https://example.org/guide/${i}` }, { v: ", with its evidence." }] });
    else blocks.push({ type: "para", id, h: id, text: [{ v: `Paragraph ${i}. ` + "Clean hands before and after every patient contact, and after touching the patient's surroundings. ".repeat(6 + (i % 6)) }, { k: "math", v: "t \\ge 20\\,\\mathrm{s}" }] });
  }
  return { hash: "keys", blocks };
}

/** The Tab stops of `keysDoc` in document order: [block id, "summary" or "a"]. */
export const keyStops = (doc) => doc.blocks.flatMap((b) => (b.type === "worked" || b.type === "check" ? [[b.id, "summary"]] : b.text?.some((s) => s.href) ? [[b.id, "a"]] : []));

export function registerHandoutWindow(test) {
  test("long handout: opens at a far saved place, jumps to blocks not rendered, highlights there", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/handout"] = { status: 200, body: { handout: longView() } };
    shell.routes["/api/vexa/handout-marks"] = { status: 200, body: { ok: true, id: "10000000-0000-4000-8000-000000000031" } };
    shell.routes["/api/vexa/handout-bookmark"] = { status: 200, body: { ok: true, id: "20000000-0000-4000-8000-000000000031" } };
    shell.routes["/api/vexa/handout-reading"] = { status: 200, body: { ok: true } };
    await page.goto(`${base}/handouts/${HANDOUT}`);

    // The saved place, 1,200 blocks down, opens at the top of the view; the page holds only the
    // blocks around it.
    await until("the saved block rendered", () => rendered(page, "b1200"));
    await atTop(page, "b1200", "the saved block at the top");
    // A block above the view that grows (a font or a picture arriving) while the view moves, both
    // before the next frame: the view stays on the block at its top, moved only by the scroll.
    const grown = await page.evaluate(() => {
      const above = document.querySelector('[data-block="b1200"]').previousElementSibling;
      scrollBy(0, 10);
      above.style.paddingBottom = "40px";
      return above.dataset.block;
    });
    check(grown === "b1199", `the block above the saved one is rendered (${grown})`);
    await until("the saved block stays at the top, 10 pixels scrolled", async () => {
      const p = await place(page, "b1200");
      return p && Math.abs(p.top + 10) <= 2;
    });
    await page.evaluate(() => document.querySelector('[data-block="b1199"]').style.removeProperty("padding-bottom"));
    check((await renderedCount(page)) < 150, `a few screens of ${COUNT} blocks are in the page (${await renderedCount(page)})`);
    check((await rendered(page, "b0")) === 0 && (await rendered(page, "b1401")) === 0, "the blocks far above and below are not rendered");
    check(await page.getByText("A box written far down").isVisible(), "the phone's text box beside its block");
    check(await page.locator('[data-block="b1205"]').getByText("Notes on your phone").isVisible(), "the phone-notes marker");
    await shot("long-handout-saved-place");

    // A highlight whose block was not rendered: choosing it in the list renders the block in the
    // middle of the view and paints the highlight there.
    const side = page.locator("aside");
    await side.getByText("YOUR HIGHLIGHTS · 2").waitFor();
    await side.getByRole("button", { name: /early note/ }).click();
    await until("the highlight's block rendered and in view", async () => (await rendered(page, "b10")) && inView(page, "b10"));
    await until("the highlight painted", () => page.evaluate(() => {
      const set = CSS.highlights.get("ho-c2");
      return !!set && [...set].some((r) => r.startContainer.parentElement?.closest('[data-block="b10"]') && r.toString() === "Paragraph");
    }));
    check((await rendered(page, "b1200")) === 0, "the saved place has left the page");

    // A new highlight in a block that was not rendered a moment ago.
    await selectIn(page, "b12", 12);
    const toolbar = page.getByRole("toolbar", { name: "Highlight" });
    await toolbar.waitFor();
    await toolbar.getByRole("button", { name: "Green" }).click();
    await until("the highlight added", () => bodies(shell, "/api/vexa/handout-marks").length === 1);
    const add = bodies(shell, "/api/vexa/handout-marks")[0];
    check(add.blockId === "b12" && add.path === "text" && add.start === 0 && add.end === 12 && add.color === 1, `add body ${JSON.stringify(add)}`);
    await side.getByText("YOUR HIGHLIGHTS · 3").waitFor();

    // The bookmarked page (its start, b50) comes to the top of the view from the list.
    await side.getByRole("button", { name: /^Section 2/ }).first().click();
    await until("the bookmarked page at the top", async () => {
      const p = await place(page, "b50");
      return p && Math.abs(p.top) <= 2;
    });
    check(await page.getByRole("button", { name: "Bookmarked" }).isVisible(), "the header shows the page bookmarked");

    // The far highlight, below everything rendered so far.
    await side.getByRole("button", { name: /Paragraph/ }).last().click();
    await until("the far highlight's block in view", async () => (await rendered(page, "b1401")) && inView(page, "b1401"));

    // The scroll bar dragged to the middle: the blocks that land in view are rendered.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight / 2));
    await until("blocks rendered in the middle", () => page.evaluate(() => {
      const els = [...document.querySelectorAll("[data-block] .ho-field")].map((f) => f.closest("[data-block]"));
      return els.some((el) => {
        const r = el.getBoundingClientRect();
        return r.top >= 0 && r.top < window.innerHeight;
      });
    }));
    const middle = await page.evaluate(() => {
      const el = [...document.querySelectorAll("[data-block]")].find((e) => e.getBoundingClientRect().bottom > 0);
      return Number(el.dataset.block.slice(1));
    });
    check(middle > 500 && middle < 1000, `the middle of the page shows the middle of the document (b${middle})`);
    await shot("long-handout-middle");

    // To the end: the book's navigation after the last block, and still only a few screens.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await until("the last block rendered", () => rendered(page, `b${COUNT - 1}`));
    await until("the book navigation in view", () => page.getByRole("navigation", { name: "Book" }).isVisible());
    check((await renderedCount(page)) < 150, `after reading through, still a few screens in the page (${await renderedCount(page)})`);

    // Leaving saves the block at the top of the view. (Clicking the crumb would scroll the page
    // up to it first: the app is left here without moving the view.)
    await page.evaluate(() => {
      history.pushState(null, "", "/handouts/book/s1");
      dispatchEvent(new PopStateEvent("popstate", { state: null }));
    });
    // (A save on the ten-second clock may have come earlier, from wherever the view was then.)
    const lastSaved = () => bodies(shell, "/api/vexa/handout-reading").at(-1)?.lastBlockId ?? "";
    await until("the last place read saved", () => Number(lastSaved().slice(1)) > COUNT - 40);

    // A block named in the address opens at the top of the view in place of the saved place; a
    // name that is not 1 to 16 lower-case letters and digits is ignored (the other misfits are
    // dropped from a subtopic's redirect in handouts-road.mjs).
    for (const [param, at] of [["b700", "b700"], ["B700", "b1200"]]) {
      await page.goto(`${base}/handouts/${HANDOUT}?block=${param}`);
      await atTop(page, at, `?block=${param}: ${at} at the top`);
    }
  });

  test("long handout: follow mode brings a narrated block that was not rendered into view", { shell: true }, async ({ page, base, shell, shot }) => {
    const played = [];
    for (const cmd of ["audio_play", "audio_pause", "audio_seek", "audio_stop", "audio_rate", "audio_events"]) shell.commands[cmd] = (args) => void played.push({ cmd, args });
    const cues = Array.from({ length: COUNT }, (_, i) => ({ t: i * 2, block: `b${i}` }));
    cues.push({ t: 1010 * 2 + 1, block: "b1010" });
    shell.commands.audio_load = () => ({ ok: true, durationMs: COUNT * 2000, cues: { cues }, startMs: 0, rate: 1, stale: false, examCode: "NX" });
    shell.routes["local/handout-audio-index"] = { status: 200, body: { audio: { [HANDOUT]: { durationMs: COUNT * 2000 } } } };
    shell.routes["local/handout"] = { status: 200, body: { handout: longView({ reading: null, marks: [], bookmarks: [] }) } };
    shell.routes["/api/vexa/handout-reading"] = { status: 200, body: { ok: true } };
    let index = 0;
    const status = async (over) => {
      const channel = shell.channelIds("audio_events").at(-1);
      await shell.channel(channel, {
        index: index++,
        message: { handoutId: HANDOUT, loaded: true, playing: true, positionMs: 0, durationMs: COUNT * 2000, rate: 1, ended: false, naturalEnd: false, error: null, block: null, ...over },
      });
    };
    await page.goto(`${base}/handouts/${HANDOUT}`);
    await page.getByRole("button", { name: "Listen" }).click();
    await until("playing", () => played.some((p) => p.cmd === "audio_play"));
    await status({ positionMs: 10_000, block: "b5" });
    await until("the live block tinted", () => page.locator('[data-block="b5"][data-live]').count());

    // The narration moves on to a block 900 blocks down: it is rendered, tinted and brought to
    // the middle of the view.
    check((await rendered(page, "b900")) === 0, "b900 is not rendered yet");
    await status({ positionMs: 1_800_000, block: "b900" });
    await until("the narrated block rendered and in view", async () => (await rendered(page, "b900")) && inView(page, "b900"));
    check(await page.locator('[data-block="b900"][data-live]').count() === 1, "tinted");
    await until("the first screen has left the page once the view came to rest", async () => (await rendered(page, "b5")) === 0);
    await shot("long-handout-follow");

    // "Play from here" on a block near it starts at that block's cue.
    await page.locator('[data-block="b905"]').hover();
    await page.locator('[data-block="b905"]').getByRole("button", { name: "Play from here" }).click();
    await until("seek to b905", () => played.some((p) => p.cmd === "audio_seek" && p.args.ms === 1_810_000));

    // Scrolled away (follow mode off), the narration passes the worked problem's answer while
    // its block is out of the page; back with the narration, it is open.
    await page.mouse.move(400, 400);
    await page.mouse.wheel(0, -3000);
    const follow = page.getByRole("switch", { name: "Follow along in the text" });
    await until("follow mode off", async () => !(await follow.isChecked()));
    await until("the worked problem out of the page", async () => (await page.locator('[data-block="b1010"]').count()) === 0);
    await status({ positionMs: 2_020_500, block: "b1010" });
    await status({ positionMs: 2_021_200, block: "b1010" });
    await follow.click();
    await until("the worked problem rendered in view", async () => (await rendered(page, "b1010")) && inView(page, "b1010"));
    check(await page.locator('[data-block="b1010"] details').evaluate((d) => d.open), "its answer is open");
    check((await page.locator('[data-block="b1010"] summary').innerText()).includes("Hide solution"), "its toggle says Hide solution");
  });

  test("long handout by keyboard: the keys scroll as on a short page, Tab visits every control in order, the focus stays", { shell: true }, async ({ page, base, shell, shot }) => {
    const doc = keysDoc();
    shell.routes["local/handout"] = { status: 200, body: { handout: longView({ doc, reading: null, marks: [], bookmarks: [], phoneNotes: [], textBoxes: [] }) } };
    shell.routes["/api/vexa/handout-reading"] = { status: 200, body: { ok: true } };
    await page.goto(`${base}/handouts/${HANDOUT}`);
    await until("the first block", () => rendered(page, "k0"));
    const scrollY = () => page.evaluate(() => Math.round(scrollY));
    const end = () => page.evaluate(() => document.scrollingElement.scrollHeight - document.scrollingElement.clientHeight);
    /** The place the page comes to rest at after a key: unchanged for half a second. */
    const restingY = async () => {
      let last = await scrollY();
      for (let still = 0; still < 10; ) {
        await new Promise((r) => setTimeout(r, 50));
        const y = await scrollY();
        still = y === last ? still + 1 : 0;
        last = y;
      }
      return last;
    };
    // How far the browser's keys move a page that renders everything: a tall plain page in
    // another tab of the same window size.
    const plainPage = await page.context().newPage();
    await plainPage.setContent('<div style="height: 20000px"></div>');
    const plain = {};
    for (const key of ["PageDown", "ArrowDown"]) {
      await plainPage.evaluate(() => scrollTo(0, 3000));
      await plainPage.keyboard.press(key);
      await until(`${key} on the plain page`, () => plainPage.evaluate(() => scrollY !== 3000));
      await new Promise((r) => setTimeout(r, 500));
      plain[key] = (await plainPage.evaluate(() => scrollY)) - 3000;
    }
    const view = await plainPage.evaluate(() => document.scrollingElement.clientHeight);
    await plainPage.close();
    check(plain.PageDown > view / 2 && plain.ArrowDown > 0, `the keys scroll a plain page (${JSON.stringify(plain)})`);

    await page.locator("article").focus();
    let y = await restingY();
    for (const [key, step] of [["PageDown", plain.PageDown], ["PageDown", plain.PageDown], ["PageDown", plain.PageDown], ["PageDown", plain.PageDown], ["PageDown", plain.PageDown],
      [" ", plain.PageDown], ["ArrowDown", plain.ArrowDown], ["ArrowDown", plain.ArrowDown], ["ArrowUp", -plain.ArrowDown], ["PageUp", -plain.PageDown]]) {
      await page.keyboard.press(key);
      const now = await restingY();
      check(Math.abs(now - y - step) <= 1, `${key} moves ${step} px as on a plain page: from ${y} to ${now}`);
      y = now;
    }
    await page.keyboard.press("End");
    await until("End at the end", async () => (await restingY()) >= (await end()) - 1 && (await rendered(page, "k179")) > 0);
    check(await page.getByRole("navigation", { name: "Book" }).isVisible(), "the book's navigation in view at the end");
    await page.keyboard.press("Home");
    check((await restingY()) === 0, "Home at the top");
    await shot("long-handout-keys");

    // A paragraph (a margin below it) just past the edge of the rendered band above the view: in
    // a gap it would reach back over the edge, rendered it is past it. The reader still comes to
    // rest, never rendering it and dropping it again and again.
    await until("k14 rendered", async () => (await rendered(page, "k14")) || void (await page.evaluate(() => scrollBy(0, innerHeight / 2))));
    const edge = () => page.evaluate(() => (document.querySelector('[data-block="k14"]')?.getBoundingClientRect().bottom ?? NaN) + innerHeight - 50);
    for (let k = 0, off = await edge(); k < 5 && Math.abs(off) >= 1; k++, off = await edge()) {
      await page.evaluate((off) => scrollBy(0, off), off);
      await restingY();
    }
    check(Math.abs(await edge()) < 1, "k14 ends 50 px inside the band");
    await page.evaluate(() => scrollBy(0, 56));
    await restingY();
    const changes = await page.evaluate(() => new Promise((done) => {
      let n = 0;
      const mo = new MutationObserver((records) => (n += records.length));
      mo.observe(document.querySelector("[data-block]").parentElement, { childList: true });
      setTimeout(() => (mo.disconnect(), done(n)), 1000);
    }));
    check(changes === 0, `the reader at rest with a block at the edge (${changes} changes in a second)`);

    // Tab from the header's read toggle visits every answer toggle and link in document order,
    // the focus never on the page itself nor left on a stand-in; Shift+Tab goes back the same way.
    const focusedStop = () => page.evaluate(() => {
      const a = document.activeElement;
      const block = a?.closest("[data-block]")?.dataset.block;
      return block ? [block, a.tagName.toLowerCase()] : [a === document.body ? "the page" : a?.dataset.standIn !== undefined ? "a stand-in" : "outside", a?.textContent?.slice(0, 40)];
    });
    const expected = keyStops(doc);
    await page.locator("header").getByRole("button", { name: "Mark as read" }).focus();
    const forward = [];
    for (let k = 0; k < expected.length; k++) {
      await page.keyboard.press("Tab");
      forward.push(await focusedStop());
    }
    check(JSON.stringify(forward) === JSON.stringify(expected), `Tab visits ${JSON.stringify(forward)}, not ${JSON.stringify(expected)}`);
    await page.keyboard.press("Tab");
    check((await page.evaluate(() => !!document.activeElement.closest("nav[aria-label=Book]"))), "after the last control, the book's navigation");
    const back = [];
    for (let k = 0; k < expected.length; k++) {
      await page.keyboard.press("Shift+Tab");
      back.push(await focusedStop());
    }
    check(JSON.stringify(back) === JSON.stringify([...expected].reverse()), `Shift+Tab visits ${JSON.stringify(back)}`);
    await page.keyboard.press("Shift+Tab");
    check((await page.evaluate(() => document.activeElement.closest("header")?.tagName)) === "HEADER", "before the first control, the header");

    // The focused toggle far behind the view stays in the page with the focus on it; Tab goes on
    // from it.
    await page.keyboard.press("Tab");
    check(JSON.stringify(await focusedStop()) === JSON.stringify(expected[0]), "the first toggle focused again");
    await page.keyboard.press("End");
    await until("End at the end", async () => (await restingY()) >= (await end()) - 1);
    check(JSON.stringify(await focusedStop()) === JSON.stringify(expected[0]), `the focus stays on the first toggle (${JSON.stringify(await focusedStop())})`);
    // A newer version of the handout arrives (a sync run changed it): the focus stays there too.
    const revised = { ...doc, hash: "keys2", blocks: doc.blocks.map((b) => (b.id === "k178" ? { ...b, h: "k178b", question: [{ v: "Check 178, revised." }] } : b)) };
    shell.routes["local/handout"] = { status: 200, body: { handout: longView({ doc: revised, reading: null, marks: [], bookmarks: [], phoneNotes: [], textBoxes: [] }) } };
    await shell.emit("sync-status", { running: false, last: null, changed: true });
    await page.getByText("Check 178, revised.").waitFor();
    check(JSON.stringify(await focusedStop()) === JSON.stringify(expected[0]), `the focus stays on the first toggle in the new version (${JSON.stringify(await focusedStop())})`);
    await page.keyboard.press("Tab");
    check(JSON.stringify(await focusedStop()) === JSON.stringify(expected[1]), `Tab goes on to the second (${JSON.stringify(await focusedStop())})`);
    check((await renderedCount(page)) < 120, `still a few screens in the page (${await renderedCount(page)})`);
  });

  test("long handout of costly lines: the window renders what its allowance holds, from the top of the view, wherever the view goes", { shell: true }, async ({ page, base, shell }) => {
    // Forty one-line blocks, each of 440 formulas of no width (within a block's allowance): a
    // screen holds all of them, the page only one or two.
    const line = Array.from({ length: 440 }, () => ({ k: "math", v: "\\vphantom{\\frac{a}{b}}" }));
    const blocks = [{ type: "heading", id: "c0", h: "c0", level: 2, text: [{ v: "Costly lines" }] },
      ...Array.from({ length: 40 }, (_, i) => ({ type: "para", id: `c${i + 1}`, h: `c${i + 1}`, text: [{ v: `Line ${i + 1} ` }, ...line] }))];
    shell.routes["local/handout"] = { status: 200, body: { handout: longView({ doc: { hash: "costly", blocks }, reading: null, marks: [], bookmarks: [], phoneNotes: [], textBoxes: [] }) } };
    shell.routes["/api/vexa/handout-reading"] = { status: 200, body: { ok: true } };
    await page.goto(`${base}/handouts/${HANDOUT}`);
    await until("the first line", () => rendered(page, "c1"));
    const shown = () => page.evaluate(() => ({
      blocks: [...document.querySelectorAll("[data-block]")].map((b) => b.dataset.block),
      formulas: document.querySelectorAll("[data-block] .katex").length,
      source: document.querySelectorAll("[data-block] code[data-math]").length,
      inView: [...document.querySelectorAll("[data-block^=c]")].filter((b) => { const r = b.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }).length,
    }));
    const settled = async () => {
      let last = "";
      for (let still = 0; still < 6; ) {
        await new Promise((r) => setTimeout(r, 100));
        const now = JSON.stringify(await shown());
        still = now === last ? still + 1 : 0;
        last = now;
      }
      return JSON.parse(last);
    };
    const first = await settled();
    check(first.blocks.length <= 3 && first.blocks.includes("c1"), `the heading and a line or two, whole: ${JSON.stringify(first)}`);
    check(first.source === 0 && first.formulas >= 440, `their formulas typeset (${first.formulas}, ${first.source} as source)`);
    // Down the page: the line at the top of the view is rendered, and still only what the allowance holds.
    for (const y of [400, 900]) {
      await page.evaluate((y) => scrollTo(0, y), y);
      const now = await settled();
      const top = await page.evaluate(() => {
        for (const el of document.querySelectorAll("[data-block], [data-gap]")) if (el.getBoundingClientRect().bottom > 0) return el.dataset.block ?? `gap ${el.dataset.gap}`;
        return null;
      });
      check(now.blocks.length <= 3 && now.inView >= 1 && /^c\d+$/.test(top ?? ""), `at ${y} px: the line at the top of the view (${top}) and no more than the allowance: ${JSON.stringify(now)}`);
    }
  });
}
