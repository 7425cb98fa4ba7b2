// The tutor screen's parts as the learner finds them: the header of a new chat and of an open
// conversation, a message sent while Velune thinks, the failed answer and its Retry, the notices
// that replace the composer, the conversation list's groups, select mode, search and empty list,
// the list over the stage on a narrow window, the opening state, the cards through which Velune
// asks a question, a topic or a guided quiz, the composer's files and the diagrams in a reply.

import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryRouter, RouterProvider, useRouteError } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { installScreenTestHooks } from "../../frame/screen-test";
import { ToastProvider } from "../../components/toast";
import { NotFoundError } from "../../components/nav";
import { NotFoundPage } from "../../components/NotFoundPage";
import { ICON_PATHS } from "../../components/Icon";
import { TutorConversationScreen, TutorHomeScreen } from "./TutorScreen";

/** The app's page for a screen that found nothing to show. */
function CaughtError() {
  return <NotFoundPage notFound={useRouteError() instanceof NotFoundError} />;
}

const CONV = "6f1c2b9e-3a4d-4e5f-8a7b-9c0d1e2f3a4b";
const OTHER = "0b7d3c1a-9e8f-4a6b-8c5d-4e3f2a1b0c9d";
const THIRD = "5a9e2d7c-1b3f-4c8a-9d6e-7f0a1b2c3d4e";
const MODES = [
  { key: "general", label: "General", description: "Ask anything.", icon: "auto_awesome" },
  { key: "drill", label: "Drill", description: "Quick questions.", icon: "quiz" },
];

type Conversation = Record<string, unknown>;

function view(conversation: Conversation = {}, more: { failed?: boolean; balance?: number } = {}) {
  return {
    conversation: { id: CONV, title: "Leases", modeKey: "drill", starred: false, contextTokens: 10, maxContextTokens: 100, isContextFull: false, ...conversation },
    thread: { items: [{ id: "u1", kind: "user", text: "Explain leases" }, { id: "a1", kind: "ai", text: "A lease is a contract." }], pending: null, failed: more.failed ?? false },
    picker: null,
    balance: more.balance ?? 20,
  };
}

type Reply = { status: number; body: unknown };
interface Setup {
  conversations?: Conversation[];
  /** The conversation read's view; without one the read never answers. */
  view?: unknown;
  /** A conversation read that fails. */
  viewFails?: Reply;
  /** The home read never answers. */
  homeWaits?: boolean;
  /** The view a thread read answers (else `view`). */
  thread?: unknown;
  /** The answer to a conversation operation (else ok). */
  op?: (body: Record<string, unknown>) => Reply;
  /** The answer to a guided quiz's start. */
  quiz?: Reply;
  /** The answer to a diagram's drawing. */
  diagram?: Reply;
}

/** A turn the test drives: the stream's events one by one, then its end. */
interface Turn {
  body: unknown;
  resolve(result: Record<string, unknown>): void;
  emit(event: string, data?: Record<string, unknown>): Promise<void>;
  end(result: Record<string, unknown>): Promise<void>;
}

function open(path: string, setup: Setup = {}) {
  const sent: { cmd: string; path?: string; body: unknown }[] = [];
  const turns: Turn[] = [];
  const bridge = installFakeBridge({
    // A turn runs until the test ends it (or its cancel does).
    tutor_turn: (args) => {
      const { body, events } = args as { body: unknown; events: string };
      sent.push({ cmd: "tutor_turn", body });
      const channel = Number(events.split(":")[1]);
      let index = 0;
      return new Promise((resolve) => {
        turns.push({
          body,
          resolve,
          emit: (event, data = {}) => act(async () => bridge.deliver(channel, JSON.stringify({ index: index++, message: { event, data } }))),
          end: (result) => act(async () => resolve(result)),
        });
      });
    },
    tutor_cancel: () => {
      sent.push({ cmd: "tutor_cancel", body: null });
      // The native side ends the cancelled turn; what it answers no longer counts.
      turns.at(-1)?.resolve({ ok: false, error: "failed", status: 0 });
      return null;
    },
    app_call: (args) => {
      const { path: route, body } = args as { path: string; body: Record<string, unknown> };
      sent.push({ cmd: "app_call", path: route, body });
      if (route === "/api/vexa/tutor/op") return setup.op?.(body) ?? { status: 200, body: { ok: true } };
      if (route === "/api/vexa/tutor/quiz") return setup.quiz ?? { status: 200, body: {} };
      if (route === "/api/vexa/tutor/diagram") return setup.diagram ?? { status: 200, body: {} };
      if (route === "/api/vexa/tutor/thread") return { status: 200, body: setup.thread ?? setup.view };
      if (route === "local/tutor") {
        return setup.homeWaits ? new Promise(() => {}) : { status: 200, body: { modes: MODES, balance: 20, exam: null, conversations: setup.conversations ?? [] } };
      }
      if (route === "local/tutor/conversation") {
        if (setup.viewFails) return setup.viewFails;
        return setup.view === undefined ? new Promise(() => {}) : { status: 200, body: setup.view };
      }
      return { status: 200, body: {} };
    },
  });
  const router = createMemoryRouter(
    [
      { path: "/tutor", element: <TutorHomeScreen />, errorElement: <CaughtError /> },
      { path: "/tutor/:id", element: <TutorConversationScreen />, errorElement: <CaughtError /> },
      { path: "*", element: <p>elsewhere</p> },
    ],
    { initialEntries: [path] },
  );
  render(
    <QueryClientProvider client={queryClient}>
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>
    </QueryClientProvider>,
  );
  return {
    router,
    sent: (path: string) => sent.filter((s) => (s.path ?? s.cmd) === path).map((s) => s.body),
    turn: () => {
      const t = turns.at(-1);
      if (!t) throw new Error("no turn started");
      return t;
    },
  };
}

/** Writes a message and presses Enter. */
async function say(text: string) {
  const box = await screen.findByRole("textbox", { name: "Message Velune" });
  fireEvent.change(box, { target: { value: text } });
  fireEvent.keyDown(box, { key: "Enter" });
  return box;
}

/** Real time passing (the streamed text is added every 50 ms). */
const pause = (ms: number) => act(() => new Promise<void>((r) => setTimeout(r, ms)));

/** What the thinking line says, or null when there is none. */
const thinking = () => document.querySelector("[role=status][class*=thinking]")?.textContent ?? null;

/** A toast's text and whether it is marked bad. */
const toastShown = () => {
  const t = document.querySelector(".toast");
  return t ? { text: t.textContent, bad: t.classList.contains("bad") } : null;
};

installScreenTestHooks();
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
  delete (navigator as { clipboard?: unknown }).clipboard;
});

