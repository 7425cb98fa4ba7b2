// The match's stages by keyboard: where the focus is after each change of stage, and the
// options' arrow keys and single tab stop.

import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, within } from "@testing-library/react";
import { MatchStage } from "./DuelScreen";
import { INITIAL_STATE, type DuelEngine, type DuelRules, type DuelState } from "./engine";

afterEach(cleanup);

const RULES: DuelRules = {
  questionCount: 2, perQuestionMs: 20_000, basePoints: 100, speedPoints: 50, confirmMs: 15_000,
  countdownMs: 3_000, revealMs: 2_500, pointsMs: 2_000, broadcastGraceMs: 8_000,
};
const QUESTION = {
  type: "single", labelStyle: "letter", subject: "Fundamentals", stem: "Which is right?",
  options: ["one", "two", "three", "four"].map((w, i) => ({ id: `o${i}`, text: `Choice ${w}` })),
};
const engine = { select: () => {}, canLockIn: () => false, lockIn: async () => {}, forfeit: async () => {}, confirm: () => {}, rematch: () => {}, leave: () => {} } as unknown as DuelEngine;

const base: DuelState = { ...INITIAL_STATE, phase: "confirming", ranked: false, opponent: { name: "Bea", tier: 0, stars: 0 }, total: 2 };
const soon = () => Date.now() + 60_000;
const question = (index: number, more: Partial<DuelState> = {}): DuelState =>
  ({ ...base, phase: "active", index, startsAt: 0, deadline: Date.now() + 20_000, question: QUESTION, iConfirmed: true, oppConfirmed: true, ...more });
const reveal = { correctIds: ["o1"], me: { isCorrect: true, earned: 150, possible: 1, delta: 150, total: 150 }, opp: { isCorrect: false, earned: 0, possible: 1, delta: 0, total: 0 }, timedOut: false };

function focusedText(): string {
  const a = document.activeElement as HTMLElement | null;
  if (!a || a === document.body) return "the page itself";
  return `${a.tagName.toLowerCase()} ${a.textContent?.replace(/\s+/g, " ").trim()}`;
}

