// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  ageText,
  arcPath,
  cadenceLine,
  countdown,
  countdownTarget,
  dayGroup,
  dueLabel,
  evidenceChip,
  goalLine,
  goalShare,
  greetingWord,
  heatCellTitle,
  heatmapLayout,
  historyFilters,
  historyHref,
  initialLength,
  lengthChips,
  ledgerDate,
  mistakeGroups,
  mistakesLength,
  pastKey,
  pastOptionStates,
  pastVerdict,
  practiceLabel,
  profileOrder,
  readinessChip,
  readingBar,
  readingLine,
  reviewNote,
  rowStem,
  scoreBand,
  scoreText,
  sessionDuration,
  sessionTimeText,
  sessionTitle,
  sessionTone,
  stemWords,
  streakPhrase,
  subjectChips,
  trendSegments,
  yourAnswer,
  type PastAnswer,
  type ReviewItem,
  type SessionSummary,
} from "./logic";

const at = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();

describe("home", () => {
  it.each([
    [null, "Welcome back"],
    [0, "Good morning"],
    [11, "Good morning"],
    [12, "Good afternoon"],
    [17, "Good afternoon"],
    [18, "Good evening"],
  ])("greeting at hour %s", (hour, word) => expect(greetingWord(hour)).toBe(word));

  it("counts down to local midnight of the exam date, cell by cell", () => {
    const target = countdownTarget("2026-03-10")!;
    expect(countdown(target, at(2026, 3, 8, 21, 58, 57))).toMatchObject({ cells: ["01", "02", "01", "03"], phrase: "final stretch" });
    // The day itself, after midnight: every cell 00 and the day is here.
    expect(countdown(target, at(2026, 3, 10, 0, 0, 1))).toMatchObject({ cells: ["00", "00", "00", "00"], phrase: "the day is here", remaining: 0 });
    // 400 days ahead: a three-digit day count.
    const far = countdown(countdownTarget("2027-04-15")!, at(2026, 3, 11));
    expect(far.cells[0]).toBe("400");
    expect(far.phrase).toBe("ample runway");
  });

  it.each([
    [1, "less than a day"],
    [7 * 86_400_000, "final stretch"],
    [8 * 86_400_000, "one month out"],
    [30 * 86_400_000 + 5, "one month out"],
    [31 * 86_400_000, "on the horizon"],
    [90 * 86_400_000, "on the horizon"],
    [91 * 86_400_000, "ample runway"],
  ])("a countdown of %i ms reads %s", (ms, phrase) => {
    const target = countdownTarget("2030-01-01")!;
    expect(countdown(target, target.getTime() - ms).phrase).toBe(phrase);
  });

  it.each(["", "2026-00-10", "2026-03-00", "0-03-10", "0000-03-10", "March 10", null, "2027-02-30", "2027-13-01", "2027-04-31"])(
    "no countdown for %j",
    (date) => expect(countdownTarget(date)).toBeNull(),
  );

  it("counts down to a stored date written loosely as the day it names", () => {
    expect(countdownTarget("2027-2-5")).toEqual(new Date(2027, 1, 5));
  });

  it("goal lines, bar and streak phrases", () => {
    expect(goalLine(20, 20)).toBe("“A full day's reading. Well done.”");
    expect(goalLine(20, 25)).toBe("“A full day's reading. Well done.”");
    expect(goalLine(20, 12)).toBe("“8 more, and the day is yours.”");
    expect([goalShare(20, 25), goalShare(20, 5), goalShare(0, 5)]).toEqual([1, 0.25, 0]);
    expect(streakPhrase(0, 0)).toBe("Finish a drill today to start one");
    expect(streakPhrase(3, 3)).toBe("★ Personal best");
    expect(streakPhrase(3, 9)).toBe("Keep going");
  });

  it("lays out the heatmap by week columns with month and weekday labels", () => {
    // 2024-01-28 is a Sunday; 119 days run to 2024-05-25.
    const cells = Array.from({ length: 119 }, (_, i) => {
      const d = new Date(Date.UTC(2024, 0, 28 + i));
      return { date: d.toISOString().slice(0, 10), count: i === 6 ? 1234 : 0, level: 0 };
    });
    const layout = heatmapLayout(cells);
    expect(layout.weeks).toBe(17);
    expect(layout.months.slice(0, 6)).toEqual(["Jan", "Feb", "", "", "", "Mar"]);
    expect(layout.weekdays).toEqual(["Sun", "", "Tue", "", "Thu", "", "Sat"]);
    expect(heatCellTitle(cells[6])).toBe("Sat · Feb 3 · 1,234 q");
    expect(heatCellTitle(cells[0])).toBe("Sun · Jan 28 · No activity");
  });
});

