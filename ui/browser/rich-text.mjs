// Rich text in the page: a long reply is parsed off the page's thread (the production build's
// worker, loaded under the production Content-Security-Policy), one whose parse never ends shows
// as written while the page goes on answering, and a reply still streaming shows all that has
// arrived, not only its first slice.

import { longReply } from "../../bench/long_reply.mjs";
import { check, until } from "./helpers.mjs";

const CONV = "7b0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a93";

/** A conversation of one question and `reply`; the thread's items, which a turn adds to. */
function conversation(shell, reply) {
  const items = [{ id: "u1", kind: "user", text: "Tell me." }, { id: "a1", kind: "ai", text: reply }];
  shell.routes["local/tutor"] = { status: 200, body: { modes: [], balance: 40, exam: null, examId: null, conversations: [{ id: CONV, title: "Chat" }] } };
  const view = () => ({ status: 200, body: { conversation: { id: CONV, title: "Chat", contextTokens: 10, maxContextTokens: 100000 }, thread: { items, pending: null, failed: false }, picker: null, balance: 40 } });
  shell.routes["local/tutor/conversation"] = view;
  shell.routes["/api/vexa/tutor/thread"] = view;
  return items;
}

// The longest time the page's thread went without running a task of its own, from now on.
const HEARTBEAT = `window.__beat = { last: performance.now(), longest: 0 };
  setInterval(() => { const now = performance.now(); __beat.longest = Math.max(__beat.longest, now - __beat.last); __beat.last = now; }, 20);`;

/** The formulas written complete in a text: "$…$" and "$$…$$". */
const formulas = (text) => (text.match(/\$\$?[^$]+\$\$?/g) ?? []).length;

export function registerRichText(test) {
  test("rich text: a reply whose parse never ends shows as written while the page answers", { shell: true }, async ({ page, base, shell }) => {
    const workers = [];
    page.on("worker", (w) => workers.push(w.url()));
    // Processing instructions never closed: the parser looks for the end of each to the text's end.
    const hostile = `Bench\n\na${"<?".repeat(31_995)}`;
    conversation(shell, hostile);
    await page.goto(`${base}/tutor`);
    await page.evaluate(HEARTBEAT);
    await page.evaluate((id) => {
      history.pushState({}, "", `/tutor/${id}`);
      dispatchEvent(new PopStateEvent("popstate"));
    }, CONV);
    const reply = page.locator("[data-kind=ai] .md");
    await reply.waitFor();
    // The reply as written, in parts cut at line ends.
    const written = () => reply.evaluate((md) => [...md.querySelectorAll("p.md-rest")].map((p) => p.textContent).join("").replace(/\n/g, ""));
    const whole = hostile.replace(/\n/g, "");
    await until("the reply as written", async () => (await written()) === whole, 20_000);
    await until("the parse given up", async () => (await reply.getAttribute("aria-busy")) === null, 20_000);
    check((await written()) === whole, "the whole reply shows as written");
    check(workers.some((url) => /\/assets\/richtext\.worker-[\w-]+\.js$/.test(url)), `the parse ran in the app's own worker: ${workers}`);
    // Parsed on the page, this reply held it for 18 s.
    const longest = await page.evaluate(() => window.__beat.longest);
    check(longest < 2000, `the page answered all along (longest pause ${longest.toFixed(0)} ms)`);
  });

  test("rich text: what warms the page's formulas while it is idle is out of reach and leaves nothing behind", { shell: true }, async ({ page, base, shell }) => {
    conversation(shell, "At rest");
    // Every element the page adds straight into the body, as it was added.
    await page.addInitScript(() => {
      window.__added = [];
      addEventListener("DOMContentLoaded", () =>
        new MutationObserver((changes) => {
          for (const node of changes.flatMap((c) => [...c.addedNodes])) {
            if (node.nodeType !== 1) continue;
            const style = getComputedStyle(node);
            window.__added.push({ node, hidden: node.getAttribute("aria-hidden") === "true", inert: node.inert, faint: Number(style.opacity) <= 0.01, behind: Number(style.zIndex) < 0, pointer: style.pointerEvents, formulas: node.querySelectorAll(".katex").length });
          }
        }).observe(document.body, { childList: true }),
      );
    });
    await page.goto(`${base}/tutor/${CONV}`);
    await page.getByText("At rest").waitFor();
    const seen = () => page.evaluate(() => window.__added.map(({ node, ...rest }) => ({ ...rest, left: node.isConnected })));
    // The sample is laid out six times, one round after another while the page is idle: every
    // round over, none of them is left.
    await until("the page's formulas warmed", async () => {
      const samples = (await seen()).filter((a) => a.formulas > 0);
      return samples.length === 6 && samples.every((a) => !a.left);
    }, 30_000);
    for (const a of (await seen()).filter((a) => a.formulas > 0)) {
      check(a.hidden && a.inert && a.faint && a.behind && a.pointer === "none", `the sample is hidden from assistive technology, input and sight: ${JSON.stringify(a)}`);
    }
    check((await page.locator("body .katex").count()) === 0, "no formula of the sample stays in the page");
  });

  test("rich text: a streaming reply shows all that has arrived", { shell: true }, async ({ page, base, shell }) => {
    const items = conversation(shell, "At rest");
    let end;
    shell.commands.tutor_turn = () => new Promise((resolve) => (end = resolve));
    shell.commands.tutor_cancel = null;
    await page.goto(`${base}/tutor/${CONV}`);
    await page.getByText("At rest").waitFor();
    await page.getByRole("textbox", { name: "Message Velune" }).fill("Ratios, please.");
    await page.keyboard.press("Enter");
    const channel = await until("the turn's channel", () => shell.channelIds("tutor_turn")[0]);
    const reply = longReply();
    // The reply streams on, 50 characters every 50 ms, until the test has looked.
    await page.evaluate(
      ([id, text]) => {
        window.__sent = 0;
        let index = 0;
        window.__feed = setInterval(() => {
          if (window.__sent >= text.length) return clearInterval(window.__feed);
          const t = text.slice(window.__sent, window.__sent + 50);
          window.__sent += t.length;
          window.__VEXA_SHELL__.deliver(id, JSON.stringify({ index: index++, message: { event: "delta", data: { t } } }));
        }, 50);
      },
      [channel, reply],
    );
    const live = page.locator("[aria-label=Conversation] .md").last();
    const onScreen = () => live.evaluate((md) => md.querySelectorAll(".katex").length).catch(() => 0);
    // Halfway through, every formula of the reply's first third is on screen while it goes on.
    await until("the stream halfway", () => page.evaluate(() => window.__sent >= 11_000));
    const early = formulas(reply.slice(0, 7000));
    await until(`the first third's ${early} formulas on screen while the reply streams`, async () => (await onScreen()) >= early, 15_000);
    check((await page.evaluate(() => window.__sent)) < reply.length, "the reply was still streaming");
    await until("the whole reply sent", () => page.evaluate((n) => window.__sent >= n, reply.length));
    await until("every formula on screen", async () => (await onScreen()) === formulas(reply), 20_000);
    items.push({ id: "u2", kind: "user", text: "Ratios, please." }, { id: "a2", kind: "ai", text: reply });
    end({ ok: true });
    const kept = page.locator("[data-kind=ai] .md").last();
    await until("the reply kept in the thread, whole", async () => (await kept.evaluate((md) => md.querySelectorAll(".katex").length)) === formulas(reply), 20_000);
  });
}
