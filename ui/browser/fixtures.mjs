// Replies of the native routes, shaped exactly as the route layer answers them, for the browser
// tests: the study overview, quiz views and a small stateful quiz server.

export const EXAM = { id: "exam-CPA", name: "Certified Public Accountant Licensure Examination", shortName: "CPALE", major: 3, minor: 2, pvpEnabled: false };

function subject(id, name, topicNames, over = {}) {
  const topics = topicNames.map((t, i) => ({
    id: `${id}-t${i}`,
    name: t,
    questions: 40,
    subtopics: [{ id: `${id}-t${i}-s0`, name: `${t}: basics`, questions: 20, hasHandout: i === 0, handoutId: i === 0 ? `h-${id}-${i}` : null }],
  }));
  const topicStats = Object.fromEntries(topics.map((t, i) => [t.id, { answered: i === 0 ? 12 : 0, mastery: i === 0 ? 0.25 : 0, wrong: i === 0 ? 3 : 0 }]));
  return { id, name, questions: topics.length * 40, topics, quickReferenceId: null, mastery: 0.12, answered: 12, topicStats, ...over };
}

export function studyReply(over = {}) {
  const overview = {
    exams: [{ id: EXAM.id, shortName: EXAM.shortName }],
    exam: EXAM,
    subjects: [subject("s1", "Taxation", ["Income tax", "Value-added tax"]), subject("s2", "Auditing", ["Audit planning", "Sampling", "Internal control"])],
    counts: { bookmarks: 4, mistakes: 7, sessions: 1 },
    active: [],
    remote: [],
    passingPercent: 70,
    ...over.overview,
  };
  return { overview, settings: { currentStreak: 3, ...over.settings } };
}

// ---------------------------------------------------------------- quizzes

const TYPES = ["single", "select_n", "sata", "single"];

/** One question item; its key: option 0 (single), 0 and 1 (select_n), 0 and 3 (sata). */
export function quizItem(index, over = {}) {
  const type = over.type ?? TYPES[index % TYPES.length];
  const id = `q${index}`;
  const options = [0, 1, 2, 3].map((j) => ({ id: `${id}-o${j}`, text: `Choice ${j} of question ${index + 1}`, images: [] }));
  return {
    index,
    id,
    type,
    selectCount: type === "select_n" ? 2 : null,
    stem: `Question ${index + 1}: which is right?`,
    stemImages: [],
    options,
    topic: index % 2 ? "Value-added tax" : "Income tax",
    subtopic: null,
    picks: null,
    revealed: false,
    ...over,
  };
}

export function keyOf(item) {
  const o = item.options.map((x) => x.id);
  return item.type === "single" ? [o[0]] : item.type === "select_n" ? [o[0], o[1]] : [o[0], o[3]];
}

export function score(item, picks) {
  const keys = keyOf(item);
  const right = picks.filter((p) => keys.includes(p)).length;
  const wrong = picks.length - right;
  if (item.type === "single") return { earned: picks.length === 1 && right === 1 ? 1 : 0, possible: 1 };
  if (item.type === "sata") return { earned: Math.max(0, right - wrong), possible: keys.length };
  return { earned: Math.min(right, item.selectCount ?? keys.length), possible: item.selectCount ?? keys.length };
}

export function reveal(item, picks) {
  const { earned, possible } = score(item, picks);
  return {
    ...item,
    picks,
    revealed: true,
    key: { correctIds: keyOf(item), explanation: `Because of rule ${item.index + 1}.`, explanationImages: [], earned, possible, fullMarks: earned === possible, handoutId: null },
  };
}

