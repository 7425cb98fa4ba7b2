import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode, type ReactElement } from "react";
import { createMemoryRouter, MemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { DuelScreen } from "./DuelScreen";
import { INITIAL_STATE, type DuelResult, type DuelRules, type DuelState } from "./engine";
import { Hub, JoinDialog, Searching } from "./LobbyCards";
import { TierCrest } from "./ranks";
import { ResultStage } from "./ResultStage";
import { navigation } from "../../frame/route";
import { duelTransport } from "./transport";
import { SKEL_KEY } from "../../components/recorder";

afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
  queryClient.clear();
  localStorage.clear();
  delete window.__VEXA_SHELL__;
});

function show(element: ReactElement, at: string, answer: (args: unknown) => unknown, more: Parameters<typeof installFakeBridge>[0] = {}) {
  const bridge = installFakeBridge({ app_call: answer, ...more });
  const router = createMemoryRouter([{ path: "*", element }], { initialEntries: [at] });
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return bridge;
}

describe("the duel screen", () => {
  it("has nothing to show without an exam that takes part in duels", async () => {
    show(<DuelScreen />, "/study/duel", () => ({ status: 404, body: { error: "not_found" } }));
    expect(await screen.findByText("Nothing here.")).toBeInTheDocument();
  });

  it("shows the duel page's outline while it reads", () => {
    // The outline recorded the last time the lobby was shown, beside another page's.
    const outline = (cls: string) => ({ w: 0, h: 300, cls, boxes: [] });
    localStorage.setItem(SKEL_KEY, JSON.stringify({ ladder: outline("page ladder-outline"), duel: outline("page duel-outline") }));
    show(<DuelScreen />, "/study/duel", () => new Promise(() => {}));
    const busy = screen.getByRole("status").closest("[aria-busy=true]");
    expect(busy).toHaveClass("duel-outline");
    expect(screen.getByRole("status")).toHaveTextContent("Loading…");
  });

  it("asks for a connection when offline, and leads back to Study", async () => {
    show(<DuelScreen />, "/study/duel", () => ({ status: 503, body: { error: "offline" } }));
    expect(await screen.findByRole("heading", { level: 1, name: "Duel" })).toBeInTheDocument();
    expect(screen.getByText("Duels need a connection. Connect to the internet, then try again.")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Back to Study" })).toHaveAttribute("href", "/study");
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
  });

  it("shows the error card for another failure, whose Try again reads again", async () => {
    let reads = 0;
    show(<DuelScreen />, "/study/duel", () => (++reads === 1 ? { status: 500, body: { error: "failed" } } : { status: 200, body: lobby() }));
    const card = await screen.findByRole("alert");
    expect(card).toHaveTextContent("We couldn\u2019t open this on your computer just now.");
    expect(screen.queryByText(/Duels need a connection/)).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("CHOOSE YOUR MATCH")).toBeInTheDocument();
    expect(reads).toBe(2);
  });
});

const lobby = (data: Record<string, unknown> = {}, rank: Record<string, unknown> = {}) => ({
  exam: { id: "exam-1", shortName: "nle" },
  data: { enabled: true, rank: { tier: 1, stars: 2, rank: null, seasonOrdinal: 3, ...rank }, ...data },
});

