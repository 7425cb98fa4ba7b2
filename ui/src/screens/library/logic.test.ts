// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  ageText, cardBucket, dueLabel, editable, groupByWeek, insertPicture, itemMatches, itemMeta, newQuestion, questionPoints, savedQuestion,
  shelfSubjects, validateQuestion, withType, type EditQuestion,
} from "./logic";
import type { DeckItem, TestItem } from "./types";

const DAY = 86_400_000;
const NOW = new Date(2026, 11, 14, 12, 0, 0).getTime();

const deck = (over: Partial<DeckItem> = {}): DeckItem => ({
  id: "d", title: "Murmurs", subjectName: "Cardiology", topicName: "Valves", folderId: null, createdAt: NOW,
  cardCount: 10, mastery: { new: 4, learning: 3, almost: 1, mastered: 2 }, due: 3, ...over,
});
const test = (over: Partial<TestItem> = {}): TestItem => ({
  id: "t", title: "Pharm", subjectName: "General", folderId: null, createdAt: NOW,
  testType: "quiz", questionCount: 20, attemptCount: 0, bestCorrect: null, pointsPossible: null, ...over,
});

describe("shelf list", () => {
  it("lists subjects in order of appearance with General last", () => {
    expect(shelfSubjects([test({ subjectName: "General" }), deck(), test({ subjectName: "Pharmacology" }), deck()])).toEqual(["Cardiology", "Pharmacology", "General"]);
  });

  it.each([
    [null, "", true],
    ["Cardiology", "", true],
    ["General", "", false],
    [null, "  MURM ", true],
    [null, "valves", true],
    [null, "cardiology murmurs", false],
    ["Cardiology", "lungs", false],
  ])("subject %j and search %j match: %j", (subject, search, expected) => {
    expect(itemMatches(deck(), subject, search)).toBe(expected);
  });

  it("groups items made less than seven days ago apart from earlier ones", () => {
    const items = [deck({ id: "a", createdAt: NOW - 7 * DAY + 1 }), deck({ id: "b", createdAt: NOW - 7 * DAY }), deck({ id: "c", createdAt: NOW })];
    const { thisWeek, earlier } = groupByWeek(items, NOW);
    expect(thisWeek.map((i) => i.id)).toEqual(["a", "c"]);
    expect(earlier.map((i) => i.id)).toEqual(["b"]);
  });

  it.each([
    [NOW - 59 * 60_000, "JUST NOW"],
    [NOW - 60 * 60_000, "1H AGO"],
    [NOW - 5 * 3_600_000, "5H AGO"],
    [NOW - DAY + 1, "23H AGO"],
    [NOW - DAY, "SUN"],
    [NOW - 7 * DAY + 1, "MON"],
    [NOW - 7 * DAY, "DEC 7"],
    [new Date(2026, 11, 10, 9).getTime(), "THU"],
    [new Date(2026, 2, 4, 9).getTime(), "MAR 4"],
  ])("age of %i is %s", (createdAt, expected) => {
    expect(ageText(createdAt, NOW)).toBe(expected);
  });

  it.each([
    [deck(), "10 CARDS · 2/10 MASTERED"],
    [deck({ cardCount: 4, mastery: { new: 4, learning: 0, almost: 0, mastered: 0 } }), "4 CARDS · NOT STARTED"],
    [test(), "20 Q · NOT TAKEN YET"],
    [test({ attemptCount: 3, bestCorrect: null }), "20 Q · NOT TAKEN YET"],
    [test({ attemptCount: 3, bestCorrect: 14, pointsPossible: 20 }), "20 Q · BEST 14/20 · 70% · 3 ATTEMPTS"],
    [test({ attemptCount: 3, bestCorrect: 14, pointsPossible: 20, questionCount: 12 }), "12 Q · BEST 14/20 · 70% · 3 ATTEMPTS"],
    [test({ attemptCount: 1, bestCorrect: 5, pointsPossible: null, questionCount: 8 }), "8 Q · BEST 5/8 · 63% · 1 ATTEMPT"],
    [test({ attemptCount: 1, bestCorrect: 0, pointsPossible: 0, questionCount: 0 }), "0 Q · BEST 0/0 · 0% · 1 ATTEMPT"],
  ])("meta line %#", (item, expected) => {
    expect(itemMeta(item)).toBe(expected);
  });
});

const q = (type: EditQuestion["type"], correct: boolean[], over: Partial<EditQuestion> = {}): EditQuestion => ({
  ...newQuestion(),
  stem: "Which?",
  type,
  selectN: type === "select_n" ? 2 : null,
  options: correct.map((c, i) => ({ text: `o${i}`, isCorrect: c, image: null })),
  ...over,
});