describe("analytics", () => {
  it.each([
    [0, true, "none"],
    [62, false, "none"],
    [39.9, true, "bad"],
    [40, true, "mid"],
    [69.9, true, "mid"],
    [70, true, "good"],
  ] as const)("score %s (data %s) is in band %s", (p, has, band) => expect(scoreBand(p, has)).toBe(band));

  it("readiness chip, evidence chip and cadence line", () => {
    expect(readinessChip(62, 75)).toEqual({ text: "−13 PTS · BELOW PASSING", above: false });
    expect(readinessChip(75, 75)).toEqual({ text: "+0 PTS · ABOVE PASSING", above: true });
    expect(readinessChip(0, 75)).toBeNull();
    expect(evidenceChip(0, 0)).toBe("BUILDING SIGNAL");
    expect(evidenceChip(1, 1)).toBe("BASED ON 1 MOCK · 1 RANDOM Q");
    expect(evidenceChip(0, 5)).toBe("BASED ON 0 MOCKS · 5 RANDOM QS");
    expect(evidenceChip(2, 30)).toBe("BASED ON 2 MOCKS · 30 RANDOM QS");
    expect(cadenceLine(5, 0, 0)).toBe("0 questions to today's goal");
    expect(cadenceLine(5, 0, 4)).toBe("0 to go today · best 4d");
    expect(cadenceLine(12, 20, 0)).toBe("8 questions to today's goal");
    expect(cadenceLine(20, 20, 4)).toBe("Goal met today · best 4d");
    expect(cadenceLine(21, 20, 0)).toBe("Goal met today.");
  });

  it("dates the ledger and the next guided review", () => {
    expect(ledgerDate(new Date(2026, 11, 12, 9))).toBe("SAT · 12 DEC");
    const now = new Date(2026, 11, 12, 9);
    expect(dueLabel(at(2026, 12, 12, 23), now)).toBe("Due now");
    expect(dueLabel(at(2026, 12, 10), now)).toBe("Due now");
    expect(dueLabel(at(2026, 12, 13, 1), now)).toBe("Tomorrow");
    expect(dueLabel(at(2026, 12, 18), now)).toBe("In 6 days");
    expect(dueLabel(at(2026, 12, 19), now)).toBe("Dec 19");
  });

  it("breaks the trend at weeks without attempts and draws arcs", () => {
    const w = (n: number) => ({ weekStart: "", percent: 50, weightedAttempts: n });
    expect(trendSegments([w(1), w(1), w(0), w(2), w(0), w(0)])).toEqual([[0, 1], [3]]);
    expect(trendSegments(Array.from({ length: 12 }, () => w(0)))).toEqual([]);
    expect(arcPath(58, 58, 44, -135, 135)).toBe("M 26.89 89.11 A 44 44 0 1 1 89.11 89.11");
    expect(arcPath(58, 58, 44, -135, 0)).toBe("M 26.89 89.11 A 44 44 0 0 1 58.00 14.00");
  });

  it("orders the profile: weakest with data first, then the rest by position", () => {
    const sub = (id: string, score: number, n: number) => ({ subjectId: id, subjectName: id, score, answeredDistinct: n });
    const order = profileOrder([sub("a", 80, 3), sub("b", 0, 0), sub("c", 30, 2), sub("d", 55, 1), sub("e", 0, 0)]);
    expect(order.map((x) => `${x.n}${x.s.subjectId}`)).toEqual(["3c", "4d", "1a", "2b", "5e"]);
  });

  it("reading lines and bars", () => {
    expect(readingLine(1, 1, 1)).toBe("1 of 1 handout read");
    expect(readingLine(12, 5, 3)).toBe("3 of 12 handouts read · 2 in progress");
    expect([readingBar(0), readingBar(0.01), readingBar(0.5), readingBar(2)]).toEqual([0, 0.04, 0.5, 1]);
  });
});

