// Browser tests of the screens whose content can be long, which render only what is near the view:
// a tutor conversation of 80 turns and one of eight formula sheets, and a mistakes list of 300
// rows (ordinary stems, full stems, stems holding an unclosed "<?"). What is not rendered keeps its
// place (a gap of its height) and its controls stay in the Tab order, in document order, both ways.

import { a11yScan, check, until } from "./helpers.mjs";
import { EXAM } from "./fixtures.mjs";

const CONV = "7b0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a95";
const range = (n, f) => Array.from({ length: n }, (_, i) => f(i));

/** A conversation of `turns` questions, each answered by `reply(k)`. */
function conversation(shell, turns, reply) {
  const items = range(turns, (k) => [{ id: `u${k}`, kind: "user", text: `Question ${k}: which test classifies lease ${k}?` }, { id: `a${k}`, kind: "ai", text: reply(k) }]).flat();
  shell.routes["local/tutor"] = { status: 200, body: { modes: [], balance: 40, exam: null, examId: null, conversations: [{ id: CONV, title: "Leases" }] } };
  const view = () => ({ status: 200, body: { conversation: { id: CONV, title: "Leases", contextTokens: 10, maxContextTokens: 100000 }, thread: { items, pending: null, failed: false }, picker: null, balance: 40 } });
  shell.routes["local/tutor/conversation"] = view;
  shell.routes["/api/vexa/tutor/thread"] = view;
  return items;
}

/** A formula sheet of 150 lines, one formula a line. */
const sheet = (k) => range(150, (i) => `${i + 1}. $x_{${k}} = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}, \\quad \\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}$`).join("\n");

/** What a list's window holds: the items rendered, and how many the list stands for. */
const windowOf = (loc) =>
  loc.evaluate((list) => ({
    rendered: list.querySelectorAll(":scope > [data-i]").length,
    count: Math.max(0, ...[...list.children].map((el) => Number(el.dataset.end ?? Number(el.dataset.i) + 1))),
  }));

/** Where the focus is: [the item's index, what the control says], else what holds it. */
const focusedStop = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    const item = a?.closest("[data-i]")?.dataset.i;
    const name = a?.getAttribute("aria-label") || a?.textContent?.trim().slice(0, 30);
    if (item !== undefined) return `${item} ${name}`;
    return a === document.body ? "the page" : a?.dataset.standIn !== undefined ? "a stand-in" : `outside: ${name}`;
  });

/** Presses `key` `n` times, answering where the focus went each time. */
async function walk(page, key, n) {
  const out = [];
  for (let k = 0; k < n; k++) {
    await page.keyboard.press(key);
    out.push(await focusedStop(page));
  }
  return out;
}

/** How far the thread's end is below its view. */
const fromEnd = (page) => page.evaluate(() => {
  const t = document.querySelector("[data-testid=thread]");
  return t.scrollHeight - t.scrollTop - t.clientHeight;
});

/** Measures, from now until `done` answers true, the longest gap between frames and the longest
 *  task. */
const WATCH = `window.__watch = { last: performance.now(), gap: 0, task: 0 };
  new PerformanceObserver((l) => l.getEntries().forEach((e) => (__watch.task = Math.max(__watch.task, e.duration)))).observe({ type: "longtask" });
  (function tick(t) { __watch.gap = Math.max(__watch.gap, t - __watch.last); __watch.last = t; requestAnimationFrame(tick); })(performance.now());`;

const go = (page, path) =>
  page.evaluate((path) => {
    history.pushState({}, "", path);
    dispatchEvent(new PopStateEvent("popstate"));
  }, path);

