// Sample records of preview mode, shaped like the replies of the real routes. Dates are
// computed relative to the current day so the screens always look current.

const DAY = 86_400_000;

export function isoDay(now: Date, offsetDays = 0): string {
  const d = new Date(now.getTime() + offsetDays * DAY);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const iso = (now: Date, offsetMs: number) => new Date(now.getTime() + offsetMs).toISOString();

export const EXAMS = [
  {
    id: "exam-cpale",
    code: "CPALE",
    name: "Certified Public Accountant Licensure Examination",
    shortName: "CPA Board",
    labelStyle: "letter",
    pvpEnabled: true,
    version: "2026.3",
    major: 2026,
    minor: 3,
    displayOrder: 1,
  },
  {
    id: "exam-ce",
    code: "CELE",
    name: "Civil Engineering Licensure Examination",
    shortName: "CE Board",
    labelStyle: "letter",
    pvpEnabled: false,
    version: "2026.1",
    major: 2026,
    minor: 1,
    displayOrder: 2,
  },
];

const SUBJECTS = [
  { id: "far", name: "Financial Accounting and Reporting", total: 620, answered: 284, correct: 211 },
  { id: "afar", name: "Advanced Financial Accounting", total: 410, answered: 122, correct: 71 },
  { id: "ms", name: "Management Services", total: 380, answered: 201, correct: 162 },
  { id: "aud", name: "Auditing", total: 450, answered: 64, correct: 25 },
  { id: "tax", name: "Taxation", total: 520, answered: 188, correct: 121 },
  { id: "rfbt", name: "Regulatory Framework for Business Transactions", total: 470, answered: 0, correct: 0 },
];

const settings = { dailyGoal: 20, theme: "system", textScale: 1 };

function heatmap(now: Date) {
  const cells = [];
  for (let i = 118; i >= 0; i--) {
    // A deterministic, lived-in pattern: busier on weekdays, a quiet spell a month ago.
    const seed = (i * 7919) % 23;
    const quiet = i > 30 && i < 38;
    const count = quiet ? 0 : seed < 6 ? 0 : seed * 2 + (i % 5);
    const level = count === 0 ? 0 : count < 15 ? 1 : count < 30 ? 2 : count < 42 ? 3 : 4;
    cells.push({ date: isoDay(now, -i), count, level });
  }
  return cells;
}

export function home(now: Date, empty: boolean) {
  const exam = empty ? null : EXAMS[0];
  return {
    home: {
      exam,
      today: isoDay(now),
      todayCount: empty ? 0 : 12,
      dailyGoal: 20,
      currentStreak: empty ? 0 : 9,
      longestStreak: empty ? 0 : 23,
      targetExamDate: isoDay(now, 74),
      heatmap: heatmap(now),
      bankSize: empty ? 0 : SUBJECTS.reduce((s, x) => s + x.total, 0),
      answered: empty ? 0 : SUBJECTS.reduce((s, x) => s + x.answered, 0),
      flashcardsDue: empty ? 0 : 17,
      quote: { text: "It always seems impossible until it's done.", author: "Nelson Mandela" },
    },
    settings,
    setupDone: true,
  };
}

const TOPICS: Record<string, string[]> = {
  far: ["Conceptual framework", "Leases", "Income taxes", "Financial instruments"],
  afar: ["Business combinations", "Consolidation", "Joint arrangements"],
  ms: ["Cost behaviour", "Budgeting", "Capital budgeting"],
  aud: ["Audit planning", "Internal control", "Audit sampling"],
  tax: ["Income tax", "Value-added tax", "Estate and donor's tax"],
  rfbt: ["Obligations and contracts", "Corporation code"],
};

function subjectOverview(s: (typeof SUBJECTS)[number]) {
  const names = TOPICS[s.id];
  const per = Math.floor(s.total / names.length);
  const topics = names.map((name, i) => ({
    id: `${s.id}-t${i + 1}`,
    name,
    questions: per,
    subtopics: [{ id: `${s.id}-t${i + 1}-s1`, name: `${name}: essentials`, questions: Math.floor(per / 2), hasHandout: i % 2 === 0, handoutId: i % 2 === 0 ? `h-${s.id}-${i + 1}` : null }],
  }));
  const share = s.answered ? s.correct / s.answered : 0;
  const topicStats: Record<string, { answered: number; mastery: number; wrong: number }> = {};
  topics.forEach((t, i) => {
    const answered = Math.min(t.questions, Math.round((s.answered / names.length) * (1 + (i % 2 ? -0.3 : 0.3))));
    topicStats[t.id] = { answered, mastery: t.questions ? share * (answered / t.questions) : 0, wrong: Math.round(answered * (1 - share)) };
  });
  const masteries = Object.values(topicStats).map((x) => x.mastery);
  return {
    id: s.id,
    name: s.name,
    questions: per * names.length,
    topics,
    quickReferenceId: `qr-${s.id}`,
    mastery: masteries.reduce((a, b) => a + b, 0) / masteries.length,
    answered: Object.values(topicStats).reduce((a, x) => a + x.answered, 0),
    topicStats,
  };
}

export function study(now: Date, o: { empty: boolean; remote: boolean; random?: boolean }) {
  if (o.empty) {
    return {
      overview: { exams: [], exam: null, subjects: [], counts: { bookmarks: 0, mistakes: 0, sessions: 0 }, active: [], remote: [], passingPercent: 70 },
      settings,
    };
  }
  const remote = o.remote
    ? [
        { sessionId: "remote-1", mode: "practice", subjectId: "tax", topicId: "tax-t1", title: "Income tax", answered: 12, total: 30, updatedAt: now.getTime() - 3_600_000 },
        { sessionId: "remote-2", mode: "mock", subjectId: null, topicId: null, title: "Mock exam", answered: 41, total: 100, updatedAt: now.getTime() - 26 * 3_600_000 },
      ]
    : [];
  return {
    overview: {
      exams: EXAMS,
      exam: EXAMS[0],
      subjects: SUBJECTS.map(subjectOverview),
      counts: { bookmarks: 18, mistakes: 64, sessions: 27 },
      active: [
        { id: "preview-quiz", mode: "practice", scopeId: "far-t2", subjectId: "far", topicId: "far-t2", answered: 1, total: 4, startedAt: now.getTime() - 600_000 },
        { id: "preview-mock", mode: "mock", scopeId: "tax", subjectId: "tax", topicId: null, answered: 6, total: 20, startedAt: now.getTime() - 900_000 },
      ],
      remote,
      passingPercent: 70,
      ...(o.random ? { random: randomProgress() } : {}),
    },
    settings,
  };
}

function randomProgress() {
  const subjects = SUBJECTS.map((s, i) => {
    const drawn = Math.round(s.answered / 3);
    return { subjectId: s.id, total: s.total, pass: 1, done: Math.min(s.total, drawn), drawn, accuracy: drawn ? 0.35 + i * 0.09 : 0 };
  });
  return {
    subjects,
    drawn: subjects.reduce((n, s) => n + s.drawn, 0),
    rollingPercent: 68,
    rollingSample: 60,
    rollingWindow: 60,
    cadence7d: [true, false, true, true, false, true, false],
  };
}

export function analytics(now: Date, empty: boolean) {
  if (empty) return { exam: null };
  const subject = (s: (typeof SUBJECTS)[number]) => {
    const score = s.answered ? (100 * s.correct) / s.answered : 0;
    const topics = (TOPICS[s.id] ?? []).map((name, i) => ({
      topicId: `${s.id}-t${i}`,
      topicName: name,
      subjectId: s.id,
      answeredDistinct: s.answered ? Math.max(1, Math.round(s.answered / (i + 2))) : 0,
      correctDistinct: 0,
      earnedPoints: 0,
      possiblePoints: 0,
      score: s.answered ? Math.max(0, Math.min(100, score + (i - 1) * 9)) : 0,
    }));
    return { subjectId: s.id, subjectName: s.name, answeredDistinct: s.answered, correctDistinct: s.correct, earnedPoints: s.correct, possiblePoints: s.answered, score, topics };
  };
  const all = SUBJECTS.map(subject);
  const scored = all.filter((s) => s.answeredDistinct > 0).sort((a, b) => a.score - b.score);
  const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7));
  return {
    empty: null,
    state: "studyProgress",
    headlinePercent: scored.reduce((n, s) => n + s.score, 0) / Math.max(1, scored.length),
    mocksUsed: 1,
    randomQuestionsUsed: 46,
    stale: false,
    bottleneck: scored[0] ?? null,
    subjects: scored,
    radarSubjects: all,
    weeklyTrend: Array.from({ length: 12 }, (_, i) => ({
      weekStart: isoDay(monday, 7 * (i - 11)),
      percent: i === 4 ? 0 : 48 + i * 2.4,
      weightedAttempts: i === 4 ? 0 : 20 + i,
    })),
    exams: EXAMS,
    reading: {
      overall: { id: "", handouts: 24, started: 9, finished: 6 },
      subjects: SUBJECTS.slice(0, 3).map((s, i) => ({ id: s.id, handouts: 8, started: 3, finished: 2 + (i % 2) })),
      topics: [],
      lastReadAt: now.getTime() - DAY,
      subjectNames: Object.fromEntries(SUBJECTS.map((s) => [s.id, s.name])),
      lastReadLabel: "Yesterday",
    },
    exam: EXAMS[0],
    passingPercent: 75,
    activity: { currentStreak: 9, longestStreak: 23, todayQuestions: 12, dailyGoal: 20 },
    guided: {
      totalTopics: 40,
      mastered: 10,
      covered: 3,
      needsReview: 5,
      inProgress: 2,
      coveredTotal: 18,
      completion: 0.45,
      hasActivity: true,
      nextReviewAt: now.getTime() + 2 * DAY,
      subjects: SUBJECTS.map((s, i) => ({ name: s.name, covered: 2 + i, total: 7 })),
    },
    subjectCount: SUBJECTS.length,
  };
}

