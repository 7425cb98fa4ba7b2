import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { PAGE_PARSE_LIMIT, PARSE_DEADLINE_MS, setParseWorker, SHOW_AS_WRITTEN_MS, type ParseWorker } from "./richtext-jobs";
import { parseRichText } from "./richtext-parse";
import { RichText } from "./richtext";

/** A worker in the page's own thread: it starts, then answers each text after `delay` ms with its
 *  parse, or never ("stuck"), or fails to load. */
class FakeWorker implements ParseWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  texts: string[] = [];
  ended = false;

  constructor(private readonly how: "answers" | "stuck" | "fails", private readonly delay = 50) {
    FakeWorker.made.push(this);
    setTimeout(() => (how === "fails" ? this.onerror?.({}) : this.onmessage?.({ data: { ready: true } })), 5);
  }

  postMessage(message: unknown): void {
    const { id, text, inline } = message as { id: number; text: string; inline: boolean };
    this.texts.push(text);
    if (this.how === "answers") setTimeout(() => !this.ended && this.onmessage?.({ data: { id, parsed: parseRichText(text, inline) } }), this.delay);
  }

  terminate(): void {
    this.ended = true;
  }
}

const long = (body: string) => `${body}\n\n${"Plain words to make the text long. ".repeat(Math.ceil(PAGE_PARSE_LIMIT / 30))}`;
/** Lets `ms` pass, a few milliseconds at a time, the page rendering in between. */
async function wait(ms: number) {
  for (let t = 0; t < ms; t += 5) await act(async () => void (await vi.advanceTimersByTimeAsync(5)));
}

describe("parsing long texts off the page", () => {
  afterEach(() => {
    setParseWorker(null);
    FakeWorker.made = [];
    vi.useRealTimers();
  });

  it("shows a long text once the worker parsed it; a short one at once on the page", async () => {
    vi.useFakeTimers();
    setParseWorker(() => new FakeWorker("answers"));
    const { container } = render(<RichText text={long("A formula $x^2$ and **bold**.")} />);
    const md = container.querySelector(".md")!;
    expect(md.getAttribute("aria-busy")).toBe("true");
    expect(md.textContent).toBe("");
    await wait(100);
    expect(md.querySelector(".katex")).not.toBeNull();
    expect(md.querySelector("strong")?.textContent).toBe("bold");
    expect(FakeWorker.made).toHaveLength(1);
    const short = render(<RichText text="Short $y$ and *more*" />);
    expect(short.container.querySelector(".katex")).not.toBeNull();
    expect(FakeWorker.made[0].texts).toHaveLength(1);
  });

  it("shows a text whose parse passes the deadline as written, and parses the next with a fresh worker", async () => {
    vi.useFakeTimers();
    let first = true;
    setParseWorker(() => {
      const made = new FakeWorker(first ? "stuck" : "answers");
      first = false;
      return made;
    });
    const hostile = long(`a${"<?".repeat(500)} $x$`);
    const { container } = render(<RichText text={hostile} />);
    const md = container.querySelector(".md")!;
    await wait(SHOW_AS_WRITTEN_MS - 50);
    expect(md.textContent).toBe("");
    // A moment later it shows as written while the worker goes on, ...
    await wait(100);
    const written = () => [...md.querySelectorAll("p.md-rest")].map((p) => p.textContent).join("\n");
    expect(written()).toBe(hostile);
    expect(md.getAttribute("aria-busy")).toBe("true");
    expect(FakeWorker.made[0].ended).toBe(false);
    // ... and stays so once the worker is ended at the deadline.
    await wait(PARSE_DEADLINE_MS - SHOW_AS_WRITTEN_MS);
    expect(written()).toBe(hostile);
    expect(md.hasAttribute("aria-busy")).toBe(false);
    expect(FakeWorker.made[0].ended).toBe(true);
    const next = render(<RichText text={long("Then $z$.")} />);
    await wait(100);
    expect(next.container.querySelector(".katex")).not.toBeNull();
    expect(FakeWorker.made).toHaveLength(2);
    // The same text again shows as written at once, without a parse.
    const again = render(<RichText text={hostile} />);
    expect([...again.container.querySelectorAll("p.md-rest")].map((p) => p.textContent).join("\n")).toBe(hostile);
    expect(FakeWorker.made.flatMap((w) => w.texts).filter((t) => t === hostile)).toHaveLength(1);
  });

  it("parses on the page when the worker cannot start", async () => {
    vi.useFakeTimers();
    setParseWorker(() => new FakeWorker("fails"));
    const { container } = render(<RichText text={long("Then $z$.")} />);
    await wait(50);
    expect(container.querySelector(".katex")).not.toBeNull();
    // From then on, texts are parsed as they render.
    const next = render(<RichText text={long("And $w$.")} />);
    expect(next.container.querySelector(".katex")).not.toBeNull();
    expect(FakeWorker.made).toHaveLength(1);
  });

  it("keeps showing a growing text's last parse while the next is on its way, every slice of it", async () => {
    vi.useFakeTimers();
    setParseWorker(() => new FakeWorker("answers", 200));
    const row = (i: number) => `| ${i} | $x_{${i}}$ |`;
    const table = (n: number) => `| n | x |\n|---|---|\n${Array.from({ length: n }, (_, i) => row(i)).join("\n")}`;
    const { container, rerender } = render(<RichText text={table(80)} />);
    await wait(400);
    const md = container.querySelector(".md")!;
    expect(md.getAttribute("aria-busy")).toBeNull();
    expect(md.querySelectorAll("tbody tr")).toHaveLength(80);
    // The stream goes on: every 50 ms the text grows, faster than the worker parses it. Whenever
    // a parse arrives, every row shown before stays.
    for (let n = 88; n <= 120; n += 8) {
      rerender(<RichText text={table(n)} />);
      for (let t = 0; t < 50; t += 5) {
        await wait(5);
        expect(md.querySelectorAll("tbody tr").length).toBeGreaterThanOrEqual(80);
      }
    }
    await wait(600);
    expect(md.querySelectorAll("tbody tr")).toHaveLength(120);
    expect(md.querySelectorAll(".katex")).toHaveLength(120);
  });
});