describe("the tutor stage", () => {
  it("opens a new chat on Velune, the greeting of the hour, the mode menu and an empty list", async () => {
    open("/tutor");
    expect(await screen.findByRole("heading", { level: 1, name: "Velune" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: /^How can I help you study this (morning|afternoon|evening)\?$/ })).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Message Velune" })).toHaveAttribute("placeholder", "Ask Velune anything");
    expect(screen.getByRole("textbox", { name: "Message Velune" })).toHaveAttribute("maxlength", "32000");
    expect(screen.getByRole("button", { name: "Mode: General. Change mode" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "20 AI credits. Show details" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Star conversation/ })).toBeNull();
    const list = screen.getByRole("complementary", { name: "Conversations" });
    expect(within(list).getByRole("button", { name: "Close sidebar" })).toBeInTheDocument();
    expect(within(list).getByRole("link", { name: "New chat" })).toHaveAttribute("href", "/tutor");
    expect(within(list).getByRole("button", { name: "Search chats" })).toBeInTheDocument();
    expect(within(list).getByText("Your chats with Velune will be listed here.")).toBeInTheDocument();
  });

  it.each<[string, Conversation, string, string]>([
    // the conversation, its title, the line under it
    ["a titled chat in a mode", {}, "Leases", "Drill"],
    ["an untitled chat", { title: "" }, "New conversation", "Drill"],
    ["a chat in a mode no longer offered", { modeKey: "gone" }, "Leases", "General"],
    ["question help", { questionHelp: true }, "Leases", "Question help"],
    ["handout help", { handoutHelp: true, questionHelp: true }, "Leases", "Handout help"],
  ])("heads %s with its title and what it is", async (_what, conversation, title, line) => {
    open(`/tutor/${CONV}`, { view: view(conversation) });
    expect(await screen.findByRole("heading", { level: 1, name: title })).toBeInTheDocument();
    expect(screen.getByText(line, { selector: "div" })).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Message Velune" })).toHaveAttribute("placeholder", "Reply to Velune");
    expect(screen.queryByRole("button", { name: /^Mode: / })).toBeNull();
  });

  it.each([
    [false, "Star conversation"],
    [true, "Unstar conversation"],
  ])("names the star of a conversation starred %s, which turns it over and reads the thread again", async (starred, name) => {
    const { sent } = open(`/tutor/${CONV}`, { view: view({ starred }) });
    fireEvent.click(await screen.findByRole("button", { name }));
    await waitFor(() => expect(sent("/api/vexa/tutor/thread")).toEqual([{ id: CONV, exam: null }]));
    expect(sent("/api/vexa/tutor/op")).toEqual([{ op: "star", id: CONV, starred: !starred }]);
  });

  it.each<[string, Conversation, number, boolean, RegExp, [string, string] | null]>([
    // a failed answer: the conversation, the balance, Retry enabled, what stands in the composer's place and its link
    ["with credits left", {}, 20, true, /^$/, null],
    ["out of credits", {}, 0, false, /^You're out of AI credits\. Top up in the VEXA app on your phone — see your credits\.$/, ["see your credits", "/credits"]],
    ["in a full chat", { isContextFull: true }, 20, false, /^This chat is full\. Start a new chat to keep going\.$/, ["Start a new chat", "/tutor"]],
  ])("offers Retry after a failed answer %s", async (_what, conversation, balance, retry, notice, link) => {
    open(`/tutor/${CONV}`, { view: view(conversation, { failed: true, balance }) });
    expect(await screen.findByText("Velune couldn't finish that answer.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Retry" }).hasAttribute("disabled")).toBe(!retry);
    const noticeShown = document.querySelector<HTMLElement>("p[class*=notice]");
    const shown = noticeShown?.textContent ?? "";
    expect(shown).toMatch(notice);
    if (link && noticeShown) expect(within(noticeShown).getByRole("link", { name: link[0] })).toHaveAttribute("href", link[1]);
    expect(screen.queryByRole("textbox", { name: "Message Velune" }) !== null).toBe(retry);
  });

  it("runs the failed answer again on Retry", async () => {
    const { sent } = open(`/tutor/${CONV}`, { view: view({}, { failed: true }) });
    fireEvent.click(await screen.findByRole("button", { name: "Retry" }));
    await waitFor(() => expect(sent("tutor_turn")).toEqual([{ action: "retry", exam: null, conversationId: CONV }]));
  });

  it("groups the list, picks chats to delete in select mode and searches by title", async () => {
    open("/tutor", { conversations: [
      { id: CONV, title: "Leases", modeKey: "drill", starred: true, updatedAt: 2 },
      { id: OTHER, title: "", modeKey: "general", starred: false, updatedAt: 1 },
    ] });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    expect(within(list).getByText("Starred")).toBeInTheDocument();
    expect(within(list).getByText("Recents")).toBeInTheDocument();
    expect(within(list).getByRole("link", { name: "New conversation" })).toHaveAttribute("href", `/tutor/${OTHER}`);
    fireEvent.click(within(list).getByRole("button", { name: "Select" }));
    expect(within(list).getByText("Pick chats to delete")).toBeInTheDocument();
    fireEvent.click(within(list).getByRole("checkbox"));
    expect(within(list).getByText("1 selected")).toBeInTheDocument();
    fireEvent.click(within(list).getByRole("button", { name: "Cancel" }));
    fireEvent.click(within(list).getByRole("button", { name: "Search chats" }));
    fireEvent.change(within(list).getByRole("searchbox", { name: "Search chats" }), { target: { value: "  Zz " } });
    expect(within(list).getByText("No chats match “Zz”.")).toBeInTheDocument();
  });

  it("echoes a message sent and shows Velune thinking, with Stop, until the answer comes", async () => {
    open(`/tutor/${CONV}`, { view: view() });
    const box = await screen.findByRole("textbox", { name: "Message Velune" });
    fireEvent.change(box, { target: { value: "  And operating leases?  " } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(await screen.findByText("Velune is thinking")).toBeInTheDocument();
    expect(screen.getByText("And operating leases?", { selector: "div" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Stop" })).toBeInTheDocument();
  });

  it("opens the list over the stage on a narrow window, closed by its backdrop", async () => {
    open(`/tutor/${CONV}`, { view: view() });
    fireEvent.click(await screen.findByRole("button", { name: "Conversations" }));
    expect(screen.getAllByRole("complementary", { name: "Conversations" })).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Close conversations" }));
    expect(screen.getAllByRole("complementary", { name: "Conversations" })).toHaveLength(1);
  });

  it("stands on the opening state while the conversation is read", async () => {
    open(`/tutor/${CONV}`, { conversations: [{ id: CONV, title: "Leases", modeKey: "drill", starred: false, updatedAt: 1 }] });
    expect(await screen.findByText("Opening the conversation…", { selector: "p[role=status]" })).toBeInTheDocument();
    expect(screen.getByRole("complementary", { name: "Conversations" })).toBeInTheDocument();
  });
});

describe("a turn on the stage", () => {
  it("stops on Stop: the cancel goes once, the thread is read at once and again 900 ms later, and the message box takes the focus back", async () => {
    const { sent } = open(`/tutor/${CONV}`, { view: view() });
    const box = await say("And operating leases?");
    const stop = await screen.findByRole("button", { name: "Stop" });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    stop.focus();
    await act(async () => {
      fireEvent.click(stop);
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(sent("tutor_cancel")).toHaveLength(1);
    expect(sent("/api/vexa/tutor/thread")).toEqual([{ id: CONV, exam: null }]);
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
    expect(document.activeElement).toBe(box);
    await act(() => vi.advanceTimersByTimeAsync(840));
    expect(sent("/api/vexa/tutor/thread")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(sent("/api/vexa/tutor/thread")).toEqual([{ id: CONV, exam: null }, { id: CONV, exam: null }]);
    expect(sent("tutor_cancel")).toHaveLength(1);
  });

  it("leaves the focus where the learner put it while Velune answered", async () => {
    const { turn } = open(`/tutor/${CONV}`, { view: view() });
    await say("And operating leases?");
    const star = await screen.findByRole("button", { name: "Star conversation" });
    star.focus();
    await turn().end({ ok: true });
    await waitFor(() => expect(screen.queryByRole("button", { name: "Stop" })).toBeNull());
    expect(document.activeElement).toBe(star);
  });

  it("says on the thinking line which tool runs or how far Velune got, until the answer starts", async () => {
    const { turn } = open(`/tutor/${CONV}`, { view: view() });
    await say("What is 12% of 4,500?");
    await screen.findByText("Velune is thinking");
    const steps: [string, Record<string, unknown>, string][] = [
      ["tool", { tool: "web_search", status: "started" }, "Searching the web…"],
      ["progress", { message: "Reading your notes" }, "Reading your notes…"],
      ["progress", { message: "" }, "Searching the web…"],
      ["tool", { tool: "web_search", status: "done" }, "Velune is thinking"],
      ["tool", { tool: "python_calculator", status: "started" }, "Calculating…"],
      ["progress", { message: "Checking the sum" }, "Checking the sum…"],
    ];
    for (const [event, data, line] of steps) {
      await turn().emit(event, data);
      expect(thinking()).toBe(line);
    }
    await turn().emit("delta", { t: "It is 540." });
    await pause(80);
    expect(screen.getByText("It is 540.")).toBeInTheDocument();
    expect(thinking()).toBeNull();
  });

  it("shows the balance a usage event brings, and keeps it when the balance is not a number", async () => {
    const { turn } = open(`/tutor/${CONV}`, { view: view() });
    await say("And operating leases?");
    await screen.findByRole("button", { name: "20 AI credits. Show details" });
    await turn().emit("usage", { balance: 7, contextTokens: 40, maxContextTokens: 100 });
    expect(screen.getByRole("button", { name: "7 AI credits. Show details" })).toBeInTheDocument();
    await turn().emit("usage", { balance: "6" });
    expect(screen.getByRole("button", { name: "7 AI credits. Show details" })).toBeInTheDocument();
  });

  it("on a hop shows what has arrived, reads the thread and then shows it in place of the echo and streamed text", async () => {
    const kept = view();
    kept.thread.items.push({ id: "u2", kind: "user", text: "And operating leases?" }, { id: "a2", kind: "ai", text: "Operating leases stay off the balance sheet." });
    const { sent, turn } = open(`/tutor/${CONV}`, { view: view(), thread: kept });
    await say("And operating leases?");
    await screen.findByText("Velune is thinking");
    // The text arrives just before the hop, inside one 50 ms beat.
    await turn().emit("delta", { t: "Operating leases stay off the balance sheet." });
    await turn().emit("hop");
    await waitFor(() => expect(sent("/api/vexa/tutor/thread")).toEqual([{ id: CONV, exam: null }]));
    await pause(80);
    expect(screen.getAllByText("And operating leases?")).toHaveLength(1);
    expect(screen.getAllByText("Operating leases stay off the balance sheet.")).toHaveLength(1);
    await turn().emit("delta", { t: "Here is why." });
    expect(await screen.findByText("Here is why.")).toBeInTheDocument();
  });

  it.each<[string, [string, Record<string, unknown>][], Record<string, unknown>, string]>([
    ["an error event", [["error", { code: "context_full" }]], { ok: true }, "This chat is full — start a new conversation to continue."],
    ["an error event without a code", [["error", {}]], { ok: true }, "Velune couldn't answer just now. Try again."],
    ["a turn that ends failed", [], { ok: false, error: "turn_in_progress", status: 409 }, "Velune is still answering on another device."],
  ])("names what went wrong after %s in a bad toast, and reads the thread again", async (_what, events, result, text) => {
    const { sent, turn } = open(`/tutor/${CONV}`, { view: view() });
    await say("And operating leases?");
    await screen.findByText("Velune is thinking");
    for (const [event, data] of events) await turn().emit(event, data);
    expect(toastShown()).toBeNull();
    await turn().end(result);
    await waitFor(() => expect(toastShown()).toEqual({ text, bad: true }));
    expect(sent("/api/vexa/tutor/thread")).toHaveLength(1);
  });

  it("keeps a message written while Velune answers, sends it only once the turn ends, and without a mode in a conversation", async () => {
    const { sent, turn } = open(`/tutor/${CONV}`, { view: view() });
    const box = await say("And operating leases?");
    await screen.findByRole("button", { name: "Stop" });
    expect(screen.getByRole("button", { name: "Attach file" })).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();
    fireEvent.change(box, { target: { value: "And finance leases?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(sent("tutor_turn")).toHaveLength(1);
    expect(box).toHaveValue("And finance leases?");
    await turn().end({ ok: true });
    await waitFor(() => expect(screen.getByRole("button", { name: "Attach file" })).toBeEnabled());
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(sent("tutor_turn")).toHaveLength(2));
    expect(sent("tutor_turn")).toEqual([
      { action: "send", text: "And operating leases?", attachments: [], exam: null, conversationId: CONV },
      { action: "send", text: "And finance leases?", attachments: [], exam: null, conversationId: CONV },
    ]);
  });

  it("sends the mode picked on a new chat with its first message only", async () => {
    const { sent, turn, router } = open("/tutor", { view: view({ title: "Leases" }) });
    fireEvent.click(await screen.findByRole("button", { name: "Mode: General. Change mode" }));
    const menu = screen.getByRole("menu", { name: "Choose a mode" });
    const items = within(menu).getAllByRole("menuitemradio");
    expect(items.map((i) => [i.textContent, i.getAttribute("aria-checked")])).toEqual([
      ["GeneralAsk anything.", "true"],
      ["DrillQuick questions.", "false"],
    ]);
    fireEvent.click(items[1]);
    expect(screen.queryByRole("menu", { name: "Choose a mode" })).toBeNull();
    await say("Explain leases");
    await turn().emit("conversation", { id: CONV });
    await turn().end({ ok: true });
    await waitFor(() => expect(router.state.location.pathname).toBe(`/tutor/${CONV}`));
    await say("And operating leases?");
    await waitFor(() => expect(sent("tutor_turn")).toHaveLength(2));
    expect(sent("tutor_turn")).toEqual([
      { action: "send", text: "Explain leases", attachments: [], mode: "drill", exam: null },
      { action: "send", text: "And operating leases?", attachments: [], exam: null, conversationId: CONV },
    ]);
  });

  it.each([
    ["the guided quiz it waits for", "call-1", [{ action: "quiz_result", toolCallId: "call-1", quizId: "quiz-9", exam: null, conversationId: CONV }]],
    ["a guided quiz it no longer waits for", "call-0", []],
  ])("coming back from %s, takes the quiz off the address and reports its result only then", async (_what, call, turns) => {
    const waiting = view();
    waiting.thread.items.push({ id: "q1", kind: "run_quiz", toolCallId: "call-1", phase: "pre", topicName: "Leases", answer: null } as never);
    (waiting.thread as { pending: unknown }).pending = { name: "run_quiz", toolCallId: "call-1" };
    const { sent, router } = open(`/tutor/${CONV}?quiz=quiz-9&call=${call}`, { view: waiting });
    await screen.findByRole("heading", { level: 1, name: "Leases" });
    await waitFor(() => expect(router.state.location.search).toBe(""));
    expect(router.state.location.pathname).toBe(`/tutor/${CONV}`);
    await pause(20);
    expect(sent("tutor_turn")).toEqual(turns);
  });
});

describe("the tutor's reads", () => {
  it.each<[string, Reply, string | null]>([
    // the conversation read's failure, the card's words (none: the not-found page)
    ["not found", { status: 404, body: { error: "not_found" } }, null],
    ["offline", { status: 503, body: { error: "offline" } }, "Velune answers online. Connect to the internet and try again — your study here works offline."],
    ["failed", { status: 500, body: { error: "failed" } }, "We couldn’t open this on your computer just now."],
  ])("a conversation whose read answers %s", async (_what, reply, words) => {
    // React reports the not-found page's error as it hands it to the router.
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { sent } = open(`/tutor/${CONV}`, { viewFails: reply });
    if (words === null) {
      expect(await screen.findByRole("heading", { name: "Nothing here." })).toBeInTheDocument();
      expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
      return;
    }
    const card = await screen.findByRole("alert");
    expect(card).toHaveTextContent(words);
    fireEvent.click(within(card).getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(sent("local/tutor/conversation")).toHaveLength(2));
    expect(await screen.findByRole("alert")).toHaveTextContent(words);
  });

  it("stands on the tutor's skeleton while the home is read", async () => {
    open("/tutor", { homeWaits: true });
    expect(await screen.findByText("Loading…", { selector: "[role=status]" })).toBeInTheDocument();
    expect(document.querySelector(".tutor-skel")).not.toBeNull();
  });

  it.each<[string, string | null, string, string, string]>([
    // what is stored, the toggle shown first, what pressing it stores, the toggle then
    ["nothing stored", null, "Close sidebar", "closed", "Open sidebar"],
    ["\"open\" stored", "open", "Close sidebar", "closed", "Open sidebar"],
    ["\"closed\" stored", "closed", "Open sidebar", "open", "Close sidebar"],
  ])("opens the list by what the last visit left: %s", async (_what, stored, first, stores, then) => {
    if (stored !== null) localStorage.setItem("vexa.tutor.panel", stored);
    open("/tutor", { conversations: [{ id: CONV, title: "Leases", modeKey: "drill", starred: false, updatedAt: 1 }] });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    fireEvent.click(within(list).getByRole("button", { name: first }));
    expect(localStorage.getItem("vexa.tutor.panel")).toBe(stores);
    expect(within(list).getByRole("button", { name: then })).toBeInTheDocument();
    expect(within(list).queryByRole("link", { name: "Leases" }) !== null).toBe(stores === "open");
  });

  it("opens the list, and toggles it for the page, when storage refuses", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => { throw new Error("denied"); });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => { throw new Error("denied"); });
    open("/tutor");
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    fireEvent.click(within(list).getByRole("button", { name: "Close sidebar" }));
    expect(within(list).getByRole("button", { name: "Open sidebar" })).toBeInTheDocument();
  });
});

const LIST: Conversation[] = [
  { id: CONV, title: "Leases", modeKey: "drill", starred: true, updatedAt: 3 },
  { id: OTHER, title: "", modeKey: "general", starred: false, updatedAt: 2 },
  { id: THIRD, title: "Revenue Recognition", modeKey: "general", starred: false, updatedAt: 1 },
];

/** The titles of the chats the list shows. */
const rows = (list: HTMLElement) => within(list).queryAllByRole("link").filter((a) => a.getAttribute("href") !== "/tutor").map((a) => a.textContent);

describe("the conversation list", () => {
  it("searches titles whatever their case; Escape clears and puts the search away, and so does leaving it empty", async () => {
    localStorage.setItem("vexa.tutor.panel", "closed");
    open("/tutor", { conversations: LIST });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    fireEvent.click(within(list).getByRole("button", { name: "Search chats" }));
    const field = within(list).getByRole("searchbox", { name: "Search chats" });
    for (const [needle, shown] of [["LEAS", ["Leases"]], ["new conv", ["New conversation"]], [" recognition ", ["Revenue Recognition"]]] as const) {
      fireEvent.change(field, { target: { value: needle } });
      expect(rows(list)).toEqual(shown);
    }
    fireEvent.keyDown(field, { key: "Escape" });
    expect(within(list).queryByRole("searchbox")).toBeNull();
    expect(rows(list)).toEqual(["Leases", "New conversation", "Revenue Recognition"]);
    fireEvent.click(within(list).getByRole("button", { name: "Search chats" }));
    expect(within(list).getByRole("searchbox", { name: "Search chats" })).toHaveValue("");
    fireEvent.change(within(list).getByRole("searchbox"), { target: { value: "lea" } });
    fireEvent.blur(within(list).getByRole("searchbox"));
    expect(within(list).getByRole("searchbox")).toHaveValue("lea");
    fireEvent.change(within(list).getByRole("searchbox"), { target: { value: "" } });
    fireEvent.blur(within(list).getByRole("searchbox"));
    expect(within(list).queryByRole("searchbox")).toBeNull();
  });

  it.each<[string, string, "Enter" | "blur", string | null]>([
    // what is typed, how the field is left, the title sent (none: nothing sent)
    ["trimmed, on Enter", "  Lease accounting basics  ", "Enter", "Lease accounting basics"],
    ["on leaving the field", "Lease accounting basics", "blur", "Lease accounting basics"],
    ["cut to 60 characters", "Leases ".repeat(10), "Enter", "Leases Leases Leases Leases Leases Leases Leases Leases Leas"],
    ["never empty", "   ", "Enter", null],
    ["never unchanged", "  Revenue Recognition ", "blur", null],
  ])("renames a chat %s", async (_what, typed, leave, title) => {
    const { sent } = open(`/tutor/${THIRD}`, { conversations: LIST, view: view({ id: THIRD, title: "Revenue Recognition" }) });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    await screen.findByRole("heading", { level: 1, name: "Revenue Recognition" });
    fireEvent.click(within(list).getByRole("button", { name: "More for Revenue Recognition" }));
    fireEvent.click(within(list).getByRole("menuitem", { name: "Rename" }));
    const field = within(list).getByRole("textbox", { name: "Conversation name" });
    fireEvent.change(field, { target: { value: typed } });
    if (leave === "Enter") fireEvent.keyDown(field, { key: "Enter" });
    else fireEvent.blur(field);
    expect(within(list).queryByRole("textbox", { name: "Conversation name" })).toBeNull();
    await pause(20);
    expect(sent("/api/vexa/tutor/op")).toEqual(title === null ? [] : [{ op: "rename", id: THIRD, title }]);
    // The open chat was the one renamed: its thread is read again.
    expect(sent("/api/vexa/tutor/thread")).toEqual(title === null ? [] : [{ id: THIRD, exam: null }]);
  });

  it.each<[string, string, boolean]>([
    ["Star", OTHER, true],
    ["Unstar", CONV, false],
  ])("turns a chat over with %s from its menu, which then closes", async (item, id, starred) => {
    const { sent } = open(`/tutor/${id}`, { conversations: LIST, view: view({ id, starred: !starred }) });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    await screen.findByRole("button", { name: starred ? "Star conversation" : "Unstar conversation" });
    const title = id === CONV ? "Leases" : "New conversation";
    fireEvent.click(within(list).getByRole("button", { name: `More for ${title}` }));
    expect(within(list).getAllByRole("menuitem").map((m) => m.textContent)).toEqual([item, "Rename", "Delete"]);
    fireEvent.click(within(list).getByRole("menuitem", { name: item }));
    expect(within(list).queryByRole("menu")).toBeNull();
    await waitFor(() => expect(sent("/api/vexa/tutor/thread")).toEqual([{ id, exam: null }]));
    expect(sent("/api/vexa/tutor/op")).toEqual([{ op: "star", id, starred }]);
  });

  it.each([
    ["star", "Star"],
    ["rename", "Rename"],
  ])("says so in a bad toast when a %s fails, and reads nothing again", async (op, item) => {
    const { sent } = open("/tutor", { conversations: LIST, op: () => ({ status: 409, body: { error: "changed" } }) });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    fireEvent.click(within(list).getByRole("button", { name: "More for Revenue Recognition" }));
    fireEvent.click(within(list).getByRole("menuitem", { name: item }));
    if (op === "rename") {
      const field = within(list).getByRole("textbox", { name: "Conversation name" });
      fireEvent.change(field, { target: { value: "Revenue" } });
      fireEvent.keyDown(field, { key: "Enter" });
    }
    await waitFor(() => expect(toastShown()).toEqual({ text: "This chat changed on another device. Reload to see it.", bad: true }));
    expect(sent("/api/vexa/tutor/op")).toHaveLength(1);
    expect(sent("/api/vexa/tutor/op")[0]).toMatchObject({ op, id: THIRD });
    expect(sent("/api/vexa/tutor/thread")).toEqual([]);
  });

  it("deletes the chats picked in select mode after asking, then leaves select mode", async () => {
    const { sent } = open("/tutor", { conversations: LIST });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    fireEvent.click(within(list).getByRole("button", { name: "Select" }));
    expect(within(list).getByRole("button", { name: "Delete" })).toBeDisabled();
    for (const box of within(list).getAllByRole("checkbox")) fireEvent.click(box);
    expect(within(list).getByText("2 selected")).toBeInTheDocument();
    fireEvent.click(within(list).getByRole("button", { name: "Delete" }));
    const ask = screen.getByRole("alertdialog", { name: "Delete 2 chats?" });
    expect(ask).toHaveTextContent("They're removed from every device signed in to your account.");
    fireEvent.click(within(ask).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(toastShown()).toEqual({ text: "Chats deleted.", bad: false }));
    expect(sent("/api/vexa/tutor/op")).toEqual([{ op: "delete", ids: [OTHER, THIRD] }]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(within(list).queryByRole("checkbox")).toBeNull();
    expect(within(list).getByRole("button", { name: "Select" })).toBeInTheDocument();
  });

  it.each<[string, string, string, string]>([
    // the chat deleted, its row's title, where the screen is afterwards
    ["the open chat", THIRD, "Revenue Recognition", "/tutor"],
    ["another chat", OTHER, "New conversation", `/tutor/${THIRD}`],
  ])("deletes %s from its menu", async (_what, id, title, after) => {
    const { sent, router } = open(`/tutor/${THIRD}`, { conversations: LIST, view: view({ id: THIRD, title: "Revenue Recognition" }) });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    await screen.findByRole("heading", { level: 1, name: "Revenue Recognition" });
    fireEvent.click(within(list).getByRole("button", { name: `More for ${title}` }));
    fireEvent.click(within(list).getByRole("menuitem", { name: "Delete" }));
    fireEvent.click(within(screen.getByRole("alertdialog", { name: "Delete this chat?" })).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(toastShown()).toEqual({ text: "Chat deleted.", bad: false }));
    expect(sent("/api/vexa/tutor/op")).toEqual([{ op: "delete", ids: [id] }]);
    await waitFor(() => expect(router.state.location.pathname).toBe(after));
  });

  it("keeps asking when a delete fails, and says why", async () => {
    open("/tutor", { conversations: LIST, op: () => ({ status: 409, body: { error: "turn_in_progress" } }) });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    fireEvent.click(within(list).getByRole("button", { name: "More for Leases" }));
    fireEvent.click(within(list).getByRole("menuitem", { name: "Delete" }));
    const ask = screen.getByRole("alertdialog", { name: "Delete this chat?" });
    fireEvent.click(within(ask).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(toastShown()).toEqual({ text: "Velune is still answering on another device.", bad: true }));
    expect(screen.getByRole("alertdialog", { name: "Delete this chat?" })).toBeInTheDocument();
  });

  it("opens a chat's menu by keyboard into its items, which the arrows, Home and End move round, and Escape closes back to its button", async () => {
    open("/tutor", { conversations: LIST });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    const more = within(list).getByRole("button", { name: "More for Revenue Recognition" });
    more.focus();
    fireEvent.keyDown(more, { key: "Enter" });
    expect(within(list).getByRole("menu")).toBeInTheDocument();
    const focused = () => document.activeElement?.textContent;
    await waitFor(() => expect(focused()).toBe("Star"));
    for (const [key, to] of [["ArrowDown", "Rename"], ["End", "Delete"], ["ArrowDown", "Star"], ["ArrowUp", "Delete"], ["Home", "Star"]]) {
      // A key the menu takes does not scroll the list.
      expect(fireEvent.keyDown(document.activeElement!, { key })).toBe(false);
      expect(focused()).toBe(to);
    }
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(within(list).queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(more);
    // The up arrow opens it into its last item.
    fireEvent.keyDown(more, { key: "ArrowUp" });
    await waitFor(() => expect(focused()).toBe("Delete"));
  });

  const cancel = () => fireEvent.click(within(screen.getByRole("alertdialog", { name: "Delete this chat?" })).getByRole("button", { name: "Cancel" }));
  const escape = () => fireEvent.keyDown(document.activeElement!, { key: "Escape" });
  it.each([
    // how Delete is chosen, how the deletion is given up
    ["by keys", "Cancel", cancel],
    ["by keys", "Escape", escape],
    ["by a pointer on the item that has the focus", "Cancel", cancel],
  ])("gives the focus back to the chat's menu button when its deletion chosen %s is given up with %s", async (how, _giveUp, giveUp) => {
    const { sent } = open("/tutor", { conversations: LIST });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    const more = within(list).getByRole("button", { name: "More for Leases" });
    if (how === "by keys") {
      more.focus();
      fireEvent.keyDown(more, { key: "ArrowUp" });
      await waitFor(() => expect(document.activeElement?.textContent).toBe("Delete"));
    } else {
      fireEvent.click(more);
      within(list).getByRole("menuitem", { name: "Delete" }).focus();
    }
    fireEvent.click(within(list).getByRole("menuitem", { name: "Delete" }));
    const ask = screen.getByRole("alertdialog", { name: "Delete this chat?" });
    expect(within(ask).getByRole("button", { name: "Cancel" })).toHaveFocus();
    giveUp();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(within(list).getByRole("button", { name: "More for Leases" })));
    expect(sent("/api/vexa/tutor/op")).toEqual([]);
  });
});

describe("the thread and the composer", () => {
  it("renders the last turns of a long conversation, the others in a gap whose stand-ins name their first and last controls; a card still waiting far up stays", async () => {
    const items: Record<string, unknown>[] = Array.from({ length: 100 }, (_, k) => (k % 2 ? { id: `a${k}`, kind: "ai", text: `Answer ${k}.` } : { id: `u${k}`, kind: "user", text: `Question ${k}` }));
    items[1] = { id: "ask", kind: "ask_user", toolCallId: "call-1", prompt: { question: "Which one?", mode: "single", options: [{ id: "o1", label: "One" }] }, answer: null };
    const v = view();
    v.thread = { items: items as typeof v.thread.items, pending: { name: "ask_user", toolCallId: "call-1" } as never, failed: false };
    open(`/tutor/${CONV}`, { view: v });
    expect(await screen.findByText("Answer 99.")).toBeInTheDocument();
    expect(screen.getByText("Which one?")).toBeInTheDocument();
    expect(screen.queryByText("Question 50")).toBeNull();
    const turns = screen.getByTestId("turns");
    const rendered = [...turns.querySelectorAll(":scope > [data-i]")].map((el) => Number((el as HTMLElement).dataset.i));
    expect(rendered.length).toBeLessThanOrEqual(40);
    expect(rendered).toContain(1);
    const gap = turns.querySelector<HTMLElement>(":scope > [data-gap='2']")!;
    const end = Number(gap.dataset.end);
    expect(end).toBeGreaterThan(50);
    expect([...gap.querySelectorAll("[data-stand-in]")].map((b) => b.textContent)).toEqual(["Copy message", end % 2 ? "Copy message" : "Copy reply"]);
  });

  it.each<[string, string, string, boolean]>([
    // the button, what it says, the text it copies, whether the clipboard takes it
    ["Copy message", "says Copied for 1.6 s", "Explain leases", true],
    ["Copy reply", "says Copied for 1.6 s", "A lease is a contract.", true],
    ["Copy reply", "says nothing when the clipboard refuses", "A lease is a contract.", false],
  ])("%s copies its text and %s", async (label, _says, text, takes) => {
    const writeText = vi.fn(() => (takes ? Promise.resolve() : Promise.reject(new Error("denied"))));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    open(`/tutor/${CONV}`, { view: view() });
    const button = await screen.findByRole("button", { name: label });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => fireEvent.click(button));
    expect(writeText).toHaveBeenCalledWith(text);
    expect(button.textContent).toBe(takes ? "Copied" : "");
    await act(() => vi.advanceTimersByTimeAsync(1599));
    expect(button.textContent).toBe(takes ? "Copied" : "");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(button.textContent).toBe("");
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ["Enter sends", { key: "Enter" }, true],
    ["Shift+Enter starts a new line", { key: "Enter", shiftKey: true }, false],
    ["Enter while a character is being composed does nothing", { key: "Enter", isComposing: true }, false],
  ])("%s", async (_what, key, sends) => {
    const { sent } = open(`/tutor/${CONV}`, { view: view() });
    const box = await screen.findByRole("textbox", { name: "Message Velune" });
    fireEvent.change(box, { target: { value: "And operating leases?" } });
    // A key the composer takes has its default (the new line) prevented.
    expect(fireEvent.keyDown(box, key)).toBe(!sends);
    await pause(20);
    expect(sent("tutor_turn")).toHaveLength(sends ? 1 : 0);
  });

  it.each<[string, string, string, (list: HTMLElement) => HTMLElement | null]>([
    // the opener, its name, and the popover it opens
    ["the chat-length ring", "Chat length, 0 percent used. Show details", "", () => screen.queryByRole("dialog", { name: "Chat length" })],
    ["the credits pill", "20 AI credits. Show details", "", () => screen.queryByRole("dialog", { name: "AI credits" })],
    ["the mode menu", "Mode: General. Change mode", "", () => screen.queryByRole("menu", { name: "Choose a mode" })],
    ["the attach menu", "Attach file", "", () => screen.queryByRole("menu", { name: "Attach a file" })],
    ["a chat's menu", "More for Leases", "list", (list) => within(list).queryByRole("menu")],
  ])("closes %s on Escape or a press outside it, not on a press inside", async (_what, name, where, popover) => {
    open("/tutor", { conversations: LIST });
    const list = await screen.findByRole("complementary", { name: "Conversations" });
    const opener = () => (where === "list" ? within(list) : within(screen.getByRole("region", { name: "Conversation" }))).getByRole("button", { name });
    fireEvent.click(opener());
    const shown = popover(list);
    if (!shown) throw new Error("the popover did not open");
    fireEvent.pointerDown(shown);
    expect(popover(list)).not.toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(popover(list)).toBeNull();
    fireEvent.click(opener());
    expect(popover(list)).not.toBeNull();
    fireEvent.pointerDown(document.body);
    expect(popover(list)).toBeNull();
  });

  it("shows what Velune saved and the guided quizzes answered, with their links", async () => {
    const items = [
      { id: "p1", kind: "record_progress", status: "needs_review", verified: true, masteryScore: 72.4 },
      { id: "p2", kind: "record_progress", status: "revisit", verified: false, masteryScore: 90 },
      { id: "t1", kind: "save_test", testType: "mock_exam", title: "Leases mock", questionCount: 1, aiQuizId: "quiz-1" },
      { id: "t2", kind: "save_test", testType: "quiz", title: "Leases check", questionCount: 20, aiQuizId: "quiz-2" },
      { id: "d1", kind: "deck", appended: true, title: "Lease terms", cardCount: 1, deckId: "deck-1" },
      { id: "d2", kind: "flashcards", appended: false, title: "Revenue terms", cardCount: 12, deckId: "deck-2" },
      { id: "r1", kind: "run_quiz", toolCallId: "c1", phase: "pre", topicName: "Leases", answer: { score: 3, total: 5 } },
      { id: "r2", kind: "run_quiz", toolCallId: "c2", phase: "post", topicName: "Leases", answer: { score: 5, total: 5 } },
    ];
    // each item's texts, and its links by name
    const expected: [string[], [string, string][]][] = [
      [["Progress saved — Needs review", "72/100"], []],
      [["Progress saved — revisit", "unverified"], []],
      [["Test saved to your Library", "Leases mock", "1 question · Mock exam"], [["Set up the exam", "/test/quiz-1"], ["Open in Library", "/library?shelf=tests&sel=quiz-1"]]],
      [["Test saved to your Library", "Leases check", "20 questions · Quiz"], [["Take it now", "/test/quiz-2"], ["Open in Library", "/library?shelf=tests&sel=quiz-2"]]],
      [["Cards added to your deck", "Lease terms", "1 card"], [["Open deck", "/library?shelf=decks&sel=deck-1"]]],
      [["Deck saved to your Library", "Revenue terms", "12 cards"], [["Open deck", "/library?shelf=decks&sel=deck-2"]]],
      [["Pre-quiz · 3 / 5"], []],
      [["Post-quiz · 5 / 5"], []],
    ];
    const saved = view();
    saved.thread.items = items as never;
    open(`/tutor/${CONV}`, { view: saved });
    await screen.findByRole("heading", { level: 1, name: "Leases" });
    const shown = [...screen.getByTestId("thread").querySelectorAll<HTMLElement>("[data-kind]")];
    expect(shown).toHaveLength(expected.length);
    shown.forEach((el, i) => {
      const [texts, links] = expected[i];
      for (const t of texts) expect(within(el).getByText(t)).toBeInTheDocument();
      expect(within(el).queryAllByRole("link").map((a) => [a.textContent, a.getAttribute("href")])).toEqual(links);
    });
  });

  it("starts the topic Velune recommends, and holds the card while that turn runs", async () => {
    const choosing = view();
    choosing.thread.items.push({ id: "c1", kind: "choose_topic", toolCallId: "call-t", answer: null } as never);
    (choosing.thread as { pending: unknown }).pending = { name: "choose_topic", toolCallId: "call-t" };
    (choosing as { picker: unknown }).picker = {
      subjects: [{ id: "s1", name: "Financial reporting", topics: [{ id: "t1", name: "Revenue", status: "covered" }, { id: "t2", name: "Leases", scope: "Lessee accounting", status: null }] }],
      recommendedSubjectId: "s1",
      recommendedTopicId: "t2",
    };
    const { sent } = open(`/tutor/${CONV}`, { view: choosing });
    expect(await screen.findByText("Up next · Financial reporting")).toBeInTheDocument();
    expect(screen.getByText("Lessee accounting")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Start this topic" }));
    await waitFor(() => expect(sent("tutor_turn")).toEqual([{ action: "answer", toolCallId: "call-t", topicId: "t2", exam: null, conversationId: CONV }]));
    for (const name of ["Start this topic", "Browse all topics", "Skip"]) expect(screen.getByRole("button", { name })).toBeDisabled();
  });
});

/** A conversation whose last item is a card of the tutor waiting for its answer. */
function waitingOn(item: Record<string, unknown>, more: { picker?: unknown; balance?: number } = {}) {
  const v = view({}, { balance: more.balance });
  v.thread.items.push({ id: "w1", ...item } as never);
  (v.thread as { pending: unknown }).pending = { name: item.kind, toolCallId: item.toolCallId };
  (v as { picker: unknown }).picker = more.picker ?? null;
  return v;
}

const QUESTION = {
  kind: "ask_user",
  toolCallId: "call-a",
  prompt: {
    header: "Quick check",
    question: "Which lease stays off the balance sheet?",
    options: [{ id: "o1", label: "Finance lease", description: "Ownership passes" }, { id: "o2", label: "Operating lease" }],
    placeholder: "Say why, if you like",
  },
  answer: null,
};

describe("the tutor's questions", () => {
  it.each<[string, "radio" | "checkbox" | null, string, string[], string, string[], string]>([
    // the mode, the role of its options, the text field's name, the options pressed in turn, what is typed, what is sent
    ["single", "radio", "Other (optional)", ["Finance lease", "Finance lease", "Operating lease"], "", ["o2"], ""],
    ["single", "radio", "Other (optional)", ["Finance lease", "Finance lease"], "  It moves no asset  ", [], "It moves no asset"],
    ["multi", "checkbox", "Other (optional)", ["Operating lease", "Finance lease", "Operating lease", "Finance lease", "Operating lease"], "", ["o2"], ""],
    ["multi", "checkbox", "Other (optional)", ["Operating lease", "Finance lease"], "", ["o2", "o1"], ""],
    ["text", null, "Your answer", [], "  Ten years  ", [], "Ten years"],
  ])("a %s question takes %s options and the text as %s, and sends what is chosen", async (mode, role, field, presses, typed, selected, freeText) => {
    const { sent } = open(`/tutor/${CONV}`, { view: waitingOn({ ...QUESTION, prompt: { ...QUESTION.prompt, mode } }) });
    const card = (await screen.findByText("Which lease stays off the balance sheet?")).closest<HTMLElement>("[data-kind]")!;
    expect(within(card).getByText("Quick check")).toBeInTheDocument();
    expect(within(card).getByRole("button", { name: "Chat length, 10 percent used. Show details" })).toBeInTheDocument();
    expect(screen.queryByRole("textbox", { name: "Message Velune" })).toBeNull();
    const send = within(card).getByRole("button", { name: "Send" });
    expect(send).toBeDisabled();
    const options = () => [...within(card).queryAllByRole("radio"), ...within(card).queryAllByRole("checkbox")] as HTMLInputElement[];
    expect(options().map((o) => [o.type, o.closest("label")?.textContent])).toEqual(
      role === null ? [] : [[role, "Finance leaseOwnership passes"], [role, "Operating lease"]],
    );
    for (const label of presses) fireEvent.click(within(card).getByRole(role ?? "radio", { name: new RegExp(`^${label}`) }));
    expect(options().filter((o) => o.checked)).toHaveLength(selected.length);
    const text = within(card).getByRole("textbox", { name: field });
    expect(text).toHaveAttribute("placeholder", "Say why, if you like");
    expect(text).toHaveAttribute("maxlength", "4000");
    expect(send.hasAttribute("disabled")).toBe(selected.length === 0);
    fireEvent.change(text, { target: { value: typed } });
    fireEvent.click(send);
    await waitFor(() => expect(sent("tutor_turn")).toEqual([{ action: "answer", toolCallId: "call-a", selected, freeText, exam: null, conversationId: CONV }]));
  });
});

const PICKER = {
  subjects: [
    { id: "s1", name: "Financial reporting", topics: [{ id: "t1", name: "Revenue", status: "mastered" }, { id: "t2", name: "Leases", status: "in_progress" }] },
    { id: "s2", name: "Taxation", topics: [{ id: "t3", name: "VAT", status: "needs_review" }, { id: "t4", name: "Estate tax", status: null }] },
  ],
  recommendedSubjectId: "s2",
  recommendedTopicId: "t4",
};

describe("the tutor's cards", () => {
  it.each<[string, Record<string, unknown>, string]>([
    // the card, the item, a text of the card
    ["a question", QUESTION, "Which lease stays off the balance sheet?"],
    ["a topic to choose", { kind: "choose_topic", toolCallId: "call-t", answer: null }, "Choose a topic"],
    ["a guided quiz", { kind: "run_quiz", toolCallId: "call-q", phase: "pre", topicName: "Leases", answer: null }, "Pre-lesson quiz"],
  ])("skipping %s sends nothing and gives the composer back", async (_what, item, shown) => {
    const { sent } = open(`/tutor/${CONV}`, { view: waitingOn(item, { picker: PICKER }) });
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(screen.queryByRole("textbox", { name: "Message Velune" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    expect(await screen.findByRole("textbox", { name: "Message Velune" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Skip" })).toBeNull();
    await pause(20);
    expect(sent("tutor_turn")).toEqual([]);
  });

  it("asks for an exam first when there are no topics to choose from", async () => {
    open(`/tutor/${CONV}`, { view: waitingOn({ kind: "choose_topic", toolCallId: "call-t", answer: null }) });
    const card = (await screen.findByText("Choose a topic")).closest<HTMLElement>("[data-kind]")!;
    expect(within(card).getByText("Pick an exam in Study first, then come back to the Guided Path.")).toBeInTheDocument();
    expect(within(card).getAllByRole("button").map((b) => b.textContent)).toEqual(["Skip"]);
  });

  it("browses one subject at a time, marks the recommended topic, and holds the card while the topic picked starts", async () => {
    const { sent } = open(`/tutor/${CONV}`, { view: waitingOn({ kind: "choose_topic", toolCallId: "call-t", selection: "browse", answer: null }, { picker: PICKER }) });
    const card = (await screen.findByText("Choose a topic")).closest<HTMLElement>("[data-kind]")!;
    const subject = (name: string) => within(card).getByRole("button", { name: new RegExp(`^${name} `) });
    const topics = () => within(card).queryAllByRole("button").filter((b) => !b.hasAttribute("aria-expanded") && b.textContent !== "Skip").map((b) => b.textContent);
    // The recommended subject is open at first.
    expect([subject("Financial reporting"), subject("Taxation")].map((b) => [b.textContent, b.getAttribute("aria-expanded")])).toEqual([
      ["Financial reporting 1/2", "false"],
      ["Taxation 1/2", "true"],
    ]);
    expect(topics()).toEqual(["VAT Needs review", "Estate tax Not startedRecommended"]);
    fireEvent.click(subject("Financial reporting"));
    expect(subject("Taxation")).toHaveAttribute("aria-expanded", "false");
    expect(topics()).toEqual(["Revenue Mastered", "Leases In progress"]);
    fireEvent.click(within(card).getByRole("button", { name: /^Leases/ }));
    await waitFor(() => expect(sent("tutor_turn")).toEqual([{ action: "answer", toolCallId: "call-t", topicId: "t2", exam: null, conversationId: CONV }]));
    expect(within(card).getAllByRole("button").filter((button) => !button.hasAttribute("disabled"))).toEqual([]);
  });

  it.each<[string, string | undefined, string, string, string, string[]]>([
    // the phase, the topic, the card's title, the topic line, the line under it, the buttons
    ["pre", "Leases", "Pre-lesson quiz", "Leases", "A short check before the lesson — answers stay hidden.", ["Skip", "Start quiz"]],
    ["post", "Leases", "Mastery quiz", "Leases", "A short check to confirm what stuck — answers are revealed.", ["Skip", "Start quiz"]],
    ["post", undefined, "Mastery quiz", "No topic selected yet", "Pick a topic with the tutor first, then come back to the quiz.", ["Skip"]],
  ])("offers a %s-quiz on %s", async (phase, topicName, title, topic, line, buttons) => {
    open(`/tutor/${CONV}`, { view: waitingOn({ kind: "run_quiz", toolCallId: "call-q", phase, topicName, answer: null }) });
    const card = (await screen.findByText(title)).closest<HTMLElement>("[data-kind]")!;
    expect(within(card).getByText(topic)).toBeInTheDocument();
    expect(within(card).getByText(line)).toBeInTheDocument();
    expect(within(card).getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
  });

  it.each<[string, Reply, string, unknown[], { text: string; bad: boolean } | null]>([
    // what starting the quiz answers, where the screen is then, the turn that runs, the toast
    ["a quiz to take", { status: 200, body: { status: "ok", quizId: "quiz-7" } }, "/quiz/quiz-7", [], null],
    ["a quiz already finished", { status: 200, body: { status: "finished", quizId: "quiz-7" } }, `/tutor/${CONV}`,
      [{ action: "quiz_result", toolCallId: "call-q", quizId: "quiz-7", exam: null, conversationId: CONV }], null],
    ["no questions", { status: 200, body: { status: "empty" } }, `/tutor/${CONV}`, [{ action: "quiz_empty", toolCallId: "call-q", exam: null, conversationId: CONV }], null],
    ["a failure", { status: 409, body: { error: "turn_in_progress" } }, `/tutor/${CONV}`, [], { text: "Velune is still answering on another device.", bad: true }],
  ])("starts the guided quiz and goes on by what its start answers: %s", async (what, quiz, after, turns, toast) => {
    const { sent, router } = open(`/tutor/${CONV}`, { quiz, view: waitingOn({ kind: "run_quiz", toolCallId: "call-q", phase: "post", topicName: "Leases", answer: null }) });
    fireEvent.click(await screen.findByRole("button", { name: "Start quiz" }));
    await waitFor(() => expect(sent("/api/vexa/tutor/quiz")).toEqual([{ conversationId: CONV, toolCallId: "call-q", exam: null }]));
    await waitFor(() => expect(router.state.location.pathname).toBe(after));
    await pause(20);
    expect(sent("tutor_turn")).toEqual(turns);
    expect(toastShown()).toEqual(toast);
    const notice = screen.queryByText("No questions are available for this topic yet — skip to keep going and the tutor will continue the lesson.");
    expect(notice !== null).toBe(what === "no questions");
  });
});

/** Uploads of attached files, each answered by the test. */
function holdUploads() {
  const calls: { name: string; kind: string; type: string; answer(status: number, body: unknown): Promise<void> }[] = [];
  vi.stubGlobal("fetch", (_url: string, init: { headers: Record<string, string> }) =>
    new Promise((resolve) => {
      calls.push({
        name: decodeURIComponent(init.headers["x-name"]),
        kind: init.headers["x-kind"],
        type: init.headers["x-type"],
        answer: (status, body) => act(async () => resolve({ ok: true, text: async () => JSON.stringify({ status, body }) })),
      });
    }));
  return calls;
}

const chosen = (name: string, type: string) => {
  const f = new File(["%PDF-1.7"], name, { type });
  Object.defineProperty(f, "arrayBuffer", { value: async () => new ArrayBuffer(8) });
  return f;
};

/** The file chips above the message box. */
const chips = () => [...(screen.getByRole("textbox", { name: "Message Velune" }).parentElement?.querySelectorAll<HTMLElement>("[data-state]") ?? [])];

describe("the composer's files", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("lists what each kind of file may be, and that reading one costs credits", async () => {
    open("/tutor");
    fireEvent.click(await screen.findByRole("button", { name: "Attach file" }));
    const menu = screen.getByRole("menu", { name: "Attach a file" });
    expect(within(menu).getAllByRole("menuitem").map((i) => [i.textContent, i.hasAttribute("disabled")])).toEqual([
      ["ImageJPG, PNG, WebP or HEIC, up to 10 MB, up to 3", false],
      ["PDF documentOne PDF file, up to 10 MB", false],
    ]);
    expect(within(menu).getByText("Reading a file uses AI credits.")).toBeInTheDocument();
  });

  it("reads one PDF alone, spinning while it is read, then sends it with the message and lets it go", async () => {
    const uploads = holdUploads();
    const { sent } = open(`/tutor/${CONV}`, { view: view() });
    await screen.findByRole("textbox", { name: "Message Velune" });
    fireEvent.change(screen.getByTestId("attach-pdf"), { target: { files: [chosen("Leases.PDF", ""), chosen("Revenue.pdf", "application/pdf")] } });
    await waitFor(() => expect(uploads.map(({ name, kind, type }) => [name, kind, type])).toEqual([["Leases.PDF", "pdf", "application/pdf"]]));
    expect(chips().map((c) => [c.textContent, c.dataset.state])).toEqual([[" Leases.PDF", "reading"]]);
    expect(within(chips()[0]).getByLabelText("Uploading")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Attach file" }));
    expect(within(screen.getByRole("menu", { name: "Attach a file" })).getAllByRole("menuitem").map((i) => i.hasAttribute("disabled"))).toEqual([true, true]);
    // Nothing goes while the file is still being read.
    await say("Summarise this");
    await pause(20);
    expect(sent("tutor_turn")).toEqual([]);
    await uploads[0].answer(200, { id: "att-9", balance: 15 });
    expect(chips().map((c) => [c.textContent, c.dataset.state])).toEqual([[" Leases.PDF", "ready"]]);
    expect(within(chips()[0]).queryByLabelText("Uploading")).toBeNull();
    expect(screen.getByRole("button", { name: "15 AI credits. Show details" })).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Message Velune" }), { key: "Enter" });
    await waitFor(() => expect(sent("tutor_turn")).toEqual([{ action: "send", text: "Summarise this", attachments: ["att-9"], exam: null, conversationId: CONV }]));
    expect(chips()).toEqual([]);
  });

  it.each<[string, File, number, string]>([
    // the file, the upload's answer status, the toast
    ["a file Velune could not read", chosen("scan.png", "image/png"), 422, "We couldn't read that file. Try again."],
    ["a GIF, which is no file Velune reads", chosen("chart.gif", "image/gif"), 0, "Use a PDF, or a JPG, PNG, WebP or HEIC image."],
  ])("leaves no chip for %s, and says why in a bad toast", async (_what, file, status, text) => {
    const uploads = holdUploads();
    open(`/tutor/${CONV}`, { view: view() });
    await screen.findByRole("textbox", { name: "Message Velune" });
    fireEvent.change(screen.getByTestId("attach-image"), { target: { files: [file] } });
    if (status) {
      await waitFor(() => expect(uploads).toHaveLength(1));
      expect(chips()).toHaveLength(1);
      await uploads[0].answer(status, { error: "processing_failed" });
    }
    await waitFor(() => expect(toastShown()).toEqual({ text, bad: true }));
    expect(chips()).toEqual([]);
    expect(uploads).toHaveLength(status ? 1 : 0);
  });
});

describe("the stage's smaller parts", () => {
  it.each<[string, string, Reply, (reply: HTMLElement) => void]>([
    // what the drawing answers, the diagram's code, the answer, what the reply shows in its place
    ["drawn", "graph TD; Lease-->Asset", { status: 200, body: { src: "data:image/png;base64,iVBORw0KGgo=" } }, (reply) =>
      expect(within(reply).getByRole("img", { name: "Diagram" })).toHaveAttribute("src", "data:image/png;base64,iVBORw0KGgo=")],
    ["refused", "graph TD; Lease-->Liability", { status: 500, body: { error: "failed" } }, (reply) =>
      expect(reply.querySelector("pre")?.textContent).toBe("graph TD; Lease-->Liability")],
  ])("draws a diagram in a reply, or shows its code when it is %s", async (_what, code, diagram, shows) => {
    const drawn = view();
    drawn.thread.items.push({ id: "a2", kind: "ai", text: `Here is the flow.\n\n\`\`\`mermaid\n${code}\n\`\`\`` });
    const { sent } = open(`/tutor/${CONV}`, { view: drawn, diagram });
    const reply = (await screen.findByText("Here is the flow.")).closest<HTMLElement>("[data-kind]")!;
    await waitFor(() => expect(within(reply).queryByText("Drawing the diagram…")).toBeNull());
    shows(reply);
    expect(sent("/api/vexa/tutor/diagram")).toEqual([{ code }]);
  });

  it("marks each chat in the list with its mode's icon, and the open one as current", async () => {
    const FOURTH = "9c8b7a6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
    const list = [...LIST, { id: FOURTH, title: "Old mode", modeKey: "gone", starred: false, updatedAt: 0 }];
    open(`/tutor/${THIRD}`, { conversations: list, view: view({ id: THIRD, title: "Revenue Recognition", modeKey: "general" }) });
    const aside = await screen.findByRole("complementary", { name: "Conversations" });
    await screen.findByRole("heading", { level: 1, name: "Revenue Recognition" });
    const links = within(aside).getAllByRole("link").filter((a) => a.getAttribute("href") !== "/tutor");
    expect(links.map((a) => [a.textContent, a.querySelector("path")?.getAttribute("d"), a.getAttribute("aria-current"), /_current_/.test(a.parentElement!.className)])).toEqual([
      ["Leases", ICON_PATHS.test, null, false],
      ["New conversation", ICON_PATHS.star, null, false],
      ["Revenue Recognition", ICON_PATHS.star, "page", true],
      // A mode no longer offered shows the chat bubble.
      ["Old mode", ICON_PATHS.tutor, null, false],
    ]);
  });

  it("lets a waiting question be answered with no credits left, under the credits notice", async () => {
    const { sent } = open(`/tutor/${CONV}`, { view: waitingOn({ ...QUESTION, prompt: { ...QUESTION.prompt, mode: "single" } }, { balance: 0 }) });
    expect(await screen.findByText(/^You're out of AI credits\./)).toBeInTheDocument();
    expect(screen.queryByRole("textbox", { name: "Message Velune" })).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: /^Operating lease/ }));
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(sent("tutor_turn")).toEqual([{ action: "answer", toolCallId: "call-a", selected: ["o2"], freeText: "", exam: null, conversationId: CONV }]));
  });
});
