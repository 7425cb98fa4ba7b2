import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryRouter, RouterProvider, useRouteError } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { installScreenTestHooks } from "../../frame/screen-test";
import { ToastProvider } from "../../components/toast";
import { NotFoundError } from "../../components/nav";
import { QuestionHelpScreen } from "./QuestionHelp";

const CONV = "6f1c2b9e-3a4d-4e5f-8a7b-9c0d1e2f3a4b";
const OTHER = "0b7d3c1a-9e8f-4a6b-8c5d-4e3f2a1b0c9d";

const OPTIONS = ["Alpha", "Beta", "Gamma", "Delta"].map((text, i) => ({ id: `o${i}`, text, isCorrect: i < 2 }));
const QUESTION = {
  where: "Mock 2 · Item 4", stem: "Which apply?", type: "sata", labelStyle: "letter", options: OPTIONS,
  picks: ["o0", "o2"], explanation: "Alpha and Beta hold.",
};

type Reply = { status: number; body: unknown };
const HOME: Reply = { status: 200, body: { modes: [], balance: 20, examId: null, conversations: [] } };

type Answer = Reply | (() => Reply | Promise<Reply>);
type Setup = { conv?: Partial<Record<string, unknown>>; ask?: Answer; home?: Answer; view?: Answer };

const answer = (a: Answer) => (typeof a === "function" ? a() : a);

function conversation(extra: Partial<Record<string, unknown>> = {}) {
  return {
    conversation: { id: CONV, title: "About item 4", questionHelp: true, contextTokens: 10, maxContextTokens: 100, isContextFull: false, ...extra },
    thread: { items: [{ id: "m1", kind: "user", text: "Why is Gamma wrong?" }], pending: null, failed: false },
    picker: null,
    balance: 20,
  };
}

// The app's error page is the layout's; here only whether the screen refused with "not found".
function CaughtError() {
  return <p>{useRouteError() instanceof NotFoundError ? "not found" : "another error"}</p>;
}

function open(path: string, setup: Setup = {}) {
  const reads: { path: string; body: unknown }[] = [];
  installFakeBridge({
    app_call: (args) => {
      const { path: route, body } = args as { path: string; body: unknown };
      reads.push({ path: route, body });
      if (route === "local/tutor") return answer(setup.home ?? HOME);
      if (route === "local/tutor/conversation") return answer(setup.view ?? { status: 200, body: conversation(setup.conv) });
      if (route === "local/ask/question") return answer(setup.ask ?? { status: 200, body: { question: QUESTION, back: "/quiz/session/s1" } });
      return { status: 200, body: {} };
    },
  });
  const router = createMemoryRouter(
    [
      { path: "/ask/:id", element: <ToastProvider><QuestionHelpScreen /></ToastProvider>, errorElement: <CaughtError /> },
      { path: "/tutor/:id", element: <p>the tutor conversation</p> },
    ],
    { initialEntries: ["/study", path] },
  );
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  const readsOf = (route: string) => reads.filter((r) => r.path === route).map((r) => r.body);
  return { router, readsOf };
}

installScreenTestHooks();

