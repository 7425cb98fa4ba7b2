// What the tutor stage shows inside a conversation: the thread's items with the cards through
// which the tutor asks something and the cards of what it saved.

import { useCallback, useMemo, useState, type ReactNode, type RefObject } from "react";
import { Icon } from "../../components/Icon";
import { Link } from "../../components/nav";
import { useListWindow } from "../../components/list-window";
import { useTextLimit } from "../../components/TextLimit";
import { WindowedList } from "../../components/WindowedList";
import { ChatLengthRing } from "./Popovers";
import { CopyButton, Reply } from "./Reply";
import type { Budget, Picker, ThreadItem } from "./types";
import s from "./tutor.module.css";

export interface ThreadActions {
  busy: boolean;
  skipped: ReadonlySet<string>;
  pendingId: string | null;
  picker: Picker | null;
  budget: Budget;
  noQuestions: boolean;
  onAnswer(toolCallId: string, selected: string[], freeText: string): void;
  onTopic(toolCallId: string, topicId: string): void;
  onQuiz(toolCallId: string): void;
  onSkip(toolCallId: string): void;
}

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" ? (v as Record<string, unknown>) : {});
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

const STATUS_LABELS: Record<string, string> = {
  mastered: "Mastered",
  needs_review: "Needs review",
  covered: "Covered",
  in_progress: "In progress",
};
export const statusLabel = (status: string | null | undefined) => (status && Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : "Not started");

/** The answer line of an answered "ask_user" card. */
export function askAnswerText(prompt: Record<string, unknown>, answer: Record<string, unknown>): string {
  const labels = new Map(list(prompt.options).map((o) => [text(obj(o).id), text(obj(o).label)]));
  const parts = list(answer.selected).map((id) => labels.get(text(id)) || text(id));
  const free = text(answer.freeText).trim();
  if (free) parts.push(`“${free}”`);
  return parts.length ? parts.join(", ") : "—";
}

function AskUserCard({ item, actions, live }: { item: ThreadItem; actions: ThreadActions; live: boolean }) {
  const prompt = obj(item.prompt);
  const answer = item.answer ? obj(item.answer) : null;
  const mode = text(prompt.mode) || "single";
  const [picked, setPicked] = useState<string[]>([]);
  const [free, setFree] = useState("");
  const freeLimit = useTextLimit(4000, free);
  const id = text(item.toolCallId);
  if (answer || !live) {
    return (
      <p className={s.answered}>
        {text(prompt.question)} <strong>{answer ? askAnswerText(prompt, answer) : "—"}</strong>
      </p>
    );
  }
  const toggle = (optionId: string) =>
    setPicked((cur) => (mode === "multi" ? (cur.includes(optionId) ? cur.filter((x) => x !== optionId) : [...cur, optionId]) : cur[0] === optionId ? [] : [optionId]));
  const canSend = !actions.busy && (picked.length > 0 || free.trim() !== "");
  return (
    <div className={s.card}>
      {text(prompt.header) && <div className="kicker">{text(prompt.header)}</div>}
      <p className={s.cardTitle}>{text(prompt.question)}</p>
      {mode !== "text" && (
        <div role={mode === "multi" ? "group" : "radiogroup"} className={s.choices}>
          {list(prompt.options).map((o) => {
            const opt = obj(o);
            const oid = text(opt.id);
            return (
              <label key={oid} className={s.choice}>
                <input type={mode === "multi" ? "checkbox" : "radio"} checked={picked.includes(oid)} onChange={() => toggle(oid)} onClick={() => mode !== "multi" && picked[0] === oid && toggle(oid)} />
                <span>
                  {text(opt.label)}
                  {text(opt.description) && <small>{text(opt.description)}</small>}
                </span>
              </label>
            );
          })}
        </div>
      )}
      <label className={s.field}>
        <span>{mode === "text" ? "Your answer" : "Other (optional)"}</span>
        <textarea {...freeLimit.field} placeholder={text(prompt.placeholder)} value={free} onChange={(e) => setFree(e.target.value)} />
      </label>
      {freeLimit.note}
      <div className={s.cardActions}>
        <button type="button" className={s.ghost} onClick={() => actions.onSkip(id)}>Skip</button>
        <ChatLengthRing budget={actions.budget} />
        <button type="button" className={s.primary} disabled={!canSend} onClick={() => actions.onAnswer(id, picked, free.trim())}>Send</button>
      </div>
    </div>
  );
}