describe("question editor rules", () => {
  it.each([
    [q("single", [true, false], { stem: "  " }), "Write the question stem."],
    [q("single", [true, false], { stem: "", stemImage: "p/a.webp" }), null],
    [q("single", [true]), "Use 2–10 options."],
    [q("sata", Array(11).fill(true)), "Use 2–10 options."],
    [q("single", [true, false], { options: [{ text: " ", isCorrect: true, image: null }, { text: "", isCorrect: false, image: "p/b.webp" }] }), "Every option needs text or an image."],
    [q("single", [true, true]), "Mark exactly one correct option."],
    [q("single", [false, false]), "Mark exactly one correct option."],
    [q("sata", [false, false, false]), "Mark at least one correct option."],
    [q("sata", [true, false, true]), null],
    [q("select_n", [true, false, false], { selectN: 2 }), "Mark exactly 2 correct options."],
    [q("select_n", [true, false, false], { selectN: 1 }), null],
    [q("select_n", [true, true, true], { selectN: 3 }), "N must be between 1 and 2."],
    [q("select_n", [true, false, false], { selectN: 0 }), "N must be between 1 and 2."],
  ])("validate %#: %j", (question, expected) => {
    expect(validateQuestion(question)).toBe(expected);
  });

  it("changing the type carries the correct options over", () => {
    const sata4 = q("sata", [true, false, true, true]);
    expect(withType(sata4, "select_n").selectN).toBe(3);
    expect(withType(q("sata", [true, true, true]), "select_n").selectN).toBe(2);
    expect(withType(q("sata", [false, false, false, false]), "select_n").selectN).toBe(2);
    const single = withType(sata4, "single");
    expect(single.options.map((o) => o.isCorrect)).toEqual([true, false, false, false]);
    expect(single.selectN).toBeNull();
    expect(withType(q("single", [false, true]), "sata").options.map((o) => o.isCorrect)).toEqual([false, true]);
  });

  it("counts points per type, never below one", () => {
    expect(questionPoints(q("single", [true, false]))).toBe(1);
    expect(questionPoints(q("sata", [true, true, false]))).toBe(2);
    expect(questionPoints(q("sata", [false, false]))).toBe(1);
    expect(questionPoints(q("select_n", [true, true, true, false], { selectN: 3 }))).toBe(3);
    expect(questionPoints(q("select_n", [true, true, false], { selectN: null }))).toBe(2);
  });

  it("reads a stored question and saves it in the editor's shape", () => {
    // Synced rows may carry anything: only a true is_correct counts.
    const stored = { stem: "S", type: "select_n", select_n: 2.7, options: [{ text: "a", is_correct: true }, { is_correct: "yes" as unknown as boolean }, { text: "c", image: "p/c.webp" }] };
    const e = editable(stored);
    expect(e).toEqual({
      stem: "S", type: "select_n", selectN: 2, stemImage: null, explanation: "", explanationImage: null,
      options: [{ text: "a", isCorrect: true, image: null }, { text: "", isCorrect: false, image: null }, { text: "c", isCorrect: false, image: "p/c.webp" }],
    });
    expect(editable({ type: "matching", select_n: 3 })).toMatchObject({ type: "single", selectN: null, options: [] });
    expect(savedQuestion({ ...e, type: "sata" }).selectN).toBeNull();
    expect(Object.keys(savedQuestion(e))).toEqual(["stem", "type", "selectN", "stemImage", "explanation", "explanationImage", "options"]);
  });
});

describe("cards", () => {
  it.each([
    [{ state: 2, stability: 21, firstReviewedAt: 1 }, "mastered"],
    [{ state: 2, stability: 20.9, firstReviewedAt: 1 }, "almost"],
    [{ state: 1, stability: 3, firstReviewedAt: null }, "new"],
    [{ state: 3, stability: 3, firstReviewedAt: 5 }, "learning"],
  ] as const)("bucket %#", (card, expected) => {
    expect(cardBucket(card)).toBe(expected);
  });

  it.each([
    [{ due: NOW + DAY, firstReviewedAt: null }, ""],
    [{ due: NOW, firstReviewedAt: 1 }, "DUE"],
    [{ due: NOW + 3_600_000, firstReviewedAt: 1 }, "TODAY"],
    [{ due: NOW + DAY + 3_600_000, firstReviewedAt: 1 }, "TOMORROW"],
    [{ due: NOW + 12 * DAY, firstReviewedAt: 1 }, "IN 12D"],
    [{ due: NOW + 29 * DAY + 11 * 3_600_000, firstReviewedAt: 1 }, "IN 29D"],
    [{ due: NOW + 29 * DAY + 12 * 3_600_000, firstReviewedAt: 1 }, "JAN 13"],
    [{ due: new Date(2027, 1, 3, 12).getTime(), firstReviewedAt: 1 }, "FEB 3"],
  ])("due label %#", (card, expected) => {
    expect(dueLabel(card, NOW)).toBe(expected);
  });

  it.each([
    ["", null, { text: "![](p/x.webp)\n", caret: 14 }],
    ["Front", null, { text: "Front\n![](p/x.webp)\n", caret: 20 }],
    ["ab\ncd", 3, { text: "ab\n![](p/x.webp)\ncd", caret: 17 }],
    ["abcd", 2, { text: "ab\n![](p/x.webp)\ncd", caret: 17 }],
  ])("inserts a picture into %j at %j", (text, caret, expected) => {
    expect(insertPicture(text, caret, "p/x.webp")).toEqual(expected);
  });
});
