import { describe, expect, it } from "vitest";
import { backPath, countdownAnnouncement, eachNote, enterPressesFocused, isAnswered, itemVerdict, multiScoreLine, optionStates, picksComplete, quizKicker, resultsTitle, scorePercent } from "./logic";
import type { QuizItem, QuizView } from "./types";

const view = (over: Partial<QuizView>): QuizView =>
  ({ guided: null, source: null, fromSession: null, mode: "practice", subject: { id: "s1", name: "Taxation" }, topic: { id: "t 2", name: "VAT" }, ...over }) as QuizView;

const item = (over: Partial<QuizItem>): QuizItem => ({
  index: 0,
  id: "q",
  type: "single",
  selectCount: null,
  stem: "",
  options: [
    { id: "a", text: "A" },
    { id: "b", text: "B" },
    { id: "c", text: "C" },
  ],
  topic: "T",
  subtopic: null,
  picks: null,
  revealed: false,
  ...over,
});

describe("where a quiz goes back to", () => {
  it.each([
    [{ guided: { conversationId: "c1", toolCallId: "x", phase: "pre" } }, "/tutor/c1"],
    [{ source: "bookmarks" }, "/review/bookmarks"],
    [{ source: "session", fromSession: "sess-9" }, "/review/history?id=sess-9"],
    [{}, "/study/practice/s1?topic=t%202"],
    [{ topic: null }, "/study/practice/s1"],
    [{ subject: null, topic: null }, "/study"],
    [{ mode: "random" }, "/study/random?subject=s1"],
    [{ mode: "mock", subject: null }, "/study/mock"],
    [{ mode: "mock" }, "/study/mock?subject=s1"],
    [{ mode: "random", subject: null }, "/study/random"],
    [{ mode: "mistakes", source: "session", fromSession: null }, "/review/mistakes"],
    [{ mode: "mistakes" }, "/review/mistakes"],
  ] as [Partial<QuizView>, string][])("%j → %s", (over, path) => {
    expect(backPath(view(over))).toBe(path);
  });

  it("names the quiz in its kicker", () => {
    expect(quizKicker(view({ mode: "mock" }))).toBe("MOCK · TAXATION");
    expect(quizKicker(view({ mode: "random", subject: null }))).toBe("RANDOM · ALL SUBJECTS");
    expect(quizKicker(view({ source: "bookmarks" }))).toBe("PRACTICE · BOOKMARKS · TAXATION");
    expect(quizKicker(view({ source: "bookmarks", subject: null }))).toBe("PRACTICE · BOOKMARKS");
    expect(quizKicker(view({ source: "question" }))).toBe("MISTAKES · RE-ATTEMPT");
    expect(quizKicker(view({ source: "session" }))).toBe("MISTAKES · RETRY");
    expect(quizKicker(view({ guided: { conversationId: "c", toolCallId: "t", phase: "pre" } }))).toBe("GUIDED PATH · PRE-QUIZ");
    expect(quizKicker(view({ guided: { conversationId: "c", toolCallId: "t", phase: "post" } }))).toBe("GUIDED PATH · POST-QUIZ");
  });
});

describe("answering", () => {
  it("select_n is complete only at exactly N picks", () => {
    const it2 = item({ type: "select_n", selectCount: 2 });
    expect([[], ["a"], ["a", "b"], ["a", "b", "c"]].map((p) => picksComplete(it2, p))).toEqual([false, false, true, false]);
    expect(picksComplete(item({ type: "sata" }), ["c"])).toBe(true);
    expect([picksComplete(item({}), []), picksComplete(item({ type: "sata" }), []), picksComplete(item({}), ["b"])]).toEqual([false, false, true]);
  });

  it("counts an item answered by its picks or its reveal", () => {
    expect([isAnswered(item({}), undefined), isAnswered(item({}), []), isAnswered(item({}), ["a"]), isAnswered(item({ revealed: true }), [])])
      .toEqual([false, false, true, true]);
  });

  it("shows each option's state before and after the reveal", () => {
    const key = (correctIds: string[]) => ({ correctIds, explanation: "", earned: 0, possible: 1, fullMarks: false });
    expect(optionStates(item({}), ["b"])).toEqual(["idle", "picked", "idle"]);
    expect(optionStates(item({ revealed: true, key: key(["a"]) }), ["b"])).toEqual(["correct", "wrong", "dim"]);
    expect(optionStates(item({ type: "sata", revealed: true, key: key(["a", "c"]) }), ["a", "b"])).toEqual(["correct", "wrong", "missed"]);
  });

  it("writes the note under the options", () => {
    expect(eachNote(item({}), [], "letter")).toBe("Pick the option you are most certain of.");
    expect(eachNote(item({}), ["c"], "letter")).toBe("You picked Option C. Submit to see the answer.");
    expect(eachNote(item({ type: "sata" }), ["a", "b"], "letter")).toBe("2 picked. Submit to see the answers.");
    const key = { correctIds: ["a"], explanation: "", earned: 1, possible: 2, fullMarks: false };
    expect(eachNote(item({ revealed: true, key }), ["a"], "letter")).toBe("Partly right. The annotation shows every key.");
    expect(eachNote(item({ revealed: true, key: { ...key, earned: 2, fullMarks: true } }), ["a"], "letter")).toBe("Marked correct. Read the annotation, then continue.");
    expect(eachNote(item({ revealed: true, key: { ...key, earned: 0 } }), ["b"], "letter")).toBe("Marked wrong. The annotation explains the correct choice.");
    expect(eachNote(item({ type: "select_n", selectCount: 2 }), [], "letter")).toBe("Pick your answers.");
  });

  it("writes a multi-pick item's points with its scoring rule", () => {
    const key = { correctIds: ["a", "b"], explanation: "", earned: 1, possible: 2, fullMarks: false };
    expect(multiScoreLine(item({ type: "sata", key }))).toBe("1 of 2 points · +/- scoring");
    expect(multiScoreLine(item({ type: "select_n", selectCount: 2, key }))).toBe("1 of 2 points · 1 point per correct choice");
    expect(multiScoreLine(item({ key }))).toBeNull();
  });
});