export function quizView(over = {}) {
  const count = over.count ?? 4;
  const items = over.items ?? Array.from({ length: count }, (_, i) => quizItem(i));
  const view = {
    id: "5b7c1f2e-9a0d-4c8e-b1f3-2d4e6a8c0b1d",
    mode: "practice",
    guided: null,
    source: null,
    fromSession: null,
    reveal: "each",
    status: "active",
    moved: false,
    exam: { id: EXAM.id, code: "CPA", name: EXAM.name, shortName: EXAM.shortName, labelStyle: "letter", version: 3 },
    subject: { id: "s1", name: "Taxation" },
    topic: { id: "s1-t0", name: "Income tax" },
    contentVersion: 3,
    startedAt: 1_765_000_000_000,
    finishedAt: null,
    timerSeconds: null,
    remainingMs: null,
    currentIndex: 0,
    flagged: [],
    bookmarked: [],
    items,
    result: null,
    ...over,
  };
  delete view.count;
  return view;
}

/** The finished view the finish route answers for a view and its picks. */
export function finishedView(view) {
  const items = view.items.map((it) => (it.revealed ? it : it.picks && it.picks.length ? reveal(it, it.picks) : reveal(it, [])));
  const scored = items.map((it) => it.key);
  const earned = scored.reduce((n, k) => n + k.earned, 0);
  const possible = scored.reduce((n, k) => n + k.possible, 0);
  const byTopic = [];
  for (const it of items) {
    let t = byTopic.find((x) => x.topic === it.topic);
    if (!t) byTopic.push((t = { topicId: it.topic, topic: it.topic, earned: 0, possible: 0, correct: 0, total: 0 }));
    t.earned += it.key.earned;
    t.possible += it.key.possible;
    t.correct += it.key.fullMarks ? 1 : 0;
    t.total += 1;
  }
  return {
    ...view,
    status: "finished",
    finishedAt: view.startedAt + 600_000,
    remainingMs: null,
    items: items.map((it) => (it.picks && it.picks.length ? it : { ...it, picks: null })),
    result: {
      correct: scored.filter((k) => k.fullMarks).length,
      total: items.length,
      earned,
      possible,
      answered: items.filter((it) => it.picks && it.picks.length).length,
      durationMs: 600_000,
      passed: possible > 0 && (100 * earned) / possible >= 70,
      passingPercent: 70,
      byTopic,
    },
  };
}

/**
 * A quiz as the route layer keeps it: reads answer the current view, answers save picks, flags
 * and the current item (a submit reveals the item), finish scores it. `calls` records bodies.
 */
export function quizServer(shell, initial, { finishDelay } = {}) {
  let view = structuredClone(initial);
  const calls = { answer: [], finish: [], bookmark: [] };
  shell.routes["local/quiz"] = (body) => (body.id === view.id ? { status: 200, body: structuredClone(view) } : { status: 404, body: { error: "not_found" } });
  shell.routes["/api/vexa/quiz/answer"] = (body) => {
    calls.answer.push(body);
    const at = body.index;
    let item = view.items[at];
    if (!item) return { status: 400, body: { error: "invalid_field", reason: "index" } };
    if (Array.isArray(body.picks)) item = { ...item, picks: body.picks };
    if (body.submit) item = reveal(item, body.picks);
    if (typeof body.flagged === "boolean") view.flagged = body.flagged ? [...new Set([...view.flagged, at])] : view.flagged.filter((f) => f !== at);
    if (typeof body.current === "number") view.currentIndex = body.current;
    view.items[at] = item;
    return { status: 200, body: { item: body.picks || body.submit ? item : null } };
  };
  shell.routes["/api/vexa/quiz/finish"] = async (body) => {
    calls.finish.push(body);
    if (finishDelay) await finishDelay;
    view = finishedView(view);
    return { status: 200, body: structuredClone(view) };
  };
  shell.routes["/api/vexa/bookmark"] = (body) => {
    calls.bookmark.push(body);
    view.bookmarked = body.on ? [...view.bookmarked, body.questionId] : view.bookmarked.filter((q) => q !== body.questionId);
    return { status: 200, body: { ok: true } };
  };
  return { calls, view: () => view };
}