describe("the duel lobby", () => {
  // what, the read, texts shown, texts not shown
  it.each<[string, ReturnType<typeof lobby>, string[], string[]]>([
    ["ranked this season", lobby({}, { rank: 7 }), ["NLE \u00b7 SEASON 3", "#7 ON THE LADDER", "CHOOSE YOUR MATCH"], ["NOT RANKED YET THIS SEASON", "Duels are resting"]],
    ["without a season", lobby({}, { seasonOrdinal: null }), ["NLE", "NOT RANKED YET THIS SEASON"], ["NLE \u00b7 SEASON 3"]],
    ["while duels rest", lobby({ enabled: false }), ["Duels are resting", "Duels are temporarily unavailable. Check back soon."],
      ["CHOOSE YOUR MATCH", "Ranked Match", "NOT RANKED YET THIS SEASON"]],
  ])("%s", async (_what, reply, shown, hidden) => {
    show(<DuelScreen />, "/study/duel", () => ({ status: 200, body: reply }));
    expect(await screen.findByRole("heading", { level: 1, name: "Duel" })).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Study" })).toHaveAttribute("href", "/study");
    expect(screen.getByText("COMPETE", { exact: true })).toBeInTheDocument();
    for (const text of shown) expect(screen.getByText(text, { exact: true }), text).toBeInTheDocument();
    for (const text of hidden) expect(screen.queryByText(text, { exact: true }), text).toBeNull();
  });

  it("states the rules: the questions, the clock, the points and the path", () => {
    const rules: DuelRules = { questionCount: 8, perQuestionMs: 15_600, basePoints: 100, speedPoints: 40, confirmMs: 15_000,
      countdownMs: 3_000, revealMs: 2_500, pointsMs: 2_000, broadcastGraceMs: 8_000 };
    const view = render(<MemoryRouter><Hub rank={{}} rules={rules} onRanked={() => {}} onFriend={() => {}} onJoin={() => {}} /></MemoryRouter>);
    const shown = [...view.container.querySelectorAll("[aria-label=Rules] > div")].map((rule) =>
      [...rule.children].map((c) => c.textContent));
    expect(shown).toEqual([
      ["QUESTIONS", "8", "same set for both of you"],
      ["PER QUESTION", "16 s", "answers lock when time runs out"],
      ["POINTS", "100 + 40", "for a correct answer, plus up to 40 for speed"],
      ["SCHOLAR'S PATH", "6 tiers", "five stars each; you never drop below a tier you earned"],
    ]);
  });

  it("lets sixteen motes drift behind the lobby, out of the way of assistive technology", async () => {
    show(<DuelScreen />, "/study/duel", () => ({ status: 200, body: lobby() }));
    await screen.findByRole("heading", { level: 1, name: "Duel" });
    const motes = document.querySelector("[class*=_motes_]") as HTMLElement;
    expect(motes).toHaveAttribute("aria-hidden", "true");
    const drawn = [...motes.querySelectorAll<HTMLElement>(":scope > span")].map((m) =>
      [m.style.width, m.style.height, m.style.left, m.style.animationDuration, m.style.animationDelay].map(parseFloat));
    expect(drawn).toHaveLength(16);
    // Seeded 41, four draws a mote (size, place, speed, head start): the first, second and last.
    const expected: [number, [number, number, number, number]][] = [
      [0, [1.5008, 41.0161, 17.8184, -14.4838]],
      [1, [3.6086, 90.0954, 17.3595, -15.0022]],
      [15, [1.7269, 65.5768, 10.5117, -1.4463]],
    ];
    for (const [i, [size, left, duration, delay]] of expected) {
      const [w, h, l, d, start] = drawn[i];
      for (const [got, want] of [[w, size], [h, size], [l, left], [d, duration], [start, delay]]) expect(got, `mote ${i + 1}`).toBeCloseTo(want, 3);
    }
  });

  it.each<[string, string, boolean]>([
    // what is typed, what the field holds, whether Enter joins
    ["k7q-2z", "K7Q2Z", false],
    ["k7q-2zx", "K7Q2ZX", true],
    ["K7Q2ZX99", "K7Q2ZX", true],
  ])("joins by the code %j at Enter only with six characters", (typed, code, joins) => {
    const joined: string[] = [];
    render(<JoinDialog onClose={() => {}} onJoin={(c) => joined.push(c)} />);
    const field = screen.getByRole("textbox", { name: "Challenge code" });
    fireEvent.change(field, { target: { value: typed } });
    expect(field).toHaveValue(code);
    expect(fireEvent.keyDown(field, { key: "Enter" })).toBe(!joins);
    expect(joined).toEqual(joins ? [code] : []);
  });

  // the search's state, its title, its line, the queue line
  const RANKED_LINE = "Matching you with a real examinee at your rank. Hang tight \u2014 worthy rivals are worth the wait.";
  it.each<[Partial<DuelState>, string, string, string | null]>([
    [{ phase: "admitting", ranked: true, ahead: 1 }, "Finding a duel\u2026", RANKED_LINE, "1 player ahead of you"],
    [{ phase: "admitting", ranked: false, ahead: 3 }, "Finding a duel\u2026", "Setting up your friend's duel.", "3 players ahead of you"],
    [{ phase: "searching", ranked: true, ahead: 2 }, "Searching for an opponent\u2026", RANKED_LINE, null],
    [{ phase: "searching", ranked: false }, "Joining the duel\u2026", "Setting up your friend's duel.", null],
  ])("searches %j: %s", (over, title, line, queue) => {
    const view = render(<Searching state={{ ...INITIAL_STATE, ...over }} onCancel={() => {}} />);
    expect(screen.getByRole("heading", { name: title })).toBeInTheDocument();
    expect(screen.getByText(line, { exact: true })).toBeInTheDocument();
    expect(view.container.textContent?.match(/\d+ players? ahead of you/)?.[0] ?? null).toBe(queue);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeInTheDocument();
  });
});

