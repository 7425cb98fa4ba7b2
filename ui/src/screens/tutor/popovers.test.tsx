// The chat-length ring and the credits pill (the tone, label and advice at their edges, and their
// tips), and the files the composer takes.

import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { useState, type ReactElement } from "react";
import { renderRoutes } from "../../components/test-render";
import { installFakeBridge } from "../../frame/test-bridge";
import { Composer, type AttachedFile } from "./Composer";
import { ChatLengthRing, CreditsPill } from "./Popovers";
import type { Budget } from "./types";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__VEXA_SHELL__;
});

const show = (element: ReactElement) => renderRoutes([{ path: "*", element }], "/tutor");
const toneOf = (el: Element) => /_(red|gold|grey|low)_/.exec(el.className)?.[1] ?? "plain";

describe("the chat-length ring", () => {
  const FULL = "Velune can’t take more in this chat. Start a new chat to keep going. Your saved tests, decks and progress stay where they are.";
  const FULL_HELP = "Velune can’t take more in this chat. Open the Tutor to keep going in a new chat.";
  const CLOSE = "This chat is close to full. Start a new chat for your next topic to keep answers quick and focused.";
  const CLOSE_HELP = "This chat is close to full. For a longer discussion, continue in a new chat in the Tutor.";
  const ROOM = "Velune rereads the whole chat before every reply. When it fills up, you’ll start a new chat to keep going.";
  // [budget, ring label, tone, popover heading, note, link text, link emphasised]
  const cases: [Partial<Budget>, string, string, string, string, string, boolean][] = [
    [{ used: 0, max: 0 }, "Chat length, 0 percent used. Show details", "grey", "0% used", ROOM, "Start a new chat", false],
    [{ used: 74, max: 100 }, "Chat length, 74 percent used. Show details", "grey", "74% used", ROOM, "Start a new chat", false],
    [{ used: 75, max: 100 }, "Chat length, 75 percent used. Show details", "gold", "75% used", CLOSE, "Start a new chat", true],
    [{ used: 75, max: 100, helpChat: true }, "Chat length, 75 percent used. Show details", "gold", "75% used", CLOSE_HELP, "Open the Tutor", true],
    [{ used: 899, max: 1000 }, "Chat length, 90 percent used. Show details", "gold", "90% used", CLOSE, "Start a new chat", true],
    [{ used: 90, max: 100 }, "Chat length, 90 percent used. Show details", "red", "90% used", CLOSE, "Start a new chat", true],
    [{ used: 300, max: 100 }, "Chat length, 100 percent used. Show details", "red", "100% used", CLOSE, "Start a new chat", true],
    [{ used: 1, max: 100, full: true }, "Chat is full. Show details", "red", "This chat is full", FULL, "Start a new chat", true],
    [{ used: 1, max: 100, full: true, helpChat: true }, "Chat is full. Show details", "red", "This chat is full", FULL_HELP, "Open the Tutor", true],
  ];
  it.each(cases)("%j reads %s", (budget, label, tone, heading, note, link, strong) => {
    show(<ChatLengthRing budget={{ used: 0, max: 0, full: false, helpChat: false, ...budget }} />);
    const ring = screen.getByRole("button", { name: label });
    expect(toneOf(ring)).toBe(tone);
    fireEvent.click(ring);
    const pop = screen.getByRole("dialog", { name: "Chat length" });
    expect(within(pop).getByText(heading)).toBeInTheDocument();
    expect(within(pop).getByText(note)).toBeInTheDocument();
    const a = within(pop).getByRole("link", { name: link });
    expect(a).toHaveAttribute("href", "/tutor");
    expect(/_strongLink_/.test(a.className)).toBe(strong);
  });
});

describe("the credits pill", () => {
  // [balance, shown, marked low, count line, advice]
  const cases: [number, string, boolean, string, string][] = [
    [1240, "1,240", false, "1,240 credits left", "Shared with your phone, so spend them anywhere."],
    [11, "11", false, "11 credits left", "Shared with your phone, so spend them anywhere."],
    [10, "10", true, "10 credits left", "You’re running low."],
    [1, "1", true, "1 credit left", "You’re running low."],
    [0, "0", true, "0 credits left", "You’re out of credits. Top up in the app to keep chatting."],
  ];
  it.each(cases)("a balance of %i", (balance, shown, low, line, advice) => {
    show(<CreditsPill balance={balance} />);
    const pill = screen.getByRole("button", { name: `${shown} AI credits. Show details` });
    expect(pill).toHaveTextContent(shown);
    expect(toneOf(pill) === "low").toBe(low);
    fireEvent.click(pill);
    const pop = screen.getByRole("dialog", { name: "AI credits" });
    expect(within(pop).getByText(line)).toBeInTheDocument();
    expect(within(pop).getByText(advice)).toBeInTheDocument();
  });
});

