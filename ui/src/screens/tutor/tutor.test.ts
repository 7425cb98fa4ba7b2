// The tutor's client rules (stream events, cancellation, attachments, error sentences, the turn
// size check) and the sky's deterministic pieces.

import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../frame/test-bridge";
import { navigation } from "../../frame/route";
import {
  TURN_BODY_LIMIT,
  attachmentNameHeader,
  attachmentType,
  diagramImage,
  dispatchTurnEvent,
  runTutorTurn,
  toolLabel,
  turnBodyFits,
  tutorErrorText,
  tutorRoute,
  uploadTutorAttachment,
  type TurnHandlers,
} from "./client";
import { figureOrder, figures, parkMiller, placeFigure, starCount, starField } from "./sky";
import { followsAfterScroll } from "./follow";
import { greetingPart, pickMode } from "./stage";
import { askAnswerText, statusLabel } from "./thread";
import { budgetFraction } from "./types";

afterEach(() => {
  delete window.__VEXA_SHELL__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("turn stream events", () => {
  it("hands each known event to its handler with defaults", () => {
    const seen: unknown[] = [];
    const h: TurnHandlers = {
      onConversation: (id) => seen.push(["conversation", id]),
      onDelta: (t) => seen.push(["delta", t]),
      onTool: (tool, status) => seen.push(["tool", tool, status]),
      onProgress: (m) => seen.push(["progress", m]),
      onUsage: (u) => seen.push(["usage", u]),
      onHop: () => seen.push(["hop"]),
      onError: (c) => seen.push(["error", c]),
    };
    const cases: [unknown, unknown[] | null][] = [
      [{ event: "conversation", data: { id: "c1" } }, ["conversation", "c1"]],
      [{ event: "delta", data: { t: "Hel" } }, ["delta", "Hel"]],
      [{ event: "tool", data: { tool: "web_search" } }, ["tool", "web_search", ""]],
      [{ event: "progress", data: {} }, ["progress", ""]],
      [{ event: "usage", data: { balance: "12", contextTokens: 5, full: 1 } }, ["usage", { balance: null, contextTokens: 5, maxContextTokens: 0, full: false }]],
      [{ event: "usage", data: { balance: 7, maxContextTokens: 9, full: true } }, ["usage", { balance: 7, contextTokens: 0, maxContextTokens: 9, full: true }]],
      [{ event: "hop", data: {} }, ["hop"]],
      [{ event: "error", data: {} }, ["error", "failed"]],
      [{ event: "mystery", data: { x: 1 } }, null],
    ];
    for (const [message, expected] of cases) {
      seen.length = 0;
      dispatchTurnEvent(message as never, h);
      expect(seen).toEqual(expected ? [expected] : []);
    }
  });

  it("an aborted turn is a success whatever the command answers, and is cancelled once", async () => {
    let finish: (v: unknown) => void = () => {};
    const bridge = installFakeBridge({
      tutor_turn: () => new Promise((r) => (finish = r)),
      tutor_cancel: () => ({ ok: true }),
    });
    const controller = new AbortController();
    const deltas: string[] = [];
    const turn = runTutorTurn({ action: "send", text: "hi" }, { onDelta: (t) => deltas.push(t) }, controller.signal);
    await vi.waitFor(() => expect(bridge.posted.some((p) => p.includes("tutor_turn"))).toBe(true));
    const channel = Number(/__CHANNEL__:(\d+)/.exec(bridge.posted.find((p) => p.includes("tutor_turn")) ?? "")?.[1]);
    bridge.deliver(channel, JSON.stringify({ index: 0, message: { event: "delta", data: { t: "a" } } }));
    controller.abort();
    bridge.deliver(channel, JSON.stringify({ index: 1, message: { event: "delta", data: { t: "late" } } }));
    finish({ ok: false, error: "failed", status: 0 });
    expect(await turn).toEqual({ ok: true });
    expect(deltas).toEqual(["a"]);
    expect(bridge.posted.filter((p) => p.includes("tutor_cancel"))).toHaveLength(1);
  });

  it("a refused or failing command is a failure value", async () => {
    installFakeBridge({ tutor_turn: () => ({ ok: false, error: "insufficient_credits", status: 402 }) });
    expect(await runTutorTurn({}, {})).toEqual({ ok: false, error: "insufficient_credits", status: 402 });
    installFakeBridge({
      tutor_turn: () => {
        throw "boom";
      },
    });
    expect(await runTutorTurn({}, {})).toEqual({ ok: false, error: "failed", status: 0 });
    installFakeBridge({ tutor_turn: () => ({}) });
    expect(await runTutorTurn({}, {})).toEqual({ ok: false, error: "failed", status: 0 });
    delete window.__VEXA_SHELL__;
    expect(await runTutorTurn({}, {})).toEqual({ ok: false, error: "unavailable", status: 0 });
  });

  it("sends a signed-out learner to sign in, and comes back where they were", async () => {
    vi.spyOn(navigation, "currentPath").mockReturnValue("/tutor/c 1");
    const load = vi.spyOn(navigation, "load").mockImplementation(() => {});
    installFakeBridge({ tutor_turn: () => ({ ok: false, error: "signed_out", status: 401 }) });
    expect(await runTutorTurn({}, {})).toEqual({ ok: false, error: "signed_out", status: 401 });
    expect(load.mock.calls).toEqual([["/sign-in?next=%2Ftutor%2Fc%201"]]);
  });
});

describe("tutor routes", () => {
  it("calls the route of its name and draws each diagram once, as a PNG only", async () => {
    const asked: unknown[] = [];
    installFakeBridge({
      app_call: (args) => {
        const { path, body } = args as { path: string; body: { code?: string } };
        asked.push([path, body]);
        const src = body.code === "graph A" ? "data:image/png;base64,iVBO" : body.code === "graph B" ? "data:image/svg+xml;base64,PHN2" : undefined;
        if (path === "/api/vexa/tutor/op") return { status: 200, body: { ok: true } };
        return src ? { status: 200, body: { src } } : { status: 502, body: { error: "upstream" } };
      },
    });
    expect(await tutorRoute("op", { op: "star", id: "c1", starred: true })).toEqual({ ok: true, data: { ok: true } });
    expect(await diagramImage("graph A")).toBe("data:image/png;base64,iVBO");
    expect(await diagramImage("graph A")).toBe("data:image/png;base64,iVBO");
    expect(await diagramImage("graph B")).toBeNull();
    expect(await diagramImage("graph C")).toBeNull();
    expect(asked).toEqual([
      ["/api/vexa/tutor/op", { op: "star", id: "c1", starred: true }],
      ["/api/vexa/tutor/diagram", { code: "graph A" }],
      ["/api/vexa/tutor/diagram", { code: "graph B" }],
      ["/api/vexa/tutor/diagram", { code: "graph C" }],
    ]);
  });
});

describe("turn size", () => {
  // A body the composer allows can still be too large once encoded: the check happens before
  // anything is sent.
  it("measures the encoded body against the native limit", () => {
    const overhead = JSON.stringify({ text: "" }).length;
    expect(turnBodyFits({ text: "a".repeat(TURN_BODY_LIMIT - overhead) })).toBe(true);
    expect(turnBodyFits({ text: "a".repeat(TURN_BODY_LIMIT - overhead + 1) })).toBe(false);
    // 32,000 characters (the composer's most) of three-byte text do not fit; of ASCII they do.
    expect(turnBodyFits({ action: "send", text: "é".repeat(32_000) })).toBe(true);
    expect(turnBodyFits({ action: "send", text: "語".repeat(32_000) })).toBe(false);
    expect(turnBodyFits({ action: "send", text: "\u0001".repeat(32_000) })).toBe(false);
  });
});

describe("attachments", () => {
  it("decides the type the file is sent with", () => {
    const cases: [("image" | "pdf"), string, string, string | null][] = [
      ["pdf", "NOTES.PDF", "", "application/pdf"],
      ["pdf", "x.bin", "application/pdf", "application/pdf"],
      ["pdf", "x.png", "image/png", null],
      ["image", "a.gif", "image/gif", null],
      ["image", "a.JPG", "", "image/jpeg"],
      ["image", "a.heic", "application/octet-stream", "image/heic"],
      ["image", "photo", "image/webp", "image/webp"],
      ["image", "photo", "image/heic", "image/heic"],
      ["image", "photo", "image/gif", null],
    ];
    for (const [kind, name, type, expected] of cases) expect(attachmentType(kind, name, type)).toBe(expected);
  });

  it("uploads the raw bytes with their headers and reads the reply", async () => {
    const bytes = [37, 80, 68, 70];
    const file = { arrayBuffer: async () => new Uint8Array(bytes).buffer } as Blob;
    const sent: { url: string; headers: Record<string, string>; body: number[] | null }[] = [];
    // [the IPC reply, or a thrown failure; what the upload answers]
    const cases: [unknown, unknown][] = [
      [{ status: 200, body: { id: "att-1", balance: 24 } }, { ok: true, id: "att-1", balance: 24 }],
      [{ status: 201, body: { id: "att-2", balance: "24" } }, { ok: true, id: "att-2", balance: null }],
      [{ status: 200, body: {} }, { ok: false, error: "failed" }],
      [{ status: 300, body: { id: "att-3" } }, { ok: false, error: "failed" }],
      [{ status: 413, body: { error: "file_too_large" } }, { ok: false, error: "file_too_large" }],
      [{ status: 400, body: {} }, { ok: false, error: "failed" }],
      [new Error("refused"), { ok: false, error: "failed" }],
    ];
    installFakeBridge();
    for (const [reply, expected] of cases) {
      vi.stubGlobal("fetch", async (url: string, init: { headers: Record<string, string>; body: Uint8Array }) => {
        sent.push({ url, headers: init.headers, body: init.body instanceof Uint8Array ? Array.from(init.body) : null });
        if (reply instanceof Error) throw reply;
        return { ok: true, text: async () => JSON.stringify(reply) };
      });
      expect(await uploadTutorAttachment("pdf", "Notes 1.pdf", "application/pdf", file), JSON.stringify(reply)).toEqual(expected);
    }
    expect(sent[0]).toEqual({
      url: "ipc://localhost/tutor_attachment",
      headers: { "x-kind": "pdf", "x-name": "Notes%201.pdf", "x-type": "application/pdf" },
      body: bytes,
    });
    await uploadTutorAttachment("image", "a.png", "image/png", file);
    expect(sent.at(-1)!.headers).toEqual({ "x-kind": "image", "x-name": "a.png", "x-type": "image/png" });
    delete window.__VEXA_SHELL__;
    expect(await uploadTutorAttachment("pdf", "x.pdf", "application/pdf", file)).toEqual({ ok: false, error: "unavailable" });
  });

  it("sends the first 120 characters of the name, encoded", () => {
    expect(attachmentNameHeader("x".repeat(300))).toBe("x".repeat(120));
    expect(attachmentNameHeader("a b+c.png")).toBe("a%20b%2Bc.png");
  });
});

describe("sentences", () => {
  it("maps tutor codes and falls back to the general text", () => {
    const cases: [string, string][] = [
      ["insufficient_credits", "You're out of AI credits. Top up in the app on your phone."],
      ["context_full", "This chat is full — start a new conversation to continue."],
      ["context_too_large", "This chat is full — start a new conversation to continue."],
      ["turn_in_progress", "Velune is still answering on another device."],
      ["attachment_expired", "That attachment expired. Attach it again."],
      ["changed", "This chat changed on another device. Reload to see it."],
      ["no_topic", "Pick a topic with Velune first."],
      ["bad_file", "Use a PDF, or a JPG, PNG, WebP or HEIC image."],
      ["file_too_large", "That file is too large (10 MB at most)."],
      ["too_many_pages", "That PDF has too many pages."],
      ["processing_failed", "We couldn't read that file. Try again."],
      ["upstream", "Velune couldn't answer just now. Try again."],
      ["debit_failed", "Velune couldn't answer just now. Try again."],
      ["failed", "Velune couldn't answer just now. Try again."],
      ["offline", "You're offline. Check your connection and try again."],
    ];
    for (const [code, text] of cases) expect(tutorErrorText(code), code).toBe(text);
  });

  it("names the tool that runs", () => {
    const cases: [string, string][] = [
      ["web_search", "Searching the web"],
      ["web_fetch", "Reading page"],
      ["search_sources", "Searching references"],
      ["read_more", "Reading the reference"],
      ["list_documents", "Checking available references"],
      ["python_calculator", "Calculating"],
      ["generate_test", "Writing your test"],
      ["generate_flashcards", "Writing your cards"],
      ["dig", "Using dig"],
      ["toString", "Using toString"],
    ];
    for (const [tool, label] of cases) expect(toolLabel(tool), tool).toBe(label);
  });

  it("names topic statuses", () => {
    const cases: [string | null, string][] = [
      ["mastered", "Mastered"], ["needs_review", "Needs review"], ["covered", "Covered"], ["in_progress", "In progress"],
      ["not_started", "Not started"], ["toString", "Not started"], [null, "Not started"],
    ];
    for (const [status, label] of cases) expect(statusLabel(status), String(status)).toBe(label);
  });

  it("writes an answered prompt's line", () => {
    const prompt = { options: [{ id: "a", label: "Alpha" }, { id: "b", label: "Beta" }] };
    expect(askAnswerText(prompt, { selected: ["b", "zz"], freeText: " why " })).toBe("Beta, zz, “why”");
    expect(askAnswerText(prompt, { selected: [], freeText: "  " })).toBe("—");
  });

  it("chooses the greeting, the mode and the ring's fraction", () => {
    const at = (iso: string) => Date.parse(iso);
    expect(greetingPart(at("2026-12-14T01:00:00Z"), "Asia/Manila")).toBe("this morning");
    expect(greetingPart(at("2026-12-14T03:59:59Z"), "Asia/Manila")).toBe("this morning");
    expect(greetingPart(at("2026-12-14T04:00:00Z"), "Asia/Manila")).toBe("this afternoon");
    expect(greetingPart(at("2026-12-14T09:59:59Z"), "Asia/Manila")).toBe("this afternoon");
    expect(greetingPart(at("2026-12-14T10:00:00Z"), "Asia/Manila")).toBe("this evening");
    const modes = [{ key: "general", label: "General" }, { key: "drill", label: "Drill" }];
    expect(pickMode(modes, "general", "drill")).toBe("general");
    expect(pickMode(modes, null, "drill")).toBe("drill");
    expect(pickMode(modes, null, "nope")).toBe("general");
    expect(pickMode([], null, null)).toBe("general");
    expect(budgetFraction({ used: 5, max: 0, full: false, helpChat: false })).toBe(0);
    expect(budgetFraction({ used: 90, max: 100, full: false, helpChat: false })).toBe(0.9);
    expect(budgetFraction({ used: 1, max: 100, full: true, helpChat: false })).toBe(1);
  });
});

describe("following the thread's end", () => {
  // A box of 600 px showing a thread of 3,000: its end is at a top of 2,400, where the follow put it.
  it.each<[string, boolean, number, number, boolean, boolean]>([
    // what happened, following before, the top and the thread's height now, by the reader, following after
    ["the reader scrolled up 60 px", true, 2340, 3000, true, true],
    ["the reader scrolled up 80 px", true, 2320, 3000, true, true],
    ["the reader scrolled up 81 px", true, 2319, 3000, true, false],
    ["the reader scrolled up a page", true, 1800, 3000, true, false],
    ["the reader scrolled up 50 px as a reply grew 130 px", true, 2350, 3130, true, true],
    ["the thread shrank 300 px and grew 400 px before its scroll event", true, 2100, 3100, false, true],
    ["the reply grew while the reader reads above", false, 1800, 3400, false, false],
    ["the reader scrolled down, not yet near the end", false, 2000, 3000, true, false],
    ["the reader scrolled back within 80 px of the end", false, 2330, 3000, true, true],
    ["the thread shrank under the reader, up to its end", false, 1500, 2100, false, true],
  ])("%s", (_what, before, top, height, byReader, after) => {
    expect(followsAfterScroll(before, 2400, { top, height, client: 600 }, byReader)).toBe(after);
  });
});

describe("the sky", () => {
  it("draws from the minimal standard generator", () => {
    const draw = parkMiller(1);
    expect(draw()).toBeCloseTo((16807 - 1) / 2147483646, 12);
    expect(parkMiller(0)()).toBe(parkMiller(2147483646)());
  });

  it("is the same sky every time", () => {
    expect(starField()).toEqual(starField());
    expect(starField()).toHaveLength(360);
    const order = figureOrder();
    expect([...order].sort((a, b) => a - b)).toEqual([...Array(15).keys()]);
    expect(placeFigure(7, 1200, 800)).toEqual(placeFigure(7, 1200, 800));
    expect(placeFigure(7, 1200, 800)?.figure).toBe(order[7]);
  });

  it("shows no figure on a canvas too small for one, and scales the star count", () => {
    expect(placeFigure(0, 80, 100)).toBeNull();
    expect(starCount(100, 100)).toBe(80);
    expect(starCount(4000, 4000)).toBe(360);
    // 1000 × 800 / 2300 = 347.8 stars, rounded.
    expect(starCount(1000, 800)).toBe(348);
    // A 100-pixel-wide canvas of ample height gives a full-extent figure 44 px: enough to draw.
    const full = [...Array(15).keys()].find((g) => figures[figureOrder()[g]].extent === 1)!;
    expect(placeFigure(full, 100, 2000)).not.toBeNull();
  });
});