describe("the lobby with a match under way", () => {
  /** The lobby over a shell whose queue pairs a ranked search with Bea at once. */
  function pairing(element = <DuelScreen />) {
    const replies: Record<string, Record<string, unknown>> = {
      admission: { admitted: true, sessionToken: "st-1" },
      enqueue: { status: "matched", matchId: "m1", opponentName: "Bea" },
      view: { status: "pairing" },
    };
    let channel = -1;
    let delivered = 0;
    const bridge = show(element, "/study/duel", (args) => {
      const { path, body } = args as { path: string; body: Record<string, unknown> };
      if (path === "/api/vexa/duel/action") return { status: 200, body: replies[String(body.action)] ?? {} };
      if (path === "/api/vexa/duel/question") return { status: 200, body: { type: "single", subject: "Pharmacology", stem: "Which is right?", options: [{ id: "a", text: "This one" }, { id: "b", text: "That one" }] } };
      return { status: 200, body: lobby() };
    }, {
      duel_events: (args) => {
        channel = Number(String((args as { events: string }).events).split(":")[1]);
        return new Promise(() => {});
      },
      duel_cancel: () => ({}),
    });
    const sent = () => bridge.posted.map((p) => JSON.parse(p)).filter((p) => p.args?.path === "/api/vexa/duel/action").map((p) => p.args.body.action);
    const count = (action: string) => sent().filter((a) => a === action).length;
    const emit = (data: Record<string, unknown>) => act(() => bridge.deliver(channel, JSON.stringify({ index: delivered++, message: { event: "event", data } })));
    return { replies, count, emit, streaming: () => channel >= 0 };
  }

  // Whether closing the window now would ask first.
  const asksBeforeLeaving = () => !window.dispatchEvent(new Event("beforeunload", { cancelable: true }));

  it("asks before the window closes only while a match is being accepted or played", async () => {
    const shell = pairing();
    const ranked = await screen.findByRole("button", { name: "Ranked Match" });
    expect(asksBeforeLeaving()).toBe(false);
    fireEvent.click(ranked);
    expect(await screen.findByText("TO ACCEPT")).toBeInTheDocument();
    expect(asksBeforeLeaving()).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Accept" }));
    await vi.waitFor(() => expect(shell.streaming()).toBe(true));
    const now = Date.now();
    shell.emit({ id: "q0", type: "question", index: 0, total: 10, startsAt: new Date(now).toISOString(), deadline: new Date(now + 20_000).toISOString() });
    const forfeit = await screen.findByRole("button", { name: "Forfeit" });
    expect(asksBeforeLeaving()).toBe(true);
    fireEvent.click(forfeit);
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Forfeit" }));
    expect(await screen.findByText("You forfeited.")).toBeInTheDocument();
    expect(asksBeforeLeaving()).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(await screen.findByRole("button", { name: "Ranked Match" })).toBeInTheDocument();
    expect(asksBeforeLeaving()).toBe(false);
  });

  it("searches again with a word to the learner when the opponent leaves a ranked match", async () => {
    const shell = pairing();
    fireEvent.click(await screen.findByRole("button", { name: "Ranked Match" }));
    expect(await screen.findByText("TO ACCEPT")).toBeInTheDocument();
    await vi.waitFor(() => expect(shell.streaming()).toBe(true));
    shell.replies.enqueue = { status: "queued" };
    shell.emit({ id: "d", type: "declined", byMe: false, reason: "declined" });
    expect(await screen.findByRole("heading", { name: "Searching for an opponent\u2026" })).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent(/^Opponent left \u2014 searching again\u2026$/);
    expect(screen.queryByRole("region", { name: "Duel" })).toBeNull();
    expect(asksBeforeLeaving()).toBe(false);
  });

  it.each([
    ["", <DuelScreen />],
    [", mounted twice over as in development", <StrictMode><DuelScreen /></StrictMode>],
  ])("looks at the match again when the window shows again, and lets it go when the screen closes%s", async (_how, element) => {
    const shell = pairing(element);
    fireEvent.click(await screen.findByRole("button", { name: "Ranked Match" }));
    expect(await screen.findByText("TO ACCEPT")).toBeInTheDocument();
    await vi.waitFor(() => expect(shell.count("view")).toBe(1));
    await new Promise((r) => setTimeout(r, 0));
    let shown: DocumentVisibilityState = "hidden";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => shown);
    const views = shell.count("view");
    document.dispatchEvent(new Event("visibilitychange"));
    expect(shell.count("view")).toBe(views);
    shown = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(shell.count("view")).toBe(views + 1);
    vi.restoreAllMocks();

    // Leaving the screen gives the place in the queue back and stops the match's stream.
    expect(shell.count("release")).toBe(0);
    cleanup();
    expect(shell.count("release")).toBe(1);
    expect(asksBeforeLeaving()).toBe(false);
  });
});