export function library(now: Date) {
  return {
    folders: [{ id: "f1", name: "Final coaching", parentId: null, createdAt: iso(now, -40 * DAY) }],
    tests: [
      { id: "t1", title: "Leases drill", folderId: "f1", subjectName: "Financial Accounting and Reporting", topicName: "Leases", questionCount: 15, updatedAt: iso(now, -2 * DAY) },
      { id: "t2", title: "VAT quick check", folderId: null, subjectName: "Taxation", topicName: "Value-added tax", questionCount: 10, updatedAt: iso(now, -6 * DAY) },
    ],
    decks: [
      { id: "d1", title: "Audit assertions", folderId: null, subjectName: "Auditing", topicName: "Assertions", cardCount: 42, due: 7, updatedAt: iso(now, -DAY) },
      { id: "d2", title: "Tax rates", folderId: "f1", subjectName: "Taxation", topicName: "Rates", cardCount: 28, due: 10, updatedAt: iso(now, -3 * DAY) },
    ],
  };
}

export function bayanihan(now: Date) {
  return {
    exam: EXAMS[0],
    listings: [
      { id: "l1", kind: "deck", title: "IFRS 16 in 40 cards", author: "Ana R.", downloads: 312, items: 40, publishedAt: iso(now, -12 * DAY) },
      { id: "l2", kind: "test", title: "Cost accounting sprint", author: "Marco D.", downloads: 188, items: 25, publishedAt: iso(now, -4 * DAY) },
      { id: "l3", kind: "deck", title: "Obligations and contracts", author: "Liza T.", downloads: 97, items: 64, publishedAt: iso(now, -30 * DAY) },
    ],
  };
}