const summary = (over: Partial<SessionSummary>): SessionSummary => ({
  id: "s1",
  mode: "practice",
  subject: "Taxation",
  topic: "VAT",
  startedAt: 0,
  endedAt: null,
  scoreCorrect: 14,
  scoreTotal: 20,
  pointsEarned: 14,
  pointsPossible: 20,
  durationMs: null,
  timerSeconds: null,
  starred: false,
  passed: false,
  passingPercent: 70,
  ...over,
});

describe("history", () => {
  it("reads only valid filters from the address", () => {
    expect(historyFilters(new URLSearchParams("mode=flashcards&before=abc&id=bad id"))).toEqual({ mode: null, starred: false, before: null, beforeId: null, id: null });
    expect(historyFilters(new URLSearchParams("mode=mock&starred=1&before=1765000000000&beforeId=s-9&id=abc_1"))).toEqual({
      mode: "mock",
      starred: true,
      before: 1_765_000_000_000,
      beforeId: "s-9",
      id: "abc_1",
    });
    expect(historyFilters(new URLSearchParams("before=12345678901234567")).before).toBeNull();
    expect(historyHref({ mode: "random", id: "x" })).toBe("/review/history?mode=random&id=x");
    expect(historyHref({ starred: true, before: 5, beforeId: "y" })).toBe("/review/history?starred=1&before=5&beforeId=y");
    expect(historyHref({})).toBe("/review/history");
  });

  it("titles, tones, scores and durations", () => {
    expect(sessionTitle({ mode: "practice", subject: "Tax", topic: "VAT" })).toEqual({ title: "VAT", subtitle: "Tax" });
    expect(sessionTitle({ mode: "practice", subject: null, topic: null })).toEqual({ title: "Practice", subtitle: null });
    expect(sessionTitle({ mode: "random", subject: null, topic: null }).title).toBe("Random Drill");
    expect(sessionTitle({ mode: "guided", subject: "Tax", topic: null })).toEqual({ title: "Guided Path", subtitle: "Guided Path" });
    expect(sessionTitle({ mode: "mistakes", subject: null, topic: "VAT" })).toEqual({ title: "VAT", subtitle: "Mistakes" });
    expect(sessionTitle({ mode: "mock", subject: "Tax", topic: null })).toEqual({ title: "Mock Exam", subtitle: "Tax" });
    expect(sessionTitle({ mode: "duel", subject: null, topic: null }).title).toBe("Session");
    expect(scoreText(summary({}))).toBe("14/20");
    expect(scoreText(summary({ pointsEarned: 15.5, pointsPossible: 24 }))).toBe("14/20 · 15.5/24 pts");
    expect(sessionTone(summary({ pointsEarned: 0 }))).toBe("none");
    expect(sessionTone(summary({ pointsEarned: 7 }))).toBe("bad");
    expect(sessionTone(summary({ pointsEarned: 14 }))).toBe("good");
    expect(sessionTone(summary({ mode: "mock", passed: false, pointsEarned: 19 }))).toBe("bad");
    expect(sessionTone(summary({ mode: "mock", passed: true, pointsEarned: 2 }))).toBe("good");
    // Rounded percentages: 8/20 is 40 (mid), 7.8/20 is 39 (bad), 13.9/20 is 69.5, so 70 (good).
    expect([8, 7.8, 13.9].map((pointsEarned) => sessionTone(summary({ pointsEarned })))).toEqual(["mid", "bad", "good"]);
    expect(scoreText(summary({ pointsEarned: 14, pointsPossible: 24 }))).toBe("14/20 · 14/24 pts");
    expect([0, 59_400, 61_000, 180_000, 3_600_000, 3_660_000, null].map(sessionDuration)).toEqual(["", "59s", "1m 1s", "3m", "1h", "1h 1m", ""]);
  });

  it("times and day groups by calendar day", () => {
    const now = new Date(2026, 2, 12, 10, 0); // a Thursday
    expect(sessionTimeText(at(2026, 3, 12, 9, 5), now)).toBe("9:05 AM");
    expect(sessionTimeText(at(2026, 3, 11, 23, 59), now)).toBe("11:59 PM");
    expect(sessionTimeText(at(2026, 3, 8, 12, 0), now)).toBe("SUN  ·  12:00 PM");
    expect(sessionTimeText(at(2026, 1, 2, 0, 30), now)).toBe("JAN 2  ·  12:30 AM");
    expect(sessionTimeText(at(2024, 7, 4, 8, 0), now)).toBe("JUL 4, 2024");
    expect([at(2026, 3, 12, 0, 1), at(2026, 3, 11, 23), at(2026, 3, 6), at(2026, 3, 5)].map((t) => dayGroup(t, now))).toEqual(["Today", "Yesterday", "This week", "Earlier"]);
  });
});

