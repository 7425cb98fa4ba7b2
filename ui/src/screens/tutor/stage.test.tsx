// The tutor screen's parts as the learner finds them: the header of a new chat and of an open
// conversation, a message sent while Velune thinks, the failed answer and its Retry, the notices
// that replace the composer, the conversation list's groups, select mode, search and empty list,
// the list over the stage on a narrow window, and the opening state.

import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { installScreenTestHooks } from "../../frame/screen-test";
import { ToastProvider } from "../../components/toast";
import { TutorConversationScreen, TutorHomeScreen } from "./TutorScreen";

const CONV = "6f1c2b9e-3a4d-4e5f-8a7b-9c0d1e2f3a4b";
const OTHER = "0b7d3c1a-9e8f-4a6b-8c5d-4e3f2a1b0c9d";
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

function open(path: string, setup: { conversations?: Conversation[]; view?: unknown } = {}) {
  const sent: { cmd: string; path?: string; body: unknown }[] = [];
  installFakeBridge({
    // A turn that runs until the test ends.
    tutor_turn: (args) => {
      sent.push({ cmd: "tutor_turn", body: (args as { body: unknown }).body });
      return new Promise(() => {});
    },
    app_call: (args) => {
      const { path: route, body } = args as { path: string; body: unknown };
      sent.push({ cmd: "app_call", path: route, body });
      if (route === "/api/vexa/tutor/op") return { status: 200, body: { ok: true } };
      if (route === "/api/vexa/tutor/thread") return { status: 200, body: setup.view };
      if (route === "local/tutor") return { status: 200, body: { modes: MODES, balance: 20, exam: null, conversations: setup.conversations ?? [] } };
      if (route === "local/tutor/conversation") return setup.view === undefined ? new Promise(() => {}) : { status: 200, body: setup.view };
      return { status: 200, body: {} };
    },
  });
  const router = createMemoryRouter(
    [
      { path: "/tutor", element: <TutorHomeScreen /> },
      { path: "/tutor/:id", element: <TutorConversationScreen /> },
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
  return { sent: (path: string) => sent.filter((s) => (s.path ?? s.cmd) === path).map((s) => s.body) };
}

installScreenTestHooks();

describe("the tutor stage", () => {
  it("opens a new chat on Velune, the greeting of the hour, the mode menu and an empty list", async () => {
    open("/tutor");
    expect(await screen.findByRole("heading", { level: 1, name: "Velune" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: /^How can I help you study this (morning|afternoon|evening)\?$/ })).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Message Velune" })).toHaveAttribute("placeholder", "Ask Velune anything");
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

  it.each<[string, Conversation, number, boolean, RegExp]>([
    // a failed answer: the conversation, the balance, Retry enabled, what stands in the composer's place
    ["with credits left", {}, 20, true, /^$/],
    ["out of credits", {}, 0, false, /^You're out of AI credits\. Top up in the VEXA app on your phone — see your credits\.$/],
    ["in a full chat", { isContextFull: true }, 20, false, /^This chat is full\. Start a new chat to keep going\.$/],
  ])("offers Retry after a failed answer %s", async (_what, conversation, balance, retry, notice) => {
    open(`/tutor/${CONV}`, { view: view(conversation, { failed: true, balance }) });
    expect(await screen.findByText("Velune couldn't finish that answer.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Retry" }).hasAttribute("disabled")).toBe(!retry);
    const shown = document.querySelector("p[class*=notice]")?.textContent ?? "";
    expect(shown).toMatch(notice);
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
