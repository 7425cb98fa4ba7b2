// @vitest-environment node
import { describe, expect, it } from "vitest";
import { activeTitle, estimateText, findActive, greeting, lengthBounds, randomTone, remoteTitle, subjectsWithQuestions, topicsWithQuestions } from "./logic";
import type { Subject } from "../common/study-types";

const subjects: Subject[] = [
  {
    id: "s1",
    name: "Taxation",
    questions: 10,
    quickReferenceId: null,
    mastery: 0,
    answered: 0,
    topics: [{ id: "t1", name: "VAT", questions: 10, subtopics: [] }],
  },
];

describe("study hub", () => {
  it("greets by the local hour", () => {
    expect([null, 8, 12, 17, 18].map(greeting)).toEqual([
      "What's our plan today?",
      "What's our plan this morning?",
      "What's our plan this afternoon?",
      "What's our plan this afternoon?",
      "What's our plan this evening?",
    ]);
  });

  it.each([
    [{ mode: "practice", subjectId: "s1", topicId: "t1" }, "VAT"],
    [{ mode: "mistakes", scopeId: "r:abc", subjectId: null, topicId: null }, "Retry · missed questions"],
    [{ mode: "mistakes", scopeId: "r:abc", subjectId: "s1", topicId: null }, "Retry · Taxation"],
    [{ mode: "mistakes", scopeId: "r:abc", subjectId: null, topicId: "t1" }, "Retry · VAT"],
    [{ mode: "mistakes", scopeId: "exam:all", subjectId: null, topicId: null }, "All subjects"],
    [{ mode: "random", subjectId: "s1", topicId: null }, "Taxation"],
    [{ mode: "mock", subjectId: "gone", topicId: null }, "Quiz"],
  ])("names a quiz in progress %j as %s", (q, title) => {
    expect(activeTitle({ id: "x", answered: 1, total: 2, ...q }, subjects)).toBe(title);
  });

  it("names a remote quiz by its own title when nothing here matches", () => {
    expect(remoteTitle({ sessionId: "r", mode: "mock", subjectId: "gone", topicId: null, title: "Mock exam", answered: 1, total: 2 }, subjects)).toBe("Mock exam");
    expect(remoteTitle({ sessionId: "r", mode: "practice", subjectId: "s1", topicId: "gone", title: "Cost drills", answered: 1, total: 2 }, subjects)).toBe("Cost drills");
    expect(remoteTitle({ sessionId: "r", mode: "practice", subjectId: "s1", topicId: "gone", title: "", answered: 1, total: 2 }, subjects)).toBe("Quiz");
    expect(remoteTitle({ sessionId: "r", mode: "mistakes", subjectId: null, topicId: null, title: "x", answered: 1, total: 2 }, subjects)).toBe("All subjects");
  });
});

describe("setup", () => {
  it("finds the quiz in progress of that mode, subject and topic", () => {
    const active = [
      { id: "a", mode: "practice", subjectId: "s1", topicId: "t1", answered: 1, total: 5 },
      { id: "b", mode: "random", subjectId: null, topicId: null, answered: 1, total: 5 },
    ];
    expect(findActive(active, "practice", "s1", "t1")?.id).toBe("a");
    expect(findActive(active, "practice", "s1", "t2")).toBeUndefined();
    expect(findActive(active, "practice", "s2", "t1")).toBeUndefined();
    expect(findActive(active, "random", null)?.id).toBe("b");
    expect(findActive(active, "random", "s1")).toBeUndefined();
    expect(findActive(active, "mock")).toBeUndefined();
  });

  it("offers only subjects and topics that have questions", () => {
    const empty = { ...subjects[0], id: "s2", questions: 0, topics: [{ id: "t2", name: "Estate", questions: 0, subtopics: [] }] };
    const both = { ...subjects[0], topics: [...subjects[0].topics, empty.topics[0]] };
    expect(subjectsWithQuestions({ subjects: [both, empty] } as never).map((s) => s.id)).toEqual(["s1"]);
    expect(topicsWithQuestions(both).map((t) => t.id)).toEqual(["t1"]);
  });

  it("estimates fifty seconds a question", () => {
    expect([1, 12, 15, 250].map(estimateText)).toEqual(["1m", "10m", "13m", "208m"]);
  });

  it("bounds the length by the pool", () => {
    expect(lengthBounds(3, "random")).toEqual({ floor: 3, cap: 3 });
    expect(lengthBounds(300, "mock")).toEqual({ floor: 5, cap: 250 });
    expect(lengthBounds(300, "random")).toEqual({ floor: 5, cap: 200 });
    expect(lengthBounds(201, "random")).toEqual({ floor: 5, cap: 200 });
  });

  it("treats an accuracy of 0 as started once something was drawn", () => {
    expect(randomTone(0, 0)).toBe("none");
    expect(randomTone(0, 4)).toBe("bad");
    expect(randomTone(0.39, 4)).toBe("bad");
    expect(randomTone(0.4, 4)).toBe("mid");
    expect(randomTone(0.5, 4)).toBe("mid");
    expect(randomTone(0.7, 4)).toBe("good");
  });
});