export function registerLongLists(test) {
  test("tutor, 80 turns: only the turns near the view render; Tab and Shift+Tab visit every control in order; the focused turn stays", { shell: true }, async ({ page, base, shell, shot }) => {
    conversation(shell, 80, (k) => `Answer ${k}: look at the **transfer** of ownership first, see [the standard](https://x.ph/${k}).`);
    await page.goto(`${base}/tutor/${CONV}`);
    await page.getByRole("textbox", { name: "Message Velune" }).waitFor();
    const thread = page.getByTestId("turns");
    await until("the conversation's end in view", async () => (await fromEnd(page)) <= 2);
    const opened = await windowOf(thread);
    check(opened.count === 160 && opened.rendered <= 40, `160 turns stand in the thread, at most 40 rendered (${JSON.stringify(opened)})`);
    await shot("tutor-80-turns");
    await a11yScan(page, "an 80-turn conversation, its early turns in a gap");

    // From the header's credits pill, Tab visits each turn's controls in order: its link, its copy
    // button; Shift+Tab goes back the same way. Never the page, never a stand-in.
    const expected = range(80, (k) => [`${2 * k} Copy message`, `${2 * k + 1} the standard`, `${2 * k + 1} Copy reply`]).flat();
    await page.getByRole("button", { name: /AI credits/ }).focus();
    const forward = await walk(page, "Tab", expected.length);
    check(JSON.stringify(forward) === JSON.stringify(expected), `Tab visits ${forward.filter((s, i) => s !== expected[i]).slice(0, 5)} where ${expected.filter((s, i) => s !== forward[i]).slice(0, 5)} were due`);
    const back = await walk(page, "Shift+Tab", expected.length - 1);
    check(JSON.stringify(back) === JSON.stringify(expected.slice(0, -1).reverse()), `Shift+Tab visits ${back.filter((s, i) => s !== expected[expected.length - 2 - i]).slice(0, 5)} out of order`);
    await page.keyboard.press("Shift+Tab");
    check((await page.evaluate(() => document.activeElement.closest("header")?.tagName)) === "HEADER", "before the first turn, the header");
    check((await windowOf(thread)).rendered <= 40, `still a window of turns (${(await windowOf(thread)).rendered})`);

    // The first turn's button keeps the focus while the view goes to the end; Tab goes on from it.
    await page.keyboard.press("Tab");
    check((await focusedStop(page)) === "0 Copy message", "the first turn's button focused");
    await page.evaluate(() => {
      const t = document.querySelector("[data-testid=thread]");
      t.scrollTop = t.scrollHeight;
    });
    await until("the last turns rendered", () => page.evaluate(() => !!document.querySelector("[data-i='159']")));
    await page.waitForTimeout(300);
    check((await focusedStop(page)) === "0 Copy message", `the focus stays on the first turn (${await focusedStop(page)})`);
    await page.keyboard.press("Tab");
    check((await focusedStop(page)) === "1 the standard", `Tab goes on to the next control (${await focusedStop(page)})`);
  });

  test("tutor, eight formula sheets: the window holds a sheet or two, what the view shows stays where it is, a streamed reply is followed", { shell: true }, async ({ page, base, shell, shot }) => {
    const items = conversation(shell, 8, sheet);
    await page.goto(`${base}/tutor`);
    await page.getByRole("textbox", { name: "Message Velune" }).waitFor();
    await page.evaluate(WATCH);
    await go(page, `/tutor/${CONV}`);
    const thread = page.getByTestId("turns");
    await until("the last sheet whole", async () => (await page.locator("[data-i='15'] .md:not([aria-busy])").count()) === 1, 60_000);
    const opened = await windowOf(thread);
    const sheets = await page.locator("[data-kind=ai]").count();
    check(opened.count === 16 && sheets <= 2, `16 turns, at most two sheets in the page (${JSON.stringify(opened)}, ${sheets} sheets)`);
    check((await fromEnd(page)) <= 2, "the conversation opens at its end");
    await shot("tutor-eight-sheets");

    // The learner drags the scroll bar up a long way: the sheets there are rendered, and the line
    // at the top of the view stays where it came to rest, however tall they turn out to be.
    const topLine = () => page.evaluate(() => {
      const t = document.querySelector("[data-testid=thread]");
      const box = t.getBoundingClientRect();
      const at = document.elementFromPoint(box.left + box.width / 2, box.top + 30);
      const item = at?.closest("[data-i], [data-gap]");
      return item ? { item: item.dataset.i, text: (at.textContent ?? "").slice(0, 30), at: Math.round(at.getBoundingClientRect().top - box.top), gap: item.dataset.gap !== undefined } : null;
    });
    /** The line at the top once the texts near the view have filled in and the view has been
     *  still for half a second. */
    const restingLine = async () => {
      let last = null;
      for (let still = 0; still < 5; ) {
        await page.waitForTimeout(100);
        const line = await topLine();
        const filling = await page.evaluate(() => !!document.querySelector("[data-testid=turns] .md[aria-busy=true]"));
        still = line && !line.gap && !filling && JSON.stringify(line) === JSON.stringify(last) ? still + 1 : 0;
        last = line;
      }
      return last;
    };
    const box = await page.getByTestId("thread").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -600);
    await page.getByRole("button", { name: "Jump to latest" }).waitFor();
    await page.evaluate(() => {
      const t = document.querySelector("[data-testid=thread]");
      t.scrollTop = t.scrollHeight * 0.45;
    });
    const rested = await restingLine();
    check(!["14", "15"].includes(rested.item), `half way up, an earlier sheet is in view (${JSON.stringify(rested)})`);
    await page.waitForTimeout(1500);
    const later = await topLine();
    check(JSON.stringify(later) === JSON.stringify(rested), `the line at the top stays (${JSON.stringify(rested)} -> ${JSON.stringify(later)})`);
    // Real wheel turns up from there: the sheets above come in, and what the view shows stays.
    for (let k = 0; k < 4; k++) {
      await page.mouse.wheel(0, -1500);
      const rest = await restingLine();
      await page.waitForTimeout(1000);
      check(JSON.stringify(await topLine()) === JSON.stringify(rest), `wheel ${k + 1}: the line at the top stays (${JSON.stringify(rest)} -> ${JSON.stringify(await topLine())})`);
    }
    check((await page.locator("[data-kind=ai]").count()) <= 3, "a few sheets in the page");

    // Back at the end, a message sent: its reply streams and is followed to its end.
    await page.evaluate(() => {
      const t = document.querySelector("[data-testid=thread]");
      t.scrollTop = t.scrollHeight;
    });
    let end;
    shell.commands.tutor_turn = () => new Promise((resolve) => (end = resolve));
    shell.commands.tutor_cancel = null;
    await page.getByRole("textbox", { name: "Message Velune" }).fill("One more sheet.");
    await page.keyboard.press("Enter");
    await until("the turn under way", () => shell.channelIds("tutor_turn").length > 0);
    const channel = shell.channelIds("tutor_turn")[0];
    for (let k = 0; k < 30; k++) {
      await page.evaluate(([id, k, t]) => window.__VEXA_SHELL__.deliver(id, JSON.stringify({ index: k, message: { event: "delta", data: { t } } })), [channel, k, `${k + 1}. $y_{${k}} = \\sqrt{${k}}$\n`]);
      await page.waitForTimeout(60);
    }
    await until("the streamed reply's last line", async () => (await page.locator("[aria-label=Conversation] .md").last().locator(".katex").count()) === 30);
    await until("the stream followed to its end", async () => (await fromEnd(page)) <= 2);
    items.push({ id: "u8", kind: "user", text: "One more sheet." }, { id: "a8", kind: "ai", text: range(30, (k) => `${k + 1}. $y_{${k}} = \\sqrt{${k}}$`).join("\n") });
    end({ ok: true });
    await until("the turn ended, the thread read again", async () => (await windowOf(thread)).count === 18);
    await until("the end in view", async () => (await fromEnd(page)) <= 2);
    const watched = await page.evaluate(() => window.__watch);
    console.log(`     eight sheets: longest frame gap ${watched.gap.toFixed(0)} ms, longest task ${watched.task.toFixed(0)} ms`);
  });

  test("mistakes, 300 rows: only the rows near the view render; Tab and Shift+Tab visit every row in order; a pick keeps the place", { shell: true }, async ({ page, base, shell, shot }) => {
    const items = range(300, (i) => ({ questionId: `q${i}`, stem: `Stem of question ${i}: compute $\\frac{${i}}{7}$ and say which treatment applies.`, subjectId: "s1", subject: "Taxation", topicId: "t1", topic: "Value-added tax", at: Date.now() - 3_600_000 - i }));
    shell.routes["local/review"] = (body) => {
      const sel = items.find((x) => x.questionId === body.q) ?? items[0];
      return { status: 200, body: { exam: { ...EXAM, labelStyle: "letter" }, items, subject: null, selected: sel, question: null } };
    };
    await page.goto(`${base}/review/mistakes`);
    const list = page.getByRole("list", { name: "Mistakes" });
    await list.waitFor();
    const opened = await windowOf(list);
    check(opened.count === 300 && opened.rendered <= 60, `300 rows stand in the list, at most 60 rendered (${JSON.stringify(opened)})`);
    await a11yScan(page, "a list of 300 mistakes, its later rows in a gap");

    // From the chip "All 300", Tab visits every row in order, then "Compose a review"; Shift+Tab
    // goes back the same way.
    const expected = range(300, (i) => `${i} WRONG 1H AGO`);
    const rowStop = async () => {
      const s = await focusedStop(page);
      return s.replace(/^(\d+) (WRONG \w+ AGO).*$/, "$1 $2");
    };
    await page.getByRole("link", { name: "Taxation 300" }).focus();
    const forward = [];
    for (let k = 0; k < 300; k++) {
      await page.keyboard.press("Tab");
      forward.push(await rowStop());
    }
    check(JSON.stringify(forward) === JSON.stringify(expected), `Tab visits ${forward.filter((s, i) => s !== expected[i]).slice(0, 5)} out of order`);
    await page.keyboard.press("Tab");
    check((await focusedStop(page)) === "outside: Compose a review", `after the last row, Compose a review (${await focusedStop(page)})`);
    const back = [];
    for (let k = 0; k < 300; k++) {
      await page.keyboard.press("Shift+Tab");
      back.push(await rowStop());
    }
    check(JSON.stringify(back) === JSON.stringify([...expected].reverse()), `Shift+Tab visits ${back.filter((s, i) => s !== expected[299 - i]).slice(0, 5)} out of order`);
    check((await windowOf(list)).rendered <= 60, `still a window of rows (${(await windowOf(list)).rendered})`);

    // A row far down picked with the mouse: the list stays where it was, the row marked.
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight * 0.7));
    const row = page.locator("a[href$='q=q210']");
    await until("row 210 rendered", () => row.count().then((n) => n === 1));
    await row.scrollIntoViewIfNeeded();
    await page.waitForTimeout(400);
    const before = await row.evaluate((el) => Math.round(el.getBoundingClientRect().top));
    await row.click();
    await page.waitForURL(/q=q210$/);
    await until("the row marked", async () => (await row.getAttribute("aria-current")) === "true");
    await page.waitForTimeout(400);
    const after = await row.evaluate((el) => Math.round(el.getBoundingClientRect().top));
    check(Math.abs(after - before) <= 1, `the picked row stays where it was (${before} -> ${after})`);
    await shot("mistakes-300");
  });

  test("mistakes, 300 full stems and 300 stems holding an unclosed <?: the list opens with the page answering", { shell: true }, async ({ page, base, shell }) => {
    const full = (i) => `A lessee signs lease ${i}. ${range(12, (j) => `Year ${j}: payments of $${1000 + j}$ at rate $r_{${j}} = \\frac{${j}}{100}$, discounted by $\\left(1 + r\\right)^{-${j}}$.`).join(" ")} Which classification applies?`;
    const hostile = (i) => `Stem ${i} a${"<?".repeat(1400)}`;
    for (const [what, stem] of [["full stems", full], ["stems holding an unclosed <?", hostile]]) {
      const items = range(300, (i) => ({ questionId: `q${i}`, stem: stem(i), subjectId: "s1", subject: "Taxation", topicId: "t1", topic: "Value-added tax", at: Date.now() - 60_000 }));
      shell.routes["local/review"] = { status: 200, body: { exam: { ...EXAM, labelStyle: "letter" }, items, subject: null, selected: null, question: null } };
      // Opened from another screen, its code loaded.
      await page.goto(`${base}/review/mistakes`);
      await page.getByRole("list", { name: "Mistakes" }).waitFor();
      await go(page, "/study/at-rest");
      await page.getByRole("heading", { name: "Nothing here." }).waitFor();
      await page.waitForTimeout(500);
      await page.evaluate(WATCH);
      const t0 = Date.now();
      await go(page, "/review/mistakes");
      await page.getByRole("list", { name: "Mistakes" }).waitFor();
      await page.waitForTimeout(1000);
      const watched = await page.evaluate(() => window.__watch);
      const list = await windowOf(page.getByRole("list", { name: "Mistakes" }));
      check(list.count === 300 && list.rendered <= 60, `${what}: a window of the 300 rows (${JSON.stringify(list)})`);
      // Rendered all at once, these held the page 1.1-1.5 s and 5.5 s.
      console.log(`     ${what}: longest frame gap ${watched.gap.toFixed(0)} ms, longest task ${watched.task.toFixed(0)} ms`);
      check(watched.gap < 700, `${what}: the page answered (longest frame gap ${watched.gap.toFixed(0)} ms, task ${watched.task.toFixed(0)} ms, ${Date.now() - t0} ms)`);
    }
  });
}