const answer = (over: Partial<PastAnswer>): PastAnswer => ({
  questionId: "q",
  type: "select_n",
  selectCount: 2,
  stem: "",
  stemImages: [],
  options: [
    { id: "a", text: "A", isCorrect: true },
    { id: "b", text: "B", isCorrect: true },
    { id: "c", text: "C", isCorrect: false },
  ],
  topic: null,
  picks: ["a", "c"],
  keyHidden: false,
  explanation: "",
  explanationImages: [],
  pointsEarned: 1,
  pointsPossible: 2,
  isCorrect: false,
  ...over,
});

describe("session review", () => {
  it("states of a partial select-n item: missed only once something was picked", () => {
    expect(pastVerdict(answer({}))).toBe("part");
    expect(pastOptionStates(answer({}))).toEqual(["correct", "missed", "wrong"]);
    expect(pastOptionStates(answer({ picks: [], pointsEarned: 0 }))).toEqual(["correct", "correct", "dim"]);
    expect(pastVerdict(answer({ picks: [] }))).toBe("blank");
    expect(pastOptionStates(answer({ keyHidden: true, picks: null, options: answer({}).options.map((o) => ({ ...o, isCorrect: false })) }))).toEqual(["idle", "idle", "idle"]);
    expect(pastVerdict(answer({ type: "single", picks: ["a"], isCorrect: true, pointsEarned: null, pointsPossible: 1 }))).toBe("right");
    expect(pastVerdict(answer({ picks: ["c"], pointsEarned: 0 }))).toBe("wrong");
    // A right answer stored without its points earned them all.
    expect(pastKey(answer({ picks: ["a", "b"], isCorrect: true, pointsEarned: null }))?.earned).toBe(2);
    expect(pastKey(answer({ picks: ["c"], pointsEarned: null }))?.earned).toBe(0);
    expect(yourAnswer(answer({}), "letter")).toBe("YOUR ANSWER · A, C");
    expect(yourAnswer(answer({ picks: null }), "number")).toBe("NOT ANSWERED");
  });

  it.each([
    ["blank", false, "You skipped this one. Tap next to keep reviewing."],
    ["blank", true, "You skipped this one. Tap done to leave the review."],
    ["right", false, "You answered this correctly."],
    ["part", false, "You answered this incorrectly."],
    ["right", true, "Last question — answered correctly."],
    ["wrong", true, "Last question — answered incorrectly."],
  ] as const)("note for %s (last %s)", (v, last, text) => expect(reviewNote(v, last)).toBe(text));
});

const item = (q: string, subjectId: string, topicId: string, over: Partial<ReviewItem> = {}): ReviewItem => ({
  questionId: q,
  subjectId,
  subject: subjectId === "s1" ? "Taxation" : "Auditing",
  topicId,
  topic: topicId.toUpperCase(),
  stem: "",
  at: 0,
  ...over,
});

