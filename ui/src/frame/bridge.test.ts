import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel, follow, inShell, invoke, listen } from "./bridge";
import { installFakeBridge } from "./test-bridge";

afterEach(() => {
  delete window.__VEXA_SHELL__;
});

describe("Channel ordering", () => {
  const cases: { name: string; feed: Array<{ index: number; message?: string; end?: boolean }>; delivered: string[]; closed: boolean }[] = [
    { name: "in order", feed: [{ index: 0, message: "a" }, { index: 1, message: "b" }, { index: 2, end: true }], delivered: ["a", "b"], closed: true },
    {
      name: "1, 0, end 3, 2",
      feed: [{ index: 1, message: "b" }, { index: 0, message: "a" }, { index: 3, end: true }, { index: 2, message: "c" }],
      delivered: ["a", "b", "c"],
      closed: true,
    },
    { name: "end before everything", feed: [{ index: 2, end: true }, { index: 1, message: "b" }, { index: 0, message: "a" }], delivered: ["a", "b"], closed: true },
    { name: "a gap holds later messages", feed: [{ index: 0, message: "a" }, { index: 2, message: "c" }, { index: 3, end: true }], delivered: ["a"], closed: false },
    { name: "a repeated index is delivered once", feed: [{ index: 0, message: "a" }, { index: 0, message: "a" }, { index: 1, end: true }], delivered: ["a"], closed: true },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const got: string[] = [];
      const registered: Array<(v: unknown) => void> = [];
      const ch = new Channel<string>((m) => got.push(m), (fn) => registered.push(fn) - 1);
      for (const rec of c.feed) registered[0](rec);
      expect(got).toEqual(c.delivered);
      expect(ch.closed).toBe(c.closed);
    });
  }

  it("ignores messages after the end and keeps delivering when a listener throws", () => {
    vi.useFakeTimers();
    const got: number[] = [];
    const ch = new Channel<number>((m) => {
      got.push(m);
      if (m === 1) throw new Error("listener failed");
    }, () => 7);
    ch.receive({ index: 1, message: 1 });
    ch.receive({ index: 0, message: 0 });
    ch.receive({ index: 2, message: 2 });
    ch.receive({ index: 3, end: true });
    ch.receive({ index: 4, message: 4 });
    expect(got).toEqual([0, 1, 2]);
    expect(() => vi.runAllTimers()).toThrow("listener failed");
    vi.useRealTimers();
  });

  it("serialises as the channel marker and unregisters through the shell after its end", () => {
    const shell = installFakeBridge();
    const ch = new Channel(() => {});
    expect(JSON.stringify({ events: ch })).toBe(`{"events":"__CHANNEL__:${ch.id}"}`);
    shell.deliver(ch.id, JSON.stringify({ index: 0, end: true }));
    expect(shell.unregistered).toContain(ch.id);
  });
});

describe("bridge", () => {
  it("is absent outside the shell", async () => {
    expect(inShell()).toBe(false);
    await expect(invoke("account_status")).rejects.toThrow();
    expect(follow("sync-status", () => {})).toBeTypeOf("function");
  });

  it("passes arguments and replies through the shell as JSON text", async () => {
    const shell = installFakeBridge({ app_call: () => ({ status: 200, body: { b: 1, a: 2 } }) });
    await expect(invoke("app_call", { path: "local/home", body: {} })).resolves.toEqual({ status: 200, body: { b: 1, a: 2 } });
    expect(shell.posted[0]).toBe('{"cmd":"app_call","args":{"path":"local/home","body":{}}}');
  });

  it("rejects with the refusal text", async () => {
    installFakeBridge({ nope: () => { throw "command nope not allowed"; } });
    await expect(invoke("nope")).rejects.toBe("command nope not allowed");
  });

  it("listens, receives payloads and unlistens", async () => {
    const shell = installFakeBridge();
    const seen: unknown[] = [];
    const stop = await listen<{ running: boolean }>("sync-status", (e) => seen.push(e.payload));
    const sub = shell.listeners.get("sync-status");
    expect(sub).toBeDefined();
    shell.emit("sync-status", { running: false });
    expect(seen).toEqual([{ running: false }]);
    await stop();
    expect(shell.posted.at(-1)).toBe(`{"cmd":"plugin:event|unlisten","args":{"event":"sync-status","eventId":${sub!.eventId}}}`);
    shell.emit("sync-status", { running: true });
    expect(seen).toHaveLength(1);
  });
});