describe("the crests", () => {
  /** The outline a crest's path draws: a disc (an arc), a shield (curved), else a polygon by its corners. */
  function outline(d: string): string {
    if (/[aA]/.test(d)) return "disc";
    if (/[cCsSqQ]/.test(d)) return "shield";
    let corners = 0;
    for (const [, command, figures] of d.matchAll(/([a-zA-Z])([^a-zA-Z]*)/g)) {
      const n = (figures.match(/-?\d*\.?\d+/g) ?? []).length;
      corners += /[hHvV]/.test(command) ? n : n / 2;
    }
    return ({ 5: "pennant", 6: "hexagon" } as Record<number, string>)[corners] ?? `${corners} corners`;
  }
  // The fill each class of the duel's style sheet gives a crest's outline.
  const css = readFileSync(`${__dirname}/duel.module.css`, "utf8");
  const fills = new Map([...css.matchAll(/\.(\w+) path \{ fill: ([^;]+);/g)].map(([, cls, fill]) => [cls, fill.trim()]));
  const fillOf = (crest: Element) => [...crest.classList].flatMap((c) => fills.get(/^_(\w+?)_[0-9a-z]+$/.exec(c)?.[1] ?? "") ?? []);

  const tiers: [number, string, string, string][] = [
    [0, "Apprentice", "I", "shield"],
    [1, "Adept", "II", "pennant"],
    [2, "Expert", "III", "hexagon"],
    [3, "Master", "IV", "shield"],
    [4, "Grandmaster", "V", "shield"],
    [5, "Luminary", "\u221e", "disc"],
  ];
  it.each(tiers)("draws tier %i, %s, with %s on a %s", (tier, name, glyph, shape) => {
    const view = render(<><TierCrest tier={tier} label /><TierCrest tier={tier + 0.6} /></>);
    const alone = view.getByRole("img", { name: `${name} crest` });
    const beside = view.container.querySelectorAll("svg")[1];
    expect(beside).toHaveAttribute("aria-hidden", "true");
    expect(beside).not.toHaveAttribute("aria-label");
    for (const crest of [alone, beside]) {
      expect(outline(crest.querySelector("path")!.getAttribute("d")!)).toBe(shape);
      expect(crest.querySelector("text")?.textContent).toBe(glyph);
      expect(fillOf(crest)).toHaveLength(1);
    }
  });

  it("gives each tier a colour of its own", () => {
    const view = render(<>{tiers.map(([tier]) => <TierCrest key={tier} tier={tier} />)}</>);
    const colours = [...view.container.querySelectorAll("svg")].map((crest) => fillOf(crest).join());
    expect(new Set(colours).size).toBe(6);
  });
});

describe("the result", () => {
  // [ranked, the result, title, line, the title's colour]
  const cases: [boolean, Partial<DuelResult>, string, string, string][] = [
    [true, { outcome: "me", reason: "afk" }, "Victory", "Bea left the duel.", "green"],
    [true, { outcome: "me", reason: "forfeit" }, "Victory", "Bea forfeited.", "green"],
    [false, { outcome: "me", reason: "score" }, "Victory", "You out-scored Bea.", "green"],
    [true, { outcome: "opponent", reason: "forfeit", iLeft: true }, "Defeat", "You forfeited.", "red"],
    [true, { outcome: "opponent", reason: "forfeit", iLeft: false }, "Defeat", "Bea edged you out.", "red"],
    [true, { outcome: "draw", reason: "score" }, "Draw", "Dead even \u2014 no ground gained.", "gold"],
  ];
  it.each(cases)("ranked %s, %j: %s", (ranked, result, title, line, tone) => {
    const state = { ...INITIAL_STATE, phase: "finished" as const, ranked, opponent: { name: "Bea", tier: 0, stars: 0 },
      result: { outcome: "me" as const, reason: null, iLeft: false, rank: null, myPoints: 420, oppPoints: 380, ...result } };
    render(<ResultStage state={state} rank={{ tier: 1, stars: 2 }} onRematch={() => {}} onDone={() => {}} />);
    expect(screen.getByRole("heading", { name: title }).className).toMatch(new RegExp(`_${tone}_`));
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.getByText(ranked ? "RANKED DUEL \u00b7 FINAL" : "FRIENDLY MATCH \u00b7 FINAL")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: ranked ? "Rematch" : "Ranked match" })).toBeInTheDocument();
  });

  // the rank before and after, the outcome, the note, the crest and stars shown, the star drawn moving
  it.each<[[number, number, number, number], DuelResult["outcome"], string, string, string, "pop" | "drain" | null]>([
    [[1, 2, 4, 0], "me", "PROMOTED \u00b7 EXPERT", "Expert crest", "0 of 5 stars", null],
    [[1, 1, 2, 3], "me", "+1 STAR", "Adept crest", "3 of 5 stars", "pop"],
    [[1, 1, 0, 0], "opponent", "TIER FLOOR HOLDS \u00b7 NO STAR LOST", "Adept crest", "0 of 5 stars", null],
    [[3, 3, 2, 1], "opponent", "\u22121 STAR", "Master crest", "1 of 5 stars", "drain"],
  ])("a ranked match moving the rank %j (%s) notes %s", ([tierBefore, tierAfter, starsBefore, starsAfter], outcome, note, crest, stars, moving) => {
    const state = { ...INITIAL_STATE, phase: "finished" as const, ranked: true, opponent: { name: "Bea", tier: 0, stars: 0 },
      result: { outcome, reason: "score", iLeft: false, rank: { tierBefore, tierAfter, starsBefore, starsAfter }, myPoints: 300, oppPoints: 250 } };
    // The rank the lobby had before the match is not what the result shows.
    render(<ResultStage state={state} rank={{ tier: 4, stars: 4 }} onRematch={() => {}} onDone={() => {}} />);
    expect(screen.getByText(note, { exact: true })).toBeInTheDocument();
    expect(screen.getByRole("img", { name: crest })).toBeInTheDocument();
    const lit = screen.getByRole("img", { name: stars });
    const animated = [...lit.children].flatMap((star, i) => /_(pop|drain)_/.exec(star.className)?.slice(1).map((how) => `${how} ${i + 1}`) ?? []);
    // A gained star pops in as the last lit one; a lost one drains just after them.
    const at = moving === "pop" ? starsAfter : starsAfter + 1;
    expect(animated).toEqual(moving ? [`${moving} ${at}`] : []);
  });
});