describe("the match stages", () => {
  it("keep the focus on the stage through a whole match", () => {
    // Each state the learner meets in turn, and where the focus is once it shows.
    const steps: [string, DuelState, RegExp][] = [
      ["the match found", base, /^button Accept$/],
      ["accepted", { ...base, iConfirmed: true }, /^p Waiting for Bea to lock in/],
      ["both accepted: the count", { ...base, phase: "active", index: 0, startsAt: soon(), iConfirmed: true, oppConfirmed: true }, /^div QUESTION 1 OF 2 ?Get ready/],
      ["the question", question(0), /^button A ?Option A: ?Choice one/],
      ["a pick", question(0, { picks: ["o1"] }), /^button A ?Option A: ?Choice one/],
      ["locked in", question(0, { picks: ["o1"], answered: true }), /^p Answer locked — waiting for Bea/],
      ["the answer's reveal", question(0, { picks: ["o1"], answered: true, revealStage: "answer", reveal }), /^div Correct/],
      ["the scores", question(0, { picks: ["o1"], answered: true, revealStage: "points", reveal }), /^div SCORE/],
      ["the next count", question(1, { startsAt: soon() }), /^div QUESTION 2 OF 2 ?Get ready/],
      ["the next question", question(1), /^button A ?Option A: ?Choice one/],
      ["time ran out", question(1, { answered: true }), /^p Time's up — waiting for Bea/],
      ["the result", { ...question(1), phase: "finished", result: { outcome: "me", reason: "score", iLeft: false, rank: null, myPoints: 150, oppPoints: 0 } }, /^button Ranked match$/],
    ];
    const view = render(<MatchStage state={steps[0][1]} engine={engine} rank={{ tier: 0, stars: 0 }} rules={RULES} short="NLE" />);
    for (const [what, state, focus] of steps) {
      view.rerender(<MatchStage state={state} engine={engine} rank={{ tier: 0, stars: 0 }} rules={RULES} short="NLE" />);
      expect(`${what}: ${focusedText()}`).toMatch(new RegExp(`^${what}: ${focus.source.slice(1)}`));
    }
  });

  it.each<[string, { isCorrect: boolean; earned: number; possible: number }, boolean, string, string | null, string]>([
    // the learner's side of the reveal, timed out, the verdict, the points line, the verdict's colour
    ["right", { isCorrect: true, earned: 150, possible: 150 }, false, "Correct", "150 of 150 points", "green"],
    ["partly right", { isCorrect: false, earned: 75, possible: 150 }, false, "Partial", "75 of 150 points", "gold"],
    ["wrong", { isCorrect: false, earned: 0, possible: 150 }, false, "Incorrect", "0 of 150 points", "red"],
    ["out of time", { isCorrect: false, earned: 0, possible: 150 }, true, "Time\u2019s up", "0 of 150 points", "gold"],
    ["wrong on a one-point question", { isCorrect: false, earned: 0, possible: 1 }, false, "Incorrect", null, "red"],
  ])("reveals an answer %s with its verdict, taking the focus", (_what, me, timedOut, verdict, points, tone) => {
    const shown = { ...reveal, me: { ...me, delta: me.earned, total: me.earned }, timedOut };
    const view = render(<MatchStage state={question(0, { answered: true })} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    view.rerender(<MatchStage state={question(0, { answered: true, revealStage: "answer", reveal: shown })} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    const overlay = view.container.querySelector("[role=status][aria-live=assertive]") as HTMLElement;
    expect(overlay.firstElementChild?.textContent).toBe(verdict);
    expect(overlay.firstElementChild?.className).toMatch(new RegExp(`_${tone}_`));
    expect(overlay.textContent?.match(/\d+ of \d+ points/)?.[0] ?? null).toBe(points);
    expect(overlay.textContent).toContain("CORRECT ANSWERB. Choice two");
    expect(document.activeElement).toBe(overlay);
  });

  it("throws confetti for a victory only", () => {
    const finished = (outcome: "me" | "opponent") => ({ ...question(1), phase: "finished" as const,
      result: { outcome, reason: "score", iLeft: false, rank: null, myPoints: 150, oppPoints: 0 } });
    const view = render(<MatchStage state={finished("me")} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    expect(view.container.querySelectorAll("[class*=confetti] span")).toHaveLength(44);
    view.rerender(<MatchStage state={finished("opponent")} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    expect(view.container.querySelectorAll("[class*=confetti] span")).toHaveLength(0);
  });

  it("moves among a question's options by all four arrow keys, one tab stop for the group: the pick", () => {
    const view = render(<MatchStage state={question(0)} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    const options = [...view.container.querySelectorAll<HTMLButtonElement>("[role=radiogroup] button[role=radio]")];
    expect(options.map((o) => o.tabIndex)).toEqual([0, -1, -1, -1]);
    expect(document.activeElement).toBe(options[0]);
    // Down and Right to the next option, Up and Left to the previous, round the ends.
    for (const [key, to] of [["ArrowDown", 1], ["ArrowRight", 2], ["ArrowLeft", 1], ["ArrowUp", 0], ["ArrowLeft", 3], ["ArrowRight", 0], ["ArrowUp", 3]] as const) {
      expect(fireEvent.keyDown(document.activeElement!, { key })).toBe(false);
      expect(document.activeElement).toBe(options[to]);
    }
    // An option's own key is Space (the button's click); Enter never presses it.
    expect(fireEvent.keyDown(options[3], { key: "Enter" })).toBe(false);
    expect(fireEvent.keyDown(options[3], { key: " " })).toBe(true);
    view.rerender(<MatchStage state={question(0, { picks: ["o2"] })} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    expect(options.map((o) => o.tabIndex)).toEqual([-1, -1, 0, -1]);
  });

  it.each<[string, Partial<DuelState>, string, string, number]>([
    // what, the state, the clock's name, its figure, the part of the ring still full
    ["running", {}, "15 seconds left", "15", 0.75],
    ["answered", { picks: ["o1"], answered: true }, "0 seconds left", "0", 0],
    ["in a reveal", { picks: ["o1"], answered: true, revealStage: "points", reveal }, "0 seconds left", "0", 0],
  ])("shows the scoreboard with the question's clock %s", (_what, more, label, figure, full) => {
    // Twenty seconds to answer, five of them gone.
    const state = question(0, { startsAt: Date.now() - 5_000, deadline: Date.now() + 15_000, myScore: 150, oppScore: 40, ...more });
    const view = render(<MatchStage state={state} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    const board = view.getByText("QUESTION 1 / 2", { exact: true }).parentElement!.parentElement!;
    const clock = within(board).getByRole("timer");
    expect(clock).toHaveAccessibleName(label);
    expect(clock.textContent).toBe(`${figure}SEC`);
    const fill = clock.querySelectorAll("circle")[1];
    const round = 2 * Math.PI * 44;
    expect(Number(fill.getAttribute("stroke-dashoffset")) / round).toBeCloseTo(1 - full, 2);
    expect([...board.children].map((side) => side.textContent?.replace(/\s+/g, " "))).toEqual([
      "QUESTION 1 / 2YOU 150", `${figure}SEC`, "BEA 40Forfeit",
    ]);
  });

  // the question, the picks, the correct options, each option's state and whether they can be pressed
  it.each<[string, Partial<DuelState>, string[], boolean]>([
    ["one picked, before the reveal", { picks: ["o2"] }, ["idle", "idle", "picked", "idle"], false],
    ["a wrong pick revealed", { picks: ["o0"], answered: true, revealStage: "answer", reveal }, ["wrong", "correct", "dim", "dim"], true],
    ["no pick revealed", { answered: true, revealStage: "answer", reveal }, ["dim", "correct", "dim", "dim"], true],
    ["several, one right, one wrong, one missed",
      { question: { ...QUESTION, type: "sata" }, picks: ["o0", "o1"], answered: true, revealStage: "points", reveal: { ...reveal, correctIds: ["o1", "o2"] } },
      ["wrong", "correct", "missed", "dim"], true],
    ["several, locked in before the reveal", { question: { ...QUESTION, type: "sata" }, picks: ["o0", "o1"], answered: true }, ["picked", "picked", "idle", "idle"], true],
  ])("draws the options %s", (_what, more, states, disabled) => {
    const view = render(<MatchStage state={question(0, more)} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    const options = [...view.container.querySelectorAll<HTMLButtonElement>("button[data-state]")];
    expect(options.map((o) => o.dataset.state)).toEqual(states);
    expect(options.map((o) => o.disabled)).toEqual(states.map(() => disabled));
  });

  it("turns a spinner while the question loads", () => {
    const view = render(<MatchStage state={question(0, { question: null })} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    expect(view.container.querySelector(".spinner")).not.toBeNull();
    expect(view.queryAllByRole("radio")).toHaveLength(0);
    view.rerender(<MatchStage state={question(0)} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    expect(view.container.querySelector(".spinner")).toBeNull();
    expect(view.getAllByRole("radio")).toHaveLength(4);
  });

  it.each<[string, number | null, boolean, string, boolean]>([
    // what, the deadline from now, accepted, the clock's name, red
    ["before the deadline is known: the whole window", null, false, "15 seconds to accept", false],
    ["with 2.5 s left", 2_500, false, "3 seconds to accept", true],
    ["with 2.5 s left, accepted", 2_500, true, "3 seconds to accept", false],
    ["with 3.5 s left", 3_500, false, "4 seconds to accept", false],
    ["past the deadline", -1_000, false, "0 seconds to accept", true],
  ])("counts the time to accept %s", (_what, deadlineIn, iConfirmed, label, urgent) => {
    const state = { ...base, confirmDeadline: deadlineIn === null ? null : Date.now() + deadlineIn, iConfirmed };
    const view = render(<MatchStage state={state} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    const clock = view.getByRole("timer");
    expect(clock).toHaveAccessibleName(label);
    expect(clock.textContent).toBe(label.split(" ")[0]);
    expect(clock.className.includes("_urgent_")).toBe(urgent);
  });

  it.each([["bea", "B"], ["", "K"]])("shows the opponent %j by the letter %s", (name, letter) => {
    const view = render(<MatchStage state={{ ...base, opponent: { name, tier: 0, stars: 0 } }} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    const avatars = [...view.container.querySelectorAll("[class*=_avatar_]")].map((a) => a.textContent);
    expect(avatars).toEqual(["Y", letter]);
  });
});

describe("a question of the match", () => {
  it.each<[string, Partial<typeof QUESTION> & { stemImages?: string[] }, string | null, string[]]>([
    // what, the question, the subject line, the pictures' names
    ["with its subject and two pictures", { stemImages: ["https://img.example/ecg-1.png", "https://img.example/ecg-2.png"] }, "FUNDAMENTALS", ["Question image 1", "Question image 2"]],
    ["with one picture", { subject: "Maternal and child health", stemImages: ["https://img.example/chart.png"] }, "MATERNAL AND CHILD HEALTH", ["Question image"]],
    ["without a subject or pictures", { subject: "" }, null, []],
  ])("shows the question %s", (_what, more, subject, pictures) => {
    const view = render(<MatchStage state={question(0, { question: { ...QUESTION, ...more } })} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    const card = view.getByText("Which is right?").closest("[class*=_question_]") as HTMLElement;
    const line = card.firstElementChild as HTMLElement;
    expect(line.textContent === "Which is right?" ? null : line.textContent).toBe(subject);
    const images = within(card).queryAllByRole("img");
    expect(images.map((i) => i.getAttribute("alt"))).toEqual(pictures);
    expect(images.map((i) => i.getAttribute("src"))).toEqual(more.stemImages ?? []);
    // The pictures belong to the stem: after it, before the options.
    for (const image of images) {
      expect(view.getByText("Which is right?").compareDocumentPosition(image) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
      expect(image.compareDocumentPosition(view.getAllByRole("radio")[0]) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
  });

  it.each([
    [true, "You\u2019ll lose the match and a star. Your opponent wins."],
    [false, "You\u2019ll lose the match. Your opponent wins."],
  ])("asks before forfeiting (ranked %s), with a red Forfeit", (ranked, message) => {
    const view = render(<MatchStage state={question(0, { ranked })} engine={engine} rank={{}} rules={RULES} short="NLE" />);
    fireEvent.click(view.getByRole("button", { name: "Forfeit" }));
    const dialog = view.getByRole("alertdialog", { name: "Forfeit duel?" });
    expect(dialog).toHaveTextContent(message);
    expect(within(dialog).getByRole("button", { name: "Forfeit" })).toHaveClass("btn", "danger");
    expect(within(dialog).getByRole("button", { name: "Cancel" })).not.toHaveClass("danger");
  });

  it.each<[string, (field: { input: HTMLElement; area: HTMLElement }) => [Element, Record<string, boolean>], number]>([
    // where Enter is pressed, and how often the answer is locked in
    ["on the page", () => [document.body, {}], 1],
    ["while typing in a field", ({ input }) => [input, {}], 0],
    ["while typing in a text area", ({ area }) => [area, {}], 0],
    ["with Ctrl", () => [document.body, { ctrlKey: true }], 0],
    ["with Alt", () => [document.body, { altKey: true }], 0],
    ["with Meta", () => [document.body, { metaKey: true }], 0],
  ])("locks the answer in by Enter %s", (_where, at, locks) => {
    let locked = 0;
    const ready = { ...engine, canLockIn: () => true, lockIn: async () => void locked++ } as DuelEngine;
    const input = document.body.appendChild(document.createElement("input"));
    const area = document.body.appendChild(document.createElement("textarea"));
    render(<MatchStage state={question(0, { picks: ["o1"] })} engine={ready} rank={{}} rules={RULES} short="NLE" />);
    const [target, keys] = at({ input, area });
    fireEvent.keyDown(target, { key: "Enter", ...keys });
    expect(locked).toBe(locks);
    input.remove();
    area.remove();
  });

  it("keeps Enter from locking in while the forfeit dialog is open", () => {
    let locked = 0;
    const ready = { ...engine, canLockIn: () => true, lockIn: async () => void locked++ } as DuelEngine;
    const view = render(<MatchStage state={question(0, { picks: ["o1"] })} engine={ready} rank={{}} rules={RULES} short="NLE" />);
    fireEvent.click(view.getByRole("button", { name: "Forfeit" }));
    fireEvent.keyDown(document.body, { key: "Enter" });
    expect(locked).toBe(0);
    fireEvent.click(within(view.getByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    fireEvent.keyDown(document.body, { key: "Enter" });
    expect(locked).toBe(1);
  });
});