describe("Enter", () => {
  it.each([
    // the focused element, whether Enter presses it rather than submitting or moving on
    ['<button type="button">Finish · See verdict</button>', true],
    ['<button type="button" aria-pressed="true">Flagged</button>', true],
    ['<button role="button">Next</button>', true],
    ['<a href="/handouts/h1">Read: the handout</a>', true],
    ['<div role="button" tabindex="0">Menu</div>', true],
    ['<button role="radio" aria-checked="true">Option A</button>', false],
    ['<button role="checkbox" aria-checked="false">Option B</button>', false],
    ['<div role="group" tabindex="-1">Question 3 of 10</div>', false],
    ["<a>No address</a>", false],
    ["<body></body>", false],
  ])("on %s presses it: %s", (html, pressed) => {
    const box = document.createElement("div");
    box.innerHTML = html;
    expect(enterPressesFocused(box.firstElementChild ?? document.body)).toBe(pressed);
  });

  it("has nothing to press without a focus", () => expect(enterPressesFocused(null)).toBe(false));
});

describe("the countdown", () => {
  it("speaks only when crossing a reminder point", () => {
    expect(countdownAnnouncement(300_500, 299_500)).toBe("5 minutes left.");
    expect(countdownAnnouncement(299_500, 298_500)).toBeNull();
    expect(countdownAnnouncement(61_000, 60_000)).toBe("1 minute left.");
    expect(countdownAnnouncement(30_400, 29_400)).toBe("30 seconds left.");
    // Every reminder point, each crossed once.
    const minutes = [30, 15, 10, 5, 2, 1].map((m) => countdownAnnouncement(m * 60_000 + 500, m * 60_000 - 500));
    expect(minutes).toEqual(["30 minutes left.", "15 minutes left.", "10 minutes left.", "5 minutes left.", "2 minutes left.", "1 minute left."]);
    expect([20, 3].map((m) => countdownAnnouncement(m * 60_000 + 500, m * 60_000 - 500))).toEqual([null, null]);
  });
});

describe("results", () => {
  it("scores 0 % when nothing was possible", () => {
    expect(scorePercent({ earned: 0, possible: 0 })).toBe(0);
    expect(scorePercent({ earned: 2, possible: 3 })).toBe(67);
  });

  it("reads each item's verdict", () => {
    const key = (earned: number, fullMarks: boolean) => ({ correctIds: ["a"], explanation: "", earned, possible: 2, fullMarks });
    expect(itemVerdict(item({ picks: [] }))).toBe("blank");
    expect(itemVerdict(item({ picks: ["a"], key: key(2, true) }))).toBe("right");
    expect(itemVerdict(item({ picks: ["a"], key: key(1, false) }))).toBe("part");
    expect(itemVerdict(item({ picks: ["b"], key: key(0, false) }))).toBe("wrong");
  });

  it("titles the results by topic, mock subject or subject", () => {
    expect(resultsTitle(view({}))).toBe("VAT");
    expect(resultsTitle(view({ mode: "mock", topic: null }))).toBe("A mock from Taxation");
    expect(resultsTitle(view({ topic: null }))).toBe("Taxation");
    expect(resultsTitle(view({ subject: null, topic: null }))).toBe("All subjects");
  });
});