describe("question help", () => {
  it("shows the question with its key beside the chat, and the way back to it", async () => {
    const { readsOf } = open(`/ask/${CONV}?from=session&src=s1`);
    const pane = await screen.findByRole("region", { name: "The question" });
    expect(within(pane).getByText("Mock 2 · Item 4")).toBeInTheDocument();
    expect(within(pane).getByText("Which apply?")).toBeInTheDocument();
    // The learner's picks are drawn, so the hint counts them.
    expect(within(pane).getByText("2 selected")).toBeInTheDocument();
    const options = within(within(pane).getByRole("group", { name: "Answer options" })).getAllByRole("checkbox");
    expect(options.map((o) => [o.dataset.state, o.getAttribute("aria-checked"), (o as HTMLButtonElement).disabled])).toEqual([
      ["correct", "true", true],
      ["correct", "false", true],
      ["wrong", "true", true],
      ["dim", "false", true],
    ]);
    expect(within(pane).getByRole("heading", { name: "Explanation" })).toBeInTheDocument();
    expect(within(pane).getByText("Alpha and Beta hold.")).toBeInTheDocument();
    // A missing item index reads the first item.
    expect(readsOf("local/ask/question")).toEqual([{ from: "session", src: "s1", i: "0" }]);
    expect(screen.getByRole("heading", { name: "Ask Velune" })).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Back to question" })).toHaveAttribute("href", "/quiz/session/s1");
    const toggle = screen.getByRole("button", { name: "The question" });
    expect(toggle).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute("aria-expanded", "true");
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ["only pictures", { explanation: null, explanationImages: ["https://img.example/e1.png"] }, true],
    ["neither text nor pictures", { explanation: "", explanationImages: [] }, false],
  ])("shows the explanation with %s: %s", async (_, extra, shown) => {
    open(`/ask/${CONV}?from=quiz&src=q1&i=3`, { ask: { status: 200, body: { question: { ...QUESTION, ...extra }, back: "/quiz/q1" } } });
    const pane = await screen.findByRole("region", { name: "The question" });
    expect(within(pane).queryByRole("heading", { name: "Explanation" }) !== null).toBe(shown);
  });

  it("counts a select-n item's correct options when it names no count", async () => {
    open(`/ask/${CONV}?from=quiz&src=q1&i=1`, { ask: { status: 200, body: { question: { ...QUESTION, type: "select_n", selectCount: null, picks: ["o1"] }, back: "/quiz/q1" } } });
    const pane = await screen.findByRole("region", { name: "The question" });
    expect(within(pane).getByText("SELECT 2")).toBeInTheDocument();
    expect(within(pane).getByText("1 of 2 selected")).toBeInTheDocument();
  });

  it("sends a full chat to the Tutor for a new one", async () => {
    open(`/ask/${CONV}?from=quiz&src=q1&i=3`, { conv: { isContextFull: true } });
    const notice = await screen.findByText(/This chat is full\./);
    expect(notice).toHaveTextContent("This chat is full. Open the Tutor to keep going in a new chat.");
    expect(within(notice).getByRole("link", { name: "Open the Tutor" })).toHaveAttribute("href", "/tutor");
  });

  it.each<[string, Setup]>([
    ["a general conversation", { conv: { questionHelp: false } }],
    ["a question the read cannot show", { ask: { status: 200, body: { question: null, back: "/quiz/q1" } } }],
    ["a refused question read", { ask: { status: 404, body: { error: "not_found" } } }],
  ])("opens %s in the Tutor, in place of this address", async (_, setup) => {
    const { router } = open(`/ask/${CONV}?from=quiz&src=q1&i=2`, setup);
    await screen.findByText("the tutor conversation");
    expect(router.state.location.pathname).toBe(`/tutor/${CONV}`);
    expect(router.state.historyAction).toBe("REPLACE");
  });

  it("refuses an id that is not a UUID as not found, reading nothing", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { readsOf } = open("/ask/not-a-uuid?from=quiz&src=q1&i=0");
    await screen.findByText("not found");
    expect(readsOf("local/tutor/conversation")).toEqual([]);
  });

  it("waits on its skeleton for the question read", async () => {
    let answer = (_: Reply) => {};
    const { readsOf } = open(`/ask/${CONV}?from=quiz&src=q1&i=0`, { ask: () => new Promise<Reply>((r) => (answer = r)) });
    await waitFor(() => expect(readsOf("local/tutor/conversation")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 50));
    expect(document.querySelector(".tutor-skel")).not.toBeNull();
    expect(screen.queryByRole("heading", { name: "Ask Velune" })).toBeNull();
    answer({ status: 200, body: { question: QUESTION, back: "/quiz/q1" } });
    expect(await screen.findByRole("heading", { name: "Ask Velune" })).toBeInTheDocument();
  });

  it("stays on its skeleton while the conversation read answers another conversation", async () => {
    const { readsOf } = open(`/ask/${CONV}?from=quiz&src=q1&i=0`, { view: { status: 200, body: { ...conversation(), conversation: { ...conversation().conversation, id: OTHER } } } });
    await waitFor(() => expect(readsOf("local/ask/question")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 100));
    expect(document.querySelector(".tutor-skel")).not.toBeNull();
    expect(screen.queryByRole("heading", { name: "Ask Velune" })).toBeNull();
  });

  it("shows the home's read error before the conversation's, and retries both", async () => {
    let fail = true;
    const { readsOf } = open(`/ask/${CONV}?from=quiz&src=q1&i=0`, {
      home: () => (fail ? { status: 503, body: { error: "offline" } } : HOME),
      view: () => (fail ? { status: 500, body: { error: "failed" } } : { status: 200, body: conversation() }),
    });
    await screen.findByText("Velune answers online. Connect to the internet and try again — your study here works offline.");
    const before = [readsOf("local/tutor").length, readsOf("local/tutor/conversation").length];
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("heading", { name: "Ask Velune" })).toBeInTheDocument();
    expect([readsOf("local/tutor").length, readsOf("local/tutor/conversation").length]).toEqual([before[0] + 1, before[1] + 1]);
  });
});
