// The fake desktop shell of the browser tests. In the page, an init script defines
// `window.__VEXA_SHELL__` exactly as the native shell's bridge does (JSON text both ways,
// callbacks by numeric id, channels as "__CHANNEL__:<id>", events through "plugin:event|listen")
// and posts every call to `window.webkit.messageHandlers.vexa`, which here is a Playwright
// binding answered by this module; raw-byte commands (a POST to "ipc://localhost/<cmd>") reach
// the same binding. The test decides the answers, drives events and channels,
// and reads the record of every call.

const PAGE_SCRIPT = `(() => {
  const callbacks = new Map();
  let nextId = 1;
  const post = (text) => window.__vexaFakeShellPost(text).then((r) =>
    r && Object.prototype.hasOwnProperty.call(r, "error") ? Promise.reject(r.error) : JSON.parse(r.reply));
  window.webkit = { messageHandlers: { vexa: { postMessage: post } } };
  window.__VEXA_SHELL__ = {
    invoke(cmd, args) {
      return window.webkit.messageHandlers.vexa.postMessage(JSON.stringify({ cmd, args: args === undefined ? {} : args }));
    },
    registerCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    deliver(id, text) {
      const fn = callbacks.get(id);
      if (fn) fn(JSON.parse(text));
    },
    attachFrame(frame) {
      window.__vexaFrame = frame;
    },
  };
  // Raw-byte commands are a POST to the IPC scheme: here they reach the test as a call whose
  // arguments are {raw: true, headers, size}; an answer is the reply's JSON, a refusal a 400.
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === "string" ? input : input.url;
    if (!url.startsWith("ipc://localhost/")) return realFetch(input, init);
    const cmd = decodeURIComponent(url.slice("ipc://localhost/".length));
    const headers = Object.fromEntries(new Headers(init && init.headers).entries());
    const body = init && init.body;
    const size = body ? body.byteLength ?? body.size ?? 0 : 0;
    return window.__vexaFakeShellPost(JSON.stringify({ cmd, args: { raw: true, headers, size } })).then((r) =>
      r && Object.prototype.hasOwnProperty.call(r, "error")
        ? new Response(String(r.error), { status: 400 })
        : new Response(r.reply, { status: 200 }));
  };
})();`;

export const PAIRED_USER = { id: "user-a", email: "ana@example.com", name: "Ana Reyes", provider: "google" };

export function accountStatus(user = PAIRED_USER, state = "paired") {
  return { user, access: { state } };
}

export class FakeShell {
  /** @param {import('playwright-core').Page} page */
  constructor(page) {
    this.page = page;
    /** Every call in order: {cmd, args, text}. */
    this.calls = [];
    /** Event subscriptions by event id: {event, handler}. */
    this.listeners = new Map();
    this.nextEventId = 1;
    this.account = accountStatus();
    /** Route answers by path: a RouteReply or a function (body) => RouteReply. */
    this.routes = {
      "local/first-run": { status: 200, body: { done: true } },
      "local/settings": { status: 200, body: { settings: { theme: "system", textScale: 1 } } },
    };
    /** Command answers: a value or a function (args) => value; throw a string to refuse. */
    this.commands = {
      account_status: () => this.account,
      "plugin:app|version": "0.1.7",
      capture_protect: null,
    };
  }

  async install() {
    await this.page.exposeBinding("__vexaFakeShellPost", async (_source, text) => this.#answer(text));
    await this.page.addInitScript(PAGE_SCRIPT);
  }

  async #answer(text) {
    const { cmd, args } = JSON.parse(text);
    this.calls.push({ cmd, args, text });
    try {
      return { reply: JSON.stringify((await this.#run(cmd, args)) ?? null) };
    } catch (err) {
      return { error: typeof err === "string" ? err : String(err?.message ?? err) };
    }
  }

  async #run(cmd, args) {
    if (cmd === "plugin:event|listen") {
      const id = this.nextEventId++;
      this.listeners.set(id, { event: args.event, handler: args.handler });
      return id;
    }
    if (cmd === "plugin:event|unlisten") {
      this.listeners.delete(args.eventId);
      return null;
    }
    if (cmd === "app_call") {
      const route = this.routes[args.path];
      if (route === undefined) return { status: 501, body: { error: "unavailable" } };
      return typeof route === "function" ? await route(args.body) : route;
    }
    if (!Object.prototype.hasOwnProperty.call(this.commands, cmd)) throw `command ${cmd} not found`;
    const answer = this.commands[cmd];
    return typeof answer === "function" ? await answer(args) : answer;
  }

  /** The app_call paths read so far (optionally only those of one path). */
  reads(path) {
    return this.calls.filter((c) => c.cmd === "app_call" && (path === undefined || c.args.path === path));
  }

  subscribed(event) {
    return [...this.listeners.values()].some((l) => l.event === event);
  }

  /** Emits an event to every page listener of it, as the native shell does. */
  async emit(event, payload) {
    for (const [id, l] of this.listeners) {
      if (l.event !== event) continue;
      await this.page.evaluate(
        ({ handler, text }) => window.__VEXA_SHELL__.deliver(handler, text),
        { handler: l.handler, text: JSON.stringify({ event, id, payload }) },
      );
    }
  }

  /** Sends one channel record ({index, message} or {index, end: true}) to a channel id. */
  async channel(id, record) {
    await this.page.evaluate(({ id, text }) => window.__VEXA_SHELL__.deliver(id, text), { id, text: JSON.stringify(record) });
  }

  /** The channel ids passed in the arguments of a command's calls. */
  channelIds(cmd) {
    const ids = [];
    for (const c of this.calls) {
      if (c.cmd !== cmd) continue;
      for (const m of c.text.matchAll(/"__CHANNEL__:(\d+)"/g)) ids.push(Number(m[1]));
    }
    return ids;
  }
}