describe("the tips of the ring and the pill", () => {
  it.each<[string, ReactElement, string, string, string[]]>([
    // the popover, its opener, the opener's name, the popover's name, its tips
    ["the chat-length ring", <ChatLengthRing budget={{ used: 40, max: 100, full: false, helpChat: false }} />, "Chat length, 40 percent used. Show details", "Chat length", [
      "Keep one topic per chat. Start a new chat when you move to another subject.",
      "Photos and PDFs fill a chat fastest. Attach only the pages you need.",
      "Each reply costs more credits as the chat grows, since Velune rereads all of it.",
      "Before starting fresh, ask Velune for a short recap and paste it into the new chat.",
    ]],
    ["the credits pill", <CreditsPill balance={40} />, "40 AI credits. Show details", "AI credits", [
      "Each message to Velune spends credits based on the answer’s length.",
      "Credits never expire, so use them at your pace.",
      "Top up in the VEXA app on your phone, in the Tutor’s credits.",
    ]],
  ])("%s gives its tips", (_what, element, opener, name, tips) => {
    show(element);
    fireEvent.click(screen.getByRole("button", { name: opener }));
    const pop = screen.getByRole("dialog", { name });
    expect(within(pop).getAllByRole("listitem").map((li) => li.textContent)).toEqual(tips);
    if (name === "Chat length") expect(within(pop).getByText("Get the most from a chat").nextElementSibling).toBe(within(pop).getByRole("list"));
  });
});

describe("the composer's attachments", () => {
  function Harness({ initial }: { initial: AttachedFile[] }) {
    const [files, setFiles] = useState(initial);
    return (
      <Composer disabled={false} streaming={false} files={files} placeholder="Reply to Velune" value="" onValue={() => {}} onSend={() => true}
        onStop={() => {}} onFiles={(update) => setFiles(update)} onBalance={() => {}} budget={{ used: 0, max: 0, full: false, helpChat: false }} />
    );
  }
  const file = (name: string, type: string, size: number) => {
    const f = new File(["x"], name, { type });
    Object.defineProperty(f, "size", { value: size });
    Object.defineProperty(f, "arrayBuffer", { value: async () => new ArrayBuffer(1) });
    return f;
  };

  it("takes only the images that still fit, and none over 10 MiB", async () => {
    installFakeBridge();
    const uploads: string[] = [];
    vi.stubGlobal("fetch", (_url: string, init: { headers: Record<string, string> }) => {
      uploads.push(decodeURIComponent(init.headers["x-name"]));
      return new Promise(() => {});
    });
    show(<Harness initial={[{ key: "k1", kind: "image", name: "one.png", state: "ready", id: "att-1" }, { key: "k2", kind: "image", name: "two.png", state: "ready", id: "att-2" }]} />);
    fireEvent.change(screen.getByTestId("attach-image"), { target: { files: [file("big.png", "image/png", 10_485_761), file("late.png", "image/png", 10)] } });
    expect(await screen.findByText("That file is too large (10 MB at most).")).toBeInTheDocument();
    fireEvent.change(screen.getByTestId("attach-image"), { target: { files: [file("edge.heic", "image/heic", 10_485_760), file("late.png", "image/png", 10)] } });
    await vi.waitFor(() => expect(uploads).toEqual(["edge.heic"]));
    expect(screen.getByText("edge.heic")).toBeInTheDocument();
    expect(screen.queryByText("late.png")).toBeNull();
  });

  it("marks a file it failed to read, which its remove button takes away", () => {
    show(<Harness initial={[{ key: "k1", kind: "image", name: "scan.png", state: "failed" }, { key: "k2", kind: "pdf", name: "notes.pdf", state: "ready", id: "att-2" }]} />);
    const chip = (name: string) => screen.getByRole("button", { name: `Remove ${name}` }).parentElement!;
    expect([chip("scan.png").textContent, chip("notes.pdf").textContent]).toEqual([" scan.png Failed", " notes.pdf"]);
    fireEvent.click(screen.getByRole("button", { name: "Remove scan.png" }));
    expect(screen.queryByText(/scan\.png/)).toBeNull();
    expect(screen.getByText(/notes\.pdf/)).toBeInTheDocument();
  });
});