export function bayanihanListing(now: Date, id: string | null) {
  const all = bayanihan(now).listings;
  const listing = all.find((l) => l.id === id) ?? all[0];
  return { listing: { ...listing, description: "Shared by a fellow reviewee. Every item checked against the latest standards." } };
}

export function duel(now: Date) {
  return {
    exam: EXAMS[0],
    rating: 1184,
    tier: 1,
    recent: [
      { id: "m1", opponent: "kaye_cpa", result: "win", score: "7–5", endedAt: iso(now, -2 * 3_600_000) },
      { id: "m2", opponent: "jm.reviews", result: "loss", score: "4–6", endedAt: iso(now, -DAY) },
    ],
  };
}

export function ladder() {
  return {
    entries: [
      { rank: 1, name: "Bea S.", rating: 1620 },
      { rank: 2, name: "Paolo V.", rating: 1588 },
      { rank: 3, name: "Reviewer", rating: 1184, self: true },
    ],
  };
}

export function credits(now: Date) {
  return { balance: 1250, history: [{ id: "c1", amount: -40, label: "Tutor chat", at: iso(now, -5 * 3_600_000) }] };
}

const QUESTIONS = [
  {
    type: "single",
    selectCount: null,
    stem: "Under PFRS 16, a lessee measures the **right-of-use asset** at commencement at:",
    topic: "Leases",
    subtopic: "Initial measurement",
    options: ["The present value of lease payments only", "Cost, including initial direct costs and the lease liability", "Fair value of the underlying asset", "Undiscounted lease payments"],
    correct: [1],
    explanation: "The right-of-use asset starts at **cost**: the initial lease liability, payments made at or before commencement, initial direct costs and restoration estimates, less incentives received.",
  },
  {
    type: "single",
    selectCount: null,
    stem: "If $P = 100{,}000$ and $r = 8\\%$ compounded annually, what is the value after 2 years?",
    topic: "Time value of money",
    subtopic: null,
    options: ["₱116,000", "₱116,640", "₱108,000", "₱117,128"],
    correct: [1],
    explanation: "$$FV = P(1 + r)^n = 100{,}000 \\times 1.08^2 = 116{,}640$$",
  },
  {
    type: "select_n",
    selectCount: 2,
    stem: "Which **two** are elements of the statement of financial position?",
    topic: "Conceptual framework",
    subtopic: "Elements",
    options: ["Assets", "Income", "Liabilities", "Expenses", "Distributions to owners"],
    correct: [0, 2],
    explanation: "Assets, liabilities and equity make up financial position; income and expenses measure performance.",
  },
  {
    type: "sata",
    selectCount: null,
    stem: "Select all that are **de minimis** benefits for the current taxable year.",
    topic: "Income tax",
    subtopic: "Fringe benefits",
    options: ["Rice subsidy within the ceiling", "Uniform and clothing allowance within the ceiling", "Housing privilege of a rank-and-file employee", "Medical cash allowance to dependants within the ceiling"],
    correct: [0, 1, 3],
    explanation: "Benefits of small value listed by regulation, within their ceilings, are de minimis; housing is not among them.",
  },
];

