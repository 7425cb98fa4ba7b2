import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../frame/query";
import { routes } from "./router";
import { RouteErrorPage } from "./layout";
import { NotFoundError } from "../components/nav";
import { installFakeBridge } from "../frame/test-bridge";
import { routeKey } from "../frame/route";

// The reader's code arrives when a test lets it (at once unless a test holds it back).
const readerCode = vi.hoisted(() => ({ arrived: Promise.resolve() }));
vi.mock("../screens/handouts/Reader", async (load) => {
  await readerCode.arrived;
  return load();
});

afterEach(() => {
  cleanup();
  queryClient.clear();
  localStorage.clear();
  delete window.__VEXA_SHELL__;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const user = (id: string, name: string) => ({ user: { id, name, email: `${id}@x.ph`, provider: "google" }, access: { state: "paired" } });

function mount(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return router;
}

describe("AppLayout", () => {
  it("drops the previous account's reads on a switch, without render warnings", async () => {
    const errors = vi.spyOn(console, "error");
    const reads: string[] = [];
    const shell = installFakeBridge({
      account_status: () => user("a", "Ana"),
      app_call: (args) => {
        const { path } = args as { path: string };
        reads.push(path);
        if (path === "local/first-run") return { status: 200, body: { done: true } };
        if (path === "local/settings") return { status: 200, body: { settings: { theme: "light", textScale: 0.85, displayNameOverride: "  Coach Ana " } } };
        return { status: 200, body: {} };
      },
    });
    mount("/analytics");
    await screen.findByRole("heading", { name: "Your study, in figures." });
    expect(document.querySelector(".account-name")?.textContent).toBe("Coach Ana");
    expect(document.querySelector(".app.theme-light")?.getAttribute("style")).toContain("--text-scale: 0.85");
    await waitFor(() => expect(shell.listeners.has("account-status")).toBe(true));
    expect(reads.filter((p) => p === "local/analytics")).toHaveLength(1);

    act(() => shell.emit("account-status", user("a", "Ana")));
    await new Promise((r) => setTimeout(r, 50));
    expect(reads.filter((p) => p === "local/analytics")).toHaveLength(1);

    queryClient.setQueryData(["exams", "installed"], ["exam-a"]);
    // A key outside the account's roots is not the account's.
    queryClient.setQueryData(["elsewhere"], { kept: true });
    act(() => shell.emit("account-status", user("b", "Ben")));
    await waitFor(() => expect(reads.filter((p) => p === "local/analytics")).toHaveLength(2));
    expect(queryClient.getQueryData(["exams", "installed"])).toBeUndefined();
    expect(queryClient.getQueryData(["elsewhere"])).toEqual({ kept: true });
    expect(reads.filter((p) => p === "local/first-run")).toHaveLength(2);
    expect(errors).not.toHaveBeenCalled();
  });

  const OFFLINE_NOTE = "You're offline. Study on — your progress syncs when you're back.";
  // What the layout shows for an account: the application (with the offline notice when offline),
  // the gate, or the first run; and whether the sidebar's announcements are read and listed.
  it.each<[string, string, Record<string, unknown>, { status: number; body: unknown }, "app" | "gate" | "first run", boolean, boolean]>([
    ["offline with a user", "/analytics", { ...user("a", "Ana"), access: { state: "offline" } }, { status: 200, body: { done: true } }, "app", true, true],
    ["offline without a user", "/analytics", { user: null, access: { state: "offline" } }, { status: 200, body: { done: true } }, "gate", false, false],
    ["paired, first run not done", "/analytics", user("a", "Ana"), { status: 200, body: { done: false } }, "first run", false, true],
    ["paired, first-run check failed", "/analytics", user("a", "Ana"), { status: 500, body: { error: "failed" } }, "app", false, true],
    ["paired, on a full-window screen", "/setup", user("a", "Ana"), { status: 200, body: { done: true } }, "app", false, false],
  ])("%s at %s", async (_, path, account, firstRun, shows, notice, announcements) => {
    const reads: string[] = [];
    installFakeBridge({
      account_status: () => account,
      app_call: (args) => {
        const { path: route } = args as { path: string };
        reads.push(route);
        if (route === "local/announcements") return { status: 200, body: { announcements: [{ id: "n1", title: "Board exam dates", body: "Set." }] } };
        return route === "local/first-run" ? firstRun : { status: 200, body: {} };
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    mount(path);
    const appScreen = shows === "app" && path === "/analytics";
    if (appScreen) await screen.findByRole("heading", { name: "Your study, in figures." });
    if (shows === "first run") await screen.findByText("FIRST TIME HERE");
    if (shows === "gate") await screen.findByText("NO CONNECTION");
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(screen.queryByRole("navigation", { name: "Main" }) !== null).toBe(appScreen);
    expect(screen.queryByRole("heading", { name: "Your study, in figures." }) !== null).toBe(appScreen);
    const note = screen.queryByText(OFFLINE_NOTE);
    expect(note !== null).toBe(notice);
    if (note) expect(note).toHaveAttribute("role", "status");
    expect(reads.includes("local/announcements")).toBe(announcements);
    if (appScreen) await screen.findByRole("button", { name: /^Announcements/ });
  });

  it("refetches the screen's reads after a sync run that changed data, and only then", async () => {
    const reads: string[] = [];
    const shell = installFakeBridge({
      account_status: () => user("a", "Ana"),
      app_call: (args) => {
        const { path } = args as { path: string };
        reads.push(path);
        if (path === "local/first-run") return { status: 200, body: { done: true } };
        return { status: 200, body: {} };
      },
    });
    mount("/analytics");
    await screen.findByRole("heading", { name: "Your study, in figures." });
    await waitFor(() => expect(shell.listeners.has("sync-status")).toBe(true));
    const analytics = () => reads.filter((p) => p === "local/analytics").length;
    expect(analytics()).toBe(1);

    act(() => shell.emit("sync-status", { running: true, last: null, changed: true }));
    act(() => shell.emit("sync-status", { running: false, last: { state: "ok", pulled: 0 }, changed: false }));
    await new Promise((r) => setTimeout(r, 50));
    expect(analytics()).toBe(1);

    act(() => shell.emit("sync-status", { running: false, last: { state: "ok", pulled: 2 }, changed: true }));
    await waitFor(() => expect(analytics()).toBe(2));
  });

  it("shows the gate while signed out and the not-found page for unknown paths", async () => {
    installFakeBridge({ account_status: () => ({ user: null, access: { state: "signed_out", reason: null } }) });
    localStorage.setItem("vexa.intro", "1");
    mount("/study");
    await screen.findByRole("heading", { name: /Begin your/ });
    cleanup();
    queryClient.clear();
    installFakeBridge({ account_status: () => user("a", "Ana"), app_call: () => ({ status: 200, body: { done: true } }) });
    mount("/nowhere");
    await screen.findByRole("heading", { name: "Nothing here." });
    localStorage.clear();
  });

  it("a screen read answered 404 shows the not-found page; ids are checked before reading", async () => {
    const reads: unknown[] = [];
    installFakeBridge({
      account_status: () => user("a", "Ana"),
      app_call: (args) => {
        const { path, body } = args as { path: string; body: unknown };
        if (path === "local/quiz") reads.push(body);
        if (path === "local/quiz") return { status: 404, body: { error: "not_found" } };
        return { status: 200, body: { done: true } };
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const router = mount("/quiz/abc_1");
    await screen.findByRole("heading", { name: "Nothing here." });
    expect(reads).toEqual([{ id: "abc_1" }]);
    await act(() => router.navigate("/quiz/bad%20id"));
    await screen.findByRole("heading", { name: "Nothing here." });
    expect(reads).toHaveLength(1);
  });

  it("a handout's read ahead is its visit's one read; an unknown handout's not-found page stays in the app and raises no error", async () => {
    const OFFLINE = "00000000-0000-4000-8000-0000000000a2";
    const GONE = "00000000-0000-4000-8000-0000000000ff";
    const reads: string[] = [];
    installFakeBridge({
      account_status: () => user("a", "Ana"),
      capture_protect: () => null,
      app_call: (args) => {
        const { path, body } = args as { path: string; body: { id?: string } };
        if (path !== "local/handout") return { status: 200, body: { done: true } };
        reads.push(body.id ?? "");
        return body.id === OFFLINE ? { status: 503, body: { error: "offline" } } : { status: 404, body: { error: "not_found" } };
      },
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    // Navigations run on React's own scheduler, as in the window: a reply then lands before the
    // effects of the render that asked for it.
    vi.stubGlobal("IS_REACT_ACT_ENVIRONMENT", false);
    const readsOf = (id: string) => reads.filter((r) => r === id).length;
    // The first open fails while the reader's code is still loading.
    let arrive = () => {};
    readerCode.arrived = new Promise<void>((r) => (arrive = r));
    const router = mount(`/handouts/${OFFLINE}`);
    await waitFor(() => expect(queryClient.getQueryState(routeKey("local/handout", { id: OFFLINE }))?.status).toBe("error"));
    arrive();
    await screen.findByText("Connect to the internet to open this handout the first time. After that it opens offline.");
    expect(readsOf(OFFLINE)).toBe(1);
    // Back to it from another screen, by the same history entry: a new visit, read again.
    void router.navigate("/analytics");
    await screen.findByRole("heading", { name: "Your study, in figures." });
    void router.navigate(-1);
    await waitFor(() => expect(readsOf(OFFLINE)).toBe(2));
    await screen.findByText("Connect to the internet to open this handout the first time. After that it opens offline.");
    void router.navigate(`/handouts/${GONE}`);
    await screen.findByRole("heading", { name: "Nothing here." });
    expect(readsOf(GONE)).toBe(1);
    // The page of an unknown handout is the screen's own, inside the app's frame: not a render
    // error caught by the route's error page.
    expect(screen.getByRole("navigation")).toBeInTheDocument();
    // Leaving the not-found page inside the app, and coming back: the not-found page shows once
    // the last read has failed.
    void router.navigate("/analytics");
    await screen.findByRole("heading", { name: "Your study, in figures." });
    void router.navigate(`/handouts/${GONE}`);
    await screen.findByRole("heading", { name: "Nothing here." });
    expect(readsOf(GONE)).toBe(2);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("route error page", () => {
  const WRONG = ["Something went wrong.", "Try again, or go back Home."];
  const GONE = ["Nothing here.", "That page doesn't exist in the desktop app."];
  it.each<[string, "loader" | "render", () => unknown, string[]]>([
    ["a screen that throws", "render", () => new Error("boom"), WRONG],
    ["a failed route answer", "loader", () => new Response("", { status: 500 }), WRONG],
    ["a route answer 404", "loader", () => new Response("", { status: 404 }), GONE],
    ["a record that is gone", "render", () => new NotFoundError(), GONE],
    ["a read answered 404", "render", () => ({ status: 404, code: "not_found" }), GONE],
  ])("%s (thrown by the %s) shows its page", async (_, where, error, [heading, lede]) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const Throws = () => {
      throw error();
    };
    const loader = where === "loader" ? () => { throw error(); } : undefined;
    const router = createMemoryRouter([{ path: "/x", loader, element: <Throws />, errorElement: <RouteErrorPage /> }], { initialEntries: ["/x"] });
    render(<RouterProvider router={router} />);
    await screen.findByRole("heading", { name: heading });
    expect(screen.getByText(lede)).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Back to Home" })).toHaveAttribute("href", "/");
  });
});

describe("sign-in return", () => {
  const ANA = { id: "a", email: "ana@x.ph", name: "Ana", provider: "google" };

  it("shows the gate while signed out and lands on next once signed in", async () => {
    let account: Record<string, unknown> = { user: null, access: { state: "signed_out", reason: "session" } };
    const shell = installFakeBridge({
      account_status: () => account,
      app_call: () => ({ status: 200, body: { done: true } }),
    });
    localStorage.setItem("vexa.intro", "1");
    const router = createMemoryRouter(routes, { initialEntries: ["/sign-in?next=%2Fanalytics"] });
    render(
      <QueryClientProvider client={queryClient}>
        <RouterProvider router={router} />
      </QueryClientProvider>,
    );
    await screen.findByText("Your session ended");
    await waitFor(() => expect(shell.listeners.has("account-status")).toBe(true));
    account = { user: ANA, access: { state: "paired" } };
    act(() => shell.emit("account-status", account));
    await screen.findByRole("heading", { name: "Your study, in figures." });
    expect(router.state.location.pathname).toBe("/analytics");
  });
});