describe("bookmarks and mistakes", () => {
  it.each([
    [0, "WRONG JUST NOW"],
    [59_999, "WRONG JUST NOW"],
    [60_000, "WRONG 1M AGO"],
    [3_600_000 * 5 + 1, "WRONG 5H AGO"],
    [86_400_000 * 6, "WRONG 6D AGO"],
    [86_400_000 * 15, "WRONG 2W AGO"],
  ])("age of %i ms", (ms, text) => expect(ageText("WRONG", 1_000_000_000_000 - ms, 1_000_000_000_000)).toBe(text));

  // A row shows at most 160 units of a stem; the cut never splits a character nor a formula.
  const words = "w".repeat(150);
  it.each<[string, string, string]>([
    ["a stem that fits is whole", "w".repeat(160), "w".repeat(160)],
    ["an inline formula the cut would split", `${words} Compute $\\frac{13}{17}$ now.`, `${words} Compute…`],
    ["a display formula, closed by a run as long as its opener", `${words} $$x$ then y$$`, `${words}…`],
    ["a bracketed formula", `${words}; \\(x_1 + x_2\\) is it`, `${words};…`],
    ["a formula before the cut stays", `${"w".repeat(140)} $x^2$ and then words go on`, `${"w".repeat(140)} $x^2$ and then word…`],
    ["a lone dollar opens nothing", `${words} save $5 on each item`, `${words} save $5 o…`],
    ["an escaped dollar opens nothing", `${words} costs \\$5 and \\$7 each`, `${words} costs \\$5…`],
    ["a dollar in a code span opens nothing", `${words} \`$\` costs $5`, `${words} \`$\` costs…`],
    ["a character of two units is not split", `${"w".repeat(159)}\u{1F600}x`, `${"w".repeat(159)}…`],
  ])("a row's stem: %s", (_, stem, shown) => expect(rowStem(stem)).toBe(shown));

  it("names a row not rendered by its stem's opening words", () => {
    expect(stemWords("Compute $\\frac{1}{2}$ of **this** `x`\n\nand $$y$$ too")).toBe("Compute … of this x and … too");
    expect(stemWords("a ".repeat(60))).toBe(`${"a ".repeat(40).slice(0, 79)}…`);
    expect(stemWords("$x$")).toBe("…");
    expect(stemWords("**")).toBe("Question");
  });

  it("chips count by subject in order of first appearance; labels", () => {
    const items = [item("q1", "s2", "t1"), item("q2", "s1", "t2"), item("q3", "s2", "t3")];
    expect(subjectChips(items)).toEqual([
      { id: "s2", name: "Auditing", count: 2 },
      { id: "s1", name: "Taxation", count: 1 },
    ]);
    expect(practiceLabel(1, null)).toBe("Practice 1 bookmark");
    expect(practiceLabel(4, "Taxation")).toBe("Practice 4 bookmarks in Taxation");
  });

  it("groups the scope's mistakes by topic, sorted by subject and name, with mastery", () => {
    const items = [item("q1", "s2", "b"), item("q2", "s1", "z"), item("q3", "s2", "a"), item("q4", "s2", "b")];
    const subjects = [{ id: "s2", topicStats: { b: { answered: 4, mastery: 0.5 } } }];
    expect(mistakeGroups(items, null, subjects).map((g) => [g.name, g.count, g.tone])).toEqual([
      ["Auditing · A", 1, "none"],
      ["Auditing · B", 2, "mid"],
      ["Taxation · Z", 1, "none"],
    ]);
    expect(mistakeGroups(items, "s2", subjects).map((g) => g.name)).toEqual(["A", "B"]);
  });

  it("lengths: one chip below five, the initial chip, custom values clamped", () => {
    expect(lengthChips(3)).toEqual([3]);
    expect(lengthChips(5)).toEqual([5, 10, 20, 30, 50]);
    expect([3, 5, 9, 12, 20, 300].map(initialLength)).toEqual([3, 5, 5, 10, 20, 20]);
    expect(mistakesLength(20, 0, 12)).toBe(12);
    expect(mistakesLength(3, 0, 3)).toBe(3);
    expect(mistakesLength("custom", 900, 350)).toBe(200);
    expect(mistakesLength("custom", 1, 30)).toBe(5);
    expect(mistakesLength("custom", 1, 3)).toBe(3);
  });
});