function quizItem(i: number, o: { revealed: boolean; picks: number[] | null }) {
  const q = QUESTIONS[i % QUESTIONS.length];
  const id = `pq${i}`;
  const options = q.options.map((text, j) => ({ id: `${id}-o${j}`, text, images: [] as string[] }));
  const correctIds = q.correct.map((j) => options[j].id);
  const picks = o.picks ? o.picks.map((j) => options[j].id) : null;
  const item: Record<string, unknown> = {
    index: i,
    id,
    type: q.type,
    selectCount: q.selectCount,
    stem: q.stem,
    stemImages: [],
    options,
    topic: q.topic,
    subtopic: q.subtopic,
    picks,
    revealed: o.revealed,
  };
  if (o.revealed) {
    const picked = new Set(picks ?? []);
    const right = correctIds.filter((c) => picked.has(c)).length;
    const wrong = [...picked].filter((p) => !correctIds.includes(p)).length;
    const possible = q.type === "single" ? 1 : q.type === "select_n" ? (q.selectCount ?? correctIds.length) : correctIds.length;
    const earned = q.type === "single" ? (right === 1 && picked.size === 1 ? 1 : 0) : q.type === "sata" ? Math.max(0, right - wrong) : Math.min(right, possible);
    item.key = { correctIds, explanation: q.explanation, explanationImages: [], earned, possible, fullMarks: earned === possible && possible > 0, handoutId: i % 2 === 0 ? "h-far-2" : null };
  }
  return item;
}

