import { afterEach, describe, expect, it, vi } from "vitest";
import { callRoute, errorText, navigation, readRoute, RouteError, signInPath } from "./route";
import { installFakeBridge } from "./test-bridge";
import { displayName, providerLabel } from "./account";

afterEach(() => {
  delete window.__VEXA_SHELL__;
  vi.restoreAllMocks();
  window.sessionStorage.clear();
  window.history.replaceState(null, "", "/");
});

const reply = (status: number, body: unknown) => () => ({ status, body });

describe("callRoute", () => {
  const cases: { name: string; status: number; body: unknown; want: unknown }[] = [
    { name: "200 with a body", status: 200, body: { id: "s1" }, want: { ok: true, data: { id: "s1" } } },
    { name: "204 with a null body", status: 204, body: null, want: { ok: true, data: {} } },
    { name: "299 is success", status: 299, body: { x: 1 }, want: { ok: true, data: { x: 1 } } },
    { name: "300 fails", status: 300, body: { error: "moved" }, want: { ok: false, error: "moved", status: 300 } },
    { name: "no error text gives failed", status: 500, body: { error: 42 }, want: { ok: false, error: "failed", status: 500 } },
    { name: "a text reason is kept", status: 400, body: { error: "invalid_field", reason: "title" }, want: { ok: false, error: "invalid_field", status: 400, reason: "title" } },
    { name: "a reason that is not text is dropped", status: 400, body: { error: "invalid_body", reason: 3 }, want: { ok: false, error: "invalid_body", status: 400 } },
    { name: "a body that is not an object", status: 502, body: "bad gateway", want: { ok: false, error: "failed", status: 502 } },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const shell = installFakeBridge({ app_call: reply(c.status, c.body) });
      expect(await callRoute("/api/vexa/x", { a: 1 })).toEqual(c.want);
      expect(shell.posted[0]).toBe('{"cmd":"app_call","args":{"path":"/api/vexa/x","body":{"a":1}}}');
    });
  }

  it("answers failed, status 0 when the IPC call is refused", async () => {
    installFakeBridge({ app_call: () => { throw "not allowed"; } });
    expect(await callRoute("/api/vexa/x")).toEqual({ ok: false, error: "failed", status: 0 });
  });

  it("sends an empty object when no body is given", async () => {
    const shell = installFakeBridge({ app_call: reply(200, {}) });
    await callRoute("/api/vexa/x", null);
    expect(shell.posted[0]).toContain('"body":{}');
  });

  it("answers unavailable outside the shell", async () => {
    expect(await callRoute("/api/vexa/x")).toEqual({ ok: false, error: "unavailable", status: 0 });
  });

  it("sends the window to sign-in with the current path on signed_out", async () => {
    installFakeBridge({ app_call: reply(401, { error: "signed_out" }) });
    vi.spyOn(navigation, "currentPath").mockReturnValue("/study/practice/s1");
    const load = vi.spyOn(navigation, "load").mockImplementation(() => {});
    expect(await callRoute("/api/vexa/quiz/answer")).toEqual({ ok: false, error: "signed_out", status: 401 });
    expect(load).toHaveBeenCalledWith("/sign-in?next=%2Fstudy%2Fpractice%2Fs1");
    expect(signInPath("/a b?c")).toBe("/sign-in?next=%2Fa%20b%3Fc");
  });
});