describe("the duel's event stream", () => {
  const handlers = { onSync: () => {}, onEvent: () => {} };

  it("asks from the cursor it has, reads every message and answers the cursor reached", async () => {
    const bodies: Record<string, unknown>[] = [];
    const synced: unknown[] = [];
    const bridge = installFakeBridge({
      duel_events: (args) => {
        const { body, events } = args as { body: Record<string, unknown>; events: string };
        bodies.push(body);
        const id = Number(events.split(":")[1]);
        const send = (index: number, message: unknown) => bridge.deliver(id, JSON.stringify({ index, message }));
        send(0, { event: "sync", data: { cursor: "0005" } });
        send(1, { event: "sync", data: { now: 7, cursor: "0006" } });
        send(2, { event: "event", data: { id: "e", at: "0002" } });
        send(3, { event: "done", data: { cursor: "0004" } });
        return { ok: true };
      },
    });
    const h = { onSync: (now: number, cursor: string) => synced.push([now, cursor]), onEvent: (e: Record<string, unknown>) => synced.push(e.id) };
    // The first sync names the start when none is known; events and the end only move it forward.
    expect(await duelTransport.events("m1", null, h, new AbortController().signal)).toEqual({ ok: true, cursor: "0005" });
    expect(await duelTransport.events("m1", "0003", h, new AbortController().signal)).toEqual({ ok: true, cursor: "0004" });
    expect(bodies.map(({ token, ...rest }) => [/^s\d+-\d+$/.test(String(token)), rest])).toEqual([
      [true, { match_id: "m1" }],
      [true, { match_id: "m1", since: "0003" }],
    ]);
    expect(synced).toEqual([[7, "0006"], "e", [7, "0006"], "e"]);
  });

  it.each([
    [{ ok: false, error: "not_found" }, { ok: false, cursor: "c1", error: "not_found" }],
    [{ ok: false }, { ok: false, cursor: "c1", error: "failed" }],
    [{ ok: false, error: "signed_out" }, { ok: false, cursor: "c1", error: "signed_out" }],
  ])("answers a stream ending %j as %j", async (end, result) => {
    vi.spyOn(navigation, "currentPath").mockReturnValue("/study/duel");
    const load = vi.spyOn(navigation, "load").mockImplementation(() => {});
    installFakeBridge({ duel_events: () => end });
    expect(await duelTransport.events("m1", "c1", handlers, new AbortController().signal)).toEqual(result);
    expect(load.mock.calls).toEqual((end as { error?: string }).error === "signed_out" ? [["/sign-in?next=%2Fstudy%2Fduel"]] : []);
    vi.restoreAllMocks();
  });

  it("fails a stream that reported an error, and answers aborted once stopped", async () => {
    let bridge = installFakeBridge({
      duel_events: (args) => {
        bridge.deliver(Number(String((args as { events: string }).events).split(":")[1]), JSON.stringify({ index: 0, message: { event: "error", data: {} } }));
        return { ok: true };
      },
    });
    expect(await duelTransport.events("m1", null, handlers, new AbortController().signal)).toEqual({ ok: false, cursor: null, error: "failed" });
    let finish: (v: unknown) => void = () => {};
    bridge = installFakeBridge({ duel_events: () => new Promise((r) => (finish = r)), duel_cancel: () => ({}) });
    const stop = new AbortController();
    const run = duelTransport.events("m1", "c2", handlers, stop.signal);
    await vi.waitFor(() => expect(bridge.posted.some((p) => p.includes("duel_events"))).toBe(true));
    stop.abort();
    finish({ ok: true });
    expect(await run).toEqual({ ok: false, cursor: "c2", error: "aborted" });
    const token = JSON.parse(bridge.posted.find((p) => p.includes("duel_events"))!).args.body.token;
    await vi.waitFor(() => expect(bridge.posted.map((p) => JSON.parse(p)).filter((p) => p.cmd === "duel_cancel")).toEqual([{ cmd: "duel_cancel", args: { token } }]));
  });
});