/** Preview quizzes: "preview-mock" a timed mock, "preview-done" a finished drill, else a drill. */
export function quiz(now: Date, id: string) {
  const exam = EXAMS[0];
  const mock = id === "preview-mock";
  const done = id === "preview-done";
  const count = mock ? 20 : done ? 8 : 4;
  const answers = (i: number) => (done ? ([[1], [0], [0, 2], [0, 1, 2]][i % 4] as number[]) : mock && i < 6 ? [i % 4] : null);
  const items = Array.from({ length: count }, (_, i) => quizItem(i, { revealed: done, picks: done && i === 7 ? null : answers(i) }));
  const base = {
    id,
    mode: mock ? "mock" : "practice",
    guided: null,
    source: null,
    fromSession: null,
    reveal: mock ? "end" : "each",
    status: done ? "finished" : "active",
    moved: false,
    exam: { id: exam.id, code: exam.code, name: exam.name, shortName: exam.shortName, labelStyle: exam.labelStyle, version: exam.version },
    subject: { id: "far", name: "Financial Accounting and Reporting" },
    topic: mock ? null : { id: "far-t2", name: "Leases" },
    contentVersion: exam.version,
    startedAt: now.getTime() - 240_000,
    finishedAt: done ? now.getTime() : null,
    timerSeconds: mock ? 3600 : null,
    remainingMs: mock ? 1_800_000 : null,
    currentIndex: 0,
    flagged: mock ? [3] : done ? [2, 5] : [],
    bookmarked: [],
    items,
    result: null as unknown,
  };
  if (done) {
    const keyed = items.map((it) => it.key as { earned: number; possible: number; fullMarks: boolean } | undefined);
    const earned = keyed.reduce((n, k) => n + (k?.earned ?? 0), 0);
    const possible = keyed.reduce((n, k) => n + (k?.possible ?? 1), 0);
    base.result = {
      correct: keyed.filter((k) => k?.fullMarks).length,
      total: count,
      earned,
      possible,
      answered: count - 1,
      durationMs: 734_000,
      passed: possible > 0 && earned / possible >= 0.7,
      passingPercent: 70,
      byTopic: QUESTIONS.map((q, t) => ({ topicId: `t${t}`, topic: q.topic, earned: 1 + (t % 2), possible: 2 + (t % 3), correct: 1, total: 2 })),
    };
  }
  return base;
}

export const FIRST_CONVERSATION = "7b0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a90";

export function tutor(now: Date, empty: boolean) {
  return {
    modes: [
      { key: "general", label: "General", description: "Ask anything about your exam.", icon: "auto_awesome" },
      { key: "explain", label: "Explain", description: "Step-by-step explanations of a concept.", icon: "school" },
    ],
    exam: null,
    examId: null,
    balance: 1250,
    conversations: empty
      ? []
      : [
          { id: FIRST_CONVERSATION, title: "Deferred tax on leases", updatedAt: iso(now, -3_600_000) },
          { id: "0c9e7d1a-2b3c-4d5e-8f70-112233445566", title: "Audit sampling sizes", updatedAt: iso(now, -3 * DAY) },
        ],
  };
}

export function conversation(now: Date, id: string) {
  return {
    conversation: { id, title: "Deferred tax on leases", modeKey: "general", contextTokens: 1200, maxContextTokens: 200000, updatedAt: Date.parse(iso(now, -3_600_000)) },
    thread: {
      items: [
        { id: "u1", kind: "user", text: "Why does a lease create a deferred tax asset?" },
        {
          id: "a1",
          kind: "ai",
          text: "Because the **carrying amount** and the **tax base** differ:\n\n$$\\text{DTA} = (\\text{lease liability} - \\text{ROU asset}) \\times t$$",
        },
      ],
      pending: null,
      failed: false,
    },
    picker: null,
    balance: 1250,
  };
}

export function announcements(now: Date) {
  return {
    announcements: [
      { id: "ann-1", severity: "info", title: "New mock exams", body: "Two full mock exams for the May board are ready.", publishedAt: iso(now, -DAY) },
      { id: "ann-2", severity: "info", title: "Scheduled maintenance", body: "Cloud sync pauses Sunday, 1–2 AM.", publishedAt: iso(now, -2 * DAY) },
    ],
  };
}
