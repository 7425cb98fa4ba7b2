import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { RootElement } from "../../components/protection";
import { QuizResults } from "./Results";
import type { QuizItem, QuizKey, QuizResult, QuizView } from "./types";

beforeEach(() => {
  Element.prototype.scrollIntoView = vi.fn();
  installFakeBridge({ capture_protect: () => null });
});

afterEach(() => {
  cleanup();
  queryClient.clear();
  delete window.__VEXA_SHELL__;
});

const OPTIONS = ["a", "b", "c"].map((id) => ({ id, text: `Choice ${id}` }));

const key = (correctIds: string[], earned: number, possible: number): QuizKey => ({
  correctIds, explanation: "", earned, possible, fullMarks: earned === possible,
});

const item = (index: number, over: Partial<QuizItem>): QuizItem => ({
  index, id: `q${index}`, type: "single", selectCount: null, stem: `Stem ${index + 1}`, options: OPTIONS,
  topic: "VAT", subtopic: null, picks: null, revealed: true, ...over,
});

// Right, partly right (all that apply: one of two keys), wrong, blank with its key, blank with the
// key withheld (a quiz ended early): 2 of 6 points, 1 of 5 right.
const ITEMS = [
  item(0, { picks: ["a"], key: key(["a"], 1, 1) }),
  item(1, { type: "sata", picks: ["a"], key: key(["a", "b"], 1, 2) }),
  item(2, { picks: ["b"], key: key(["a"], 0, 1) }),
  item(3, { picks: [], key: key(["c"], 0, 1) }),
  item(4, { picks: null, revealed: false }),
];

const RESULT: QuizResult = {
  earned: 2, possible: 6, correct: 1, total: 5, answered: 3, passed: false, passingPercent: 70, durationMs: 61_000,
  byTopic: [
    { topicId: "t1", topic: "VAT", correct: 1, total: 3, earned: 2, possible: 5 },
    { topicId: "t2", topic: "Income", correct: 0, total: 1, earned: 7, possible: 10 },
    { topicId: "t3", topic: "Estate", correct: 0, total: 1, earned: 0, possible: 0 },
  ],
};

const view = (over: Partial<QuizView> = {}, result: Partial<QuizResult> = {}): QuizView => ({
  id: "quiz 1", mode: "practice", guided: null, source: null, fromSession: null, reveal: "end", status: "finished", moved: false,
  exam: { id: "e1", code: "CPA", name: "CPA", shortName: "CPA", labelStyle: "letter", version: 1 },
  subject: { id: "s1", name: "Taxation" }, topic: null, contentVersion: 1, timerSeconds: 5430, remainingMs: null,
  currentIndex: 0, flagged: [3, 1], bookmarked: [], items: ITEMS, result: { ...RESULT, ...result }, ...over,
});

function show(v: QuizView) {
  const router = createMemoryRouter([{ element: <RootElement />, children: [{ path: "*", element: <QuizResults view={v} /> }] }], {
    initialEntries: ["/quiz/q"],
  });
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
}

const record = (term: string) => screen.getByText(term, { selector: "dt" }).nextElementSibling?.textContent;
const chip = (name: RegExp) => screen.getByRole("button", { name });
// The head of the review row of question n (its name runs the number, the stem and the tag together).
const row = (n: number) => within(document.getElementById(`review-${n - 1}`) as HTMLElement).getAllByRole("button")[0];