function TopicCard({ item, actions, live }: { item: ThreadItem; actions: ThreadActions; live: boolean }) {
  const answer = item.answer ? obj(item.answer) : null;
  const picker = actions.picker;
  const id = text(item.toolCallId);
  const subjects = picker?.subjects ?? [];
  const recSubject = subjects.find((sj) => sj.topics.some((t) => t.id === picker?.recommendedTopicId));
  const recTopic = recSubject?.topics.find((t) => t.id === picker?.recommendedTopicId);
  const [browsing, setBrowsing] = useState(item.selection === "browse" || !recTopic);
  const [openSubject, setOpenSubject] = useState<string | null>(picker?.recommendedSubjectId ?? subjects[0]?.id ?? null);
  if (answer || !live) return <p className={s.answered}>Topic chosen — {answer ? text(answer.topicName) : "—"}</p>;
  const skip = <button type="button" className={s.ghost} disabled={actions.busy} onClick={() => actions.onSkip(id)}>Skip</button>;
  if (!picker) {
    return (
      <div className={s.card}>
        <p className={s.cardTitle}>Choose a topic</p>
        <p>Pick an exam in Study first, then come back to the Guided Path.</p>
        <div className={s.cardActions}>{skip}</div>
      </div>
    );
  }
  return (
    <div className={s.card}>
      <p className={s.cardTitle}>Choose a topic</p>
      {!browsing && recTopic && recSubject ? (
        <div>
          <div className="kicker">Up next · {recSubject.name}</div>
          <p><strong>{recTopic.name}</strong> {recTopic.scope && <small>{recTopic.scope}</small>}</p>
          <div className={s.cardActions}>
            <button type="button" className={s.primary} disabled={actions.busy} onClick={() => actions.onTopic(id, recTopic.id)}>Start this topic</button>
            <button type="button" className={s.ghost} disabled={actions.busy} onClick={() => setBrowsing(true)}>Browse all topics</button>
          </div>
        </div>
      ) : (
        <div className={s.subjects}>
          {subjects.map((sj) => {
            const covered = sj.topics.filter((t) => ["covered", "mastered", "needs_review"].includes(t.status ?? "")).length;
            const open = openSubject === sj.id;
            return (
              <div key={sj.id}>
                <button type="button" className={s.subjectRow} aria-expanded={open} disabled={actions.busy} onClick={() => setOpenSubject(open ? null : sj.id)}>
                  {sj.name} <small>{covered}/{sj.topics.length}</small>
                </button>
                {open &&
                  sj.topics.map((t) => (
                    <button key={t.id} type="button" className={s.topicRow} disabled={actions.busy} onClick={() => actions.onTopic(id, t.id)}>
                      <span className={`${s.dot} ${s[`st_${t.status ?? "none"}`] ?? ""}`} aria-hidden="true" />
                      {t.name} <small>{statusLabel(t.status)}</small>
                      {t.id === picker.recommendedTopicId && <small className={s.rec}>Recommended</small>}
                    </button>
                  ))}
              </div>
            );
          })}
        </div>
      )}
      <div className={s.cardActions}>{skip}</div>
    </div>
  );
}

function QuizCard({ item, actions, live }: { item: ThreadItem; actions: ThreadActions; live: boolean }) {
  const answer = item.answer ? obj(item.answer) : null;
  const pre = item.phase === "pre";
  const id = text(item.toolCallId);
  if (answer || !live) {
    return (
      <p className={s.answered}>
        {pre ? "Pre-quiz" : "Post-quiz"} · {answer ? `${String(answer.score ?? 0)} / ${String(answer.total ?? 0)}` : "—"}
      </p>
    );
  }
  const topic = text(item.topicName);
  return (
    <div className={s.card}>
      <p className={s.cardTitle}>{pre ? "Pre-lesson quiz" : "Mastery quiz"}</p>
      <p><strong>{topic || "No topic selected yet"}</strong></p>
      <p className={s.muted}>
        {!topic
          ? "Pick a topic with the tutor first, then come back to the quiz."
          : pre
            ? "A short check before the lesson — answers stay hidden."
            : "A short check to confirm what stuck — answers are revealed."}
      </p>
      {actions.noQuestions && (
        <p className={s.notice}>No questions are available for this topic yet — skip to keep going and the tutor will continue the lesson.</p>
      )}
      <div className={s.cardActions}>
        <button type="button" className={s.ghost} disabled={actions.busy} onClick={() => actions.onSkip(id)}>Skip</button>
        {topic && <button type="button" className={s.primary} disabled={actions.busy} onClick={() => actions.onQuiz(id)}>Start quiz</button>}
      </div>
    </div>
  );
}