describe("readRoute", () => {
  it("returns the body on success and throws RouteError otherwise", async () => {
    installFakeBridge({ app_call: (a) => ((a as { path: string }).path === "local/home" ? { status: 200, body: { home: 1 } } : { status: 404, body: { error: "not_found" } }) });
    await expect(readRoute("local/home")).resolves.toEqual({ home: 1 });
    const err = await readRoute("local/session", { id: "x" }).catch((e) => e);
    expect(err).toBeInstanceOf(RouteError);
    expect(err).toMatchObject({ code: "not_found", status: 404, message: "not_found" });
  });

  it.each([204, 299])("reads a status of %i as success", async (status) => {
    installFakeBridge({ app_call: reply(status, { ok: true }) });
    await expect(readRoute("local/home")).resolves.toEqual({ ok: true });
  });

  it("gives failed when the failed body has no error text", async () => {
    installFakeBridge({ app_call: reply(500, null) });
    await expect(readRoute("local/home")).rejects.toMatchObject({ code: "failed", status: 500 });
  });

  it("propagates a rejected call unchanged", async () => {
    installFakeBridge({ app_call: () => { throw "refused"; } });
    await expect(readRoute("local/home")).rejects.toBe("refused");
  });

  it("answers preview data outside the shell and unavailable for paths without it", async () => {
    await expect(readRoute("local/settings")).resolves.toMatchObject({ settings: { dailyGoal: 20, theme: "system" } });
    await expect(readRoute("local/history")).rejects.toMatchObject({ code: "unavailable", status: 501 });
  });

  it("answers the empty variants with ?empty=1", async () => {
    window.history.replaceState(null, "", "/analytics?empty=1");
    await expect(readRoute("local/analytics")).resolves.toEqual({ exam: null });
    window.history.replaceState(null, "", "/analytics");
    await expect(readRoute("local/analytics")).resolves.toMatchObject({ exam: { code: "CPALE" } });
  });

  it("adds quizzes from another device with ?remote", async () => {
    window.history.replaceState(null, "", "/study?remote");
    const withRemote = await readRoute<{ overview: { remote: unknown[] } }>("local/study");
    window.history.replaceState(null, "", "/study");
    const without = await readRoute<{ overview: { remote: unknown[] } }>("local/study");
    expect([withRemote.overview.remote.length, without.overview.remote.length]).toEqual([2, 0]);
  });

  it("keeps ?slow=1 for the session until ?slow=0", async () => {
    vi.useFakeTimers();
    try {
      window.history.replaceState(null, "", "/?slow=1");
      const first = readRoute("local/home");
      window.history.replaceState(null, "", "/study");
      let later = false;
      const second = readRoute("local/study").then(() => (later = true));
      await vi.advanceTimersByTimeAsync(1499);
      expect(later).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await Promise.all([first, second]);
      expect(later).toBe(true);
      window.history.replaceState(null, "", "/?slow=0");
      await expect(readRoute("local/home")).resolves.toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the first-run flag for the session until first-run-done is read", async () => {
    window.history.replaceState(null, "", "/?first=1");
    await expect(readRoute("local/first-run")).resolves.toEqual({ done: false });
    window.history.replaceState(null, "", "/");
    await expect(readRoute("local/first-run")).resolves.toEqual({ done: false });
    await readRoute("local/first-run-done");
    await expect(readRoute("local/first-run")).resolves.toEqual({ done: true });
  });
});

describe("errorText", () => {
  const cases: [string | null, string][] = [
    ["offline", "You're offline. Check your connection and try again."],
    ["sync_paused", "Cloud sync is under maintenance. Try again in a few minutes."],
    ["busy", "Still saving your last change. Try again in a moment."],
    ["rate_limited", "That's a lot at once. Wait a moment and try again."],
    ["quota_exceeded", "Your Cloud sync storage is full."],
    ["reauth_required", "For your safety, sign in again to do that."],
    ["unavailable", "That isn't available in the desktop app yet."],
    ["failed", "Couldn't save that. Please try again."],
    ["toString", "Couldn't save that. Please try again."],
    [null, "Couldn't save that. Please try again."],
  ];
  it.each(cases)("%s", (code, text) => expect(errorText(code)).toBe(text));
});

describe("account names", () => {
  it.each([
    [{ id: "1", name: "  Ana Reyes ", email: "ana@x.ph" }, "Ana Reyes"],
    [{ id: "1", name: "   ", email: "marco.d@x.ph" }, "marco.d"],
    [{ id: "1", name: null, email: "@x.ph" }, "Reviewer"],
    [{ id: "1" }, "Reviewer"],
    [null, "Reviewer"],
  ])("displayName %#", (user, want) => expect(displayName(user)).toBe(want));

  it.each([
    [{ id: "1", provider: "apple", email: "a@x" }, "Signed in with Apple"],
    [{ id: "1", provider: "google", email: "a@x" }, "Signed in with Google"],
    [{ id: "1", provider: "email", email: "a@x" }, "a@x"],
    [{ id: "1", provider: "email" }, "Signed in"],
  ])("providerLabel %#", (user, want) => expect(providerLabel(user)).toBe(want));
});