describe("the results of a finished quiz", () => {
  it("reads the verdict, the record and the map from the result", () => {
    show(view());
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Almost. not yet.");
    expect(screen.getByText("Threshold 70% · you scored 33%.")).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "Onward, 33%" })).toBeInTheDocument();
    // No topic: the subject names the row; points differ from the count; 90.5 minutes round up.
    expect(record("Subject")).toBe("Taxation");
    expect(record("Answered")).toBe("3 of 5");
    expect(record("Score")).toBe("2 / 6 points");
    expect(record("Time")).toBe("1m 01s / 91m");
    expect(screen.getByText("2 questions flagged: 2, 4.")).toBeInTheDocument();
    expect(screen.getByText("blank", { selector: "span" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Question 2, partly right" })).toBeInTheDocument();
    expect([chip(/^All/), chip(/^Wrong/), chip(/^Right/)].map((b) => b.textContent)).toEqual(["All 5", "Wrong 4", "Right 1"]);
    // Each topic's bar: bad below 0.4 of its points (nothing possible counts as 0), mid below 0.7.
    const tones = screen.getAllByRole("img", { name: /of the points$/ }).map((bar) => bar.firstElementChild?.className.match(/_t_([a-z]+)_/)?.[1]);
    expect(tones).toEqual(["mid", "good", "bad"]);
  });

  it.each([
    // possible 0 scores 0 %; the verdict is the result's own, whatever the percentage says
    [{ earned: 0, possible: 0, passed: false }, "Almost. not yet.", "Onward, 0%"],
    [{ earned: 2, possible: 6, passed: true }, "You passed.", "Passed, 33%"],
    [{ earned: 6, possible: 6, passed: false }, "Almost. not yet.", "Onward, 100%"],
  ])("%j: %s", (result, title, seal) => {
    show(view({}, result));
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(title);
    expect(screen.getByRole("img", { name: seal })).toBeInTheDocument();
  });

  it("counts a mock's misses, scores by count when every item is worth one, and names its topic", () => {
    const right = ITEMS.slice(0, 1).concat(item(1, { picks: ["b"], key: key(["b"], 1, 1) }));
    show(view({ mode: "mock", topic: { id: "t1", name: "VAT" }, flagged: [], timerSeconds: null, items: right }, { possible: 2, correct: 2 }));
    expect([chip(/^All/), chip(/^Missed/), chip(/^Right/)].map((b) => b.textContent)).toEqual(["All 2", "Missed 0", "Right 2"]);
    expect(record("Topic")).toBe("VAT");
    expect(record("Score")).toBe("2 / 2");
    expect(record("Time")).toBe("1m 01s");
    expect(screen.queryByText(/flagged/)).toBeNull();
    expect(screen.queryByText("blank", { selector: "span" })).toBeNull();
    expect(screen.getByRole("link", { name: "Sit another mock" })).toHaveAttribute("href", "/study/mock?subject=s1");
  });

  it("opens each item to what its verdict allows", () => {
    show(view());
    fireEvent.click(row(1));
    expect(screen.getByText("Correct.")).toBeInTheDocument();
    expect(screen.queryByText(/Your answer/)).toBeNull();
    expect(screen.queryByText(/^\d+ of \d+ points$/)).toBeNull();
    fireEvent.click(row(2));
    expect(screen.getByText("Partly right.")).toBeInTheDocument();
    expect(screen.getByText("1 of 2 points")).toBeInTheDocument();
    expect(screen.getByText("Your answer: A")).toBeInTheDocument();
    fireEvent.click(row(4));
    expect(screen.getByText("Left blank.")).toBeInTheDocument();
    expect(screen.queryByText(/Your answer/)).toBeNull();
    fireEvent.click(row(5));
    expect(screen.getByText(/^Left blank in a quiz ended early/)).toBeInTheDocument();
    expect(screen.queryByText("Left blank.")).toBeNull();
  });

  it("filters the review, and a press on the map shows all and opens that question", () => {
    show(view());
    fireEvent.click(chip(/^Right/));
    const rows = () => within(screen.getByRole("region", { name: "Review question by question" })).getAllByRole("listitem").map((li) => li.id);
    expect(rows()).toEqual(["review-0"]);
    fireEvent.click(chip(/^Wrong/));
    expect(rows()).toEqual(["review-1", "review-2", "review-3", "review-4"]);
    fireEvent.click(chip(/^Right/));
    fireEvent.click(screen.getByRole("button", { name: "Question 3, wrong" }));
    expect(chip(/^All/)).toHaveAttribute("aria-pressed", "true");
    expect(row(3)).toHaveAttribute("aria-expanded", "true");
    expect(rows()).toHaveLength(5);
  });

  it.each([
    [{ mode: "mistakes", source: "session", fromSession: "s 9" }, "Back to session", "/review/history?id=s%209"],
    [{ mode: "mistakes" }, "Back to mistakes", "/review/mistakes"],
    [{ source: "bookmarks" }, "Back to bookmarks", "/review/bookmarks"],
    [{}, "Drill again", "/study/practice/s1"],
    [{ mode: "guided", guided: { conversationId: "c 1", toolCallId: "t/1", phase: "post" } }, "Back to the tutor", "/tutor/c%201?quiz=quiz%201&call=t%2F1"],
  ] as [Partial<QuizView>, string, string][])("%j leads back with %s", (over, label, href) => {
    show(view(over));
    const actions = screen.getAllByRole("link", { name: label });
    expect(actions.at(-1)).toHaveAttribute("href", href);
    expect(screen.getByRole("link", { name: "Session history" })).toHaveAttribute("href", "/review/history");
  });
});