function SavedCard({ item }: { item: ThreadItem }) {
  if (item.kind === "record_progress") {
    const status = text(item.status);
    return (
      <p className={s.answered}>
        Progress saved — {Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : status}{" "}
        <small>{item.verified === true ? `${Math.round(Number(item.masteryScore) || 0)}/100` : "unverified"}</small>
      </p>
    );
  }
  if (item.kind === "save_test") {
    const n = Number(item.questionCount) || 0;
    const mock = item.testType === "mock_exam";
    const qid = encodeURIComponent(text(item.aiQuizId));
    return (
      <div className={s.card}>
        <div className="kicker">Test saved to your Library</div>
        <p className={s.cardTitle}>{text(item.title)}</p>
        <p className={s.muted}>{n} {n === 1 ? "question" : "questions"} · {mock ? "Mock exam" : "Quiz"}</p>
        <div className={s.cardActions}>
          <Link href={`/test/${qid}`} className={s.primary}>{mock ? "Set up the exam" : "Take it now"}</Link>
          <Link href={`/library?shelf=tests&sel=${qid}`} className={s.ghost}>Open in Library</Link>
        </div>
      </div>
    );
  }
  const n = Number(item.cardCount) || 0;
  return (
    <div className={s.card}>
      <div className="kicker">{item.appended === true ? "Cards added to your deck" : "Deck saved to your Library"}</div>
      <p className={s.cardTitle}>{text(item.title)}</p>
      <p className={s.muted}>{n} {n === 1 ? "card" : "cards"}</p>
      <div className={s.cardActions}>
        <Link href={`/library?shelf=decks&sel=${encodeURIComponent(text(item.deckId))}`} className={s.ghost}>Open deck</Link>
      </div>
    </div>
  );
}

function UserItem({ item }: { item: ThreadItem }) {
  const body = text(item.text);
  return (
    <div className={s.user} data-kind="user">
      {list(item.attachments).length > 0 && (
        <div className={s.chips}>
          {list(item.attachments).map((a, i) => {
            const att = obj(a);
            const pdf = att.kind === "pdf";
            return (
              <span key={i} className={s.chip}>
                <Icon name={pdf ? "handout" : "image"} size={14} /> {text(att.filename) || (pdf ? "PDF" : "Image")}
              </span>
            );
          })}
        </div>
      )}
      {body && <div className={s.bubble}>{body}</div>}
      {body && <CopyButton text={body} label="Copy message" />}
    </div>
  );
}

/** A thread item the stage shows: a skipped question with no reply of its own shows nothing. */
function shows(item: ThreadItem, actions: ThreadActions): boolean {
  return !(item.kind === "ask_user" && !item.answer && actions.skipped.has(text(item.toolCallId)) && !text(item.text));
}

/** A card that is still waiting for the learner (it holds what they chose so far). */
export function waiting(item: ThreadItem, actions: ThreadActions): boolean {
  const id = text(item.toolCallId);
  return id !== "" && id === actions.pendingId && !actions.skipped.has(id) && !item.answer;
}

function Turn({ item, actions }: { item: ThreadItem; actions: ThreadActions }) {
  if (item.kind === "user") return <UserItem item={item} />;
  const reply = text(item.text);
  const id = text(item.toolCallId);
  const live = id !== "" && id === actions.pendingId && !actions.skipped.has(id);
  if (item.kind === "ask_user" && !item.answer && actions.skipped.has(id)) return <Reply text={reply} />;
  let card: ReactNode = null;
  if (item.kind === "ask_user") card = <AskUserCard item={item} actions={actions} live={live} />;
  else if (item.kind === "choose_topic") card = <TopicCard item={item} actions={actions} live={live} />;
  else if (item.kind === "run_quiz") card = <QuizCard item={item} actions={actions} live={live} />;
  else if (item.kind !== "ai") card = <SavedCard item={item} />;
  return (
    <div className={s.item} data-kind={item.kind}>
      {reply && <Reply text={reply} />}
      {card}
    </div>
  );
}

// ---------------------------------------------------------------- the thread's window

/** A reply's measure: 15 px text at 1.6, about 7.3 px a character; a table row, a display formula
 *  and a heading each take about two lines, a line of fractions or sums half as much again. */
const LINE = 24;
const CHAR = 7.3;

/** Formulas that stand taller than a line of text. */
const TALL = /\\(frac|dfrac|sum|int|prod|sqrt|binom|begin)/;

/** The height a reply's text is expected to take at `width` pixels. */
export function replyHeight(body: string, width: number): number {
  const perLine = Math.max(20, Math.floor(width / CHAR));
  let h = 0;
  let inDisplay = false;
  for (const line of body.split("\n")) {
    const t = line.trim();
    if (t.startsWith("$$")) {
      inDisplay = t === "$$" ? !inDisplay : false;
      h += 2 * LINE;
    } else if (inDisplay) h += LINE;
    else if (t === "") h += 0.55 * LINE;
    else if (t.startsWith("|")) h += /^\|[\s:|-]+\|?$/.test(t) ? 0 : 1.6 * LINE;
    else if (t.startsWith("#")) h += 2 * LINE;
    else h += Math.ceil(t.length / perLine) * LINE * (TALL.test(t) ? 1.6 : 1);
  }
  return h;
}

/** The height a thread item is expected to take in a thread `width` pixels wide (with the space
 *  after it). */
export function turnHeight(item: ThreadItem, width: number): number {
  const body = text(item.text);
  if (item.kind === "user") return 14 + 22 + (body ? replyHeight(body, width * 0.8 - 28) + 20 + 24 : 0) + (list(item.attachments).length ? 30 : 0);
  const line = item.kind === "record_progress" || ((item.kind === "ask_user" || item.kind === "choose_topic" || item.kind === "run_quiz") && item.answer);
  const card = item.kind === "ai" ? 0 : line ? 24 : item.kind === "ask_user" || item.kind === "choose_topic" || item.kind === "run_quiz" ? 180 : 150;
  return 14 + (body ? replyHeight(body, width) + 26 : 0) + card;
}

/** The names of a thread item's controls, in order (for the Tab order through its gap). */
export function turnControls(item: ThreadItem): string[] {
  const body = text(item.text);
  if (item.kind === "user") return body ? ["Copy message"] : [];
  const out = body ? ["Copy reply"] : [];
  if (item.kind === "save_test") out.push(item.testType === "mock_exam" ? "Set up the exam" : "Take it now", "Open in Library");
  else if (!["ai", "ask_user", "choose_topic", "run_quiz", "record_progress"].includes(item.kind)) out.push("Open deck");
  return out;
}

/** At most this many turns are rendered at once. */
const MOST_TURNS = 40;

/**
 * The thread's items, of which only those near the view are rendered (the others stand in gaps of
 * their height): a long conversation costs what its window shows. It opens at its end; a card
 * still waiting for the learner is always rendered (it holds what they chose).
 */
export function ThreadItems({ items, actions, scroller, atEnd }: { items: ThreadItem[]; actions: ThreadActions; scroller: RefObject<HTMLElement | null>; atEnd: () => boolean }) {
  const shown = useMemo(() => items.filter((item) => shows(item, actions)), [items, actions]);
  const keys = useMemo(() => shown.map((item) => item.id), [shown]);
  const pinned = useMemo(() => shown.flatMap((item, i) => (waiting(item, actions) ? [i] : [])), [shown, actions]);
  const controls = useMemo(() => shown.map(turnControls), [shown]);
  const estimate = useCallback((i: number, width: number) => turnHeight(shown[i], width), [shown]);
  const win = useListWindow({ keys, estimate, scroller, start: "end", most: MOST_TURNS, pinned, atEnd });
  return (
    <WindowedList
      win={win}
      count={shown.length}
      className={s.turns}
      attributes={{ "aria-live": "off", "data-testid": "turns" }}
      itemKey={(i) => shown[i].id}
      itemClass={() => s.turn}
      item={(i) => <Turn item={shown[i]} actions={actions} />}
      controls={(i) => controls[i]}
    />
  );
}
