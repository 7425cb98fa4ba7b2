// What the tutor stage shows inside a conversation: the thread's items with the cards through
// which the tutor asks something and the cards of what it saved.

import { useState, type ReactNode } from "react";
import { Icon } from "../../components/Icon";
import { Link } from "../../components/nav";
import { useTextLimit } from "../../components/TextLimit";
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

export function ThreadItems({ items, actions }: { items: ThreadItem[]; actions: ThreadActions }) {
  return (
    <>
      {items.map((item) => {
        if (item.kind === "user") return <UserItem key={item.id} item={item} />;
        const reply = text(item.text);
        const id = text(item.toolCallId);
        const live = id !== "" && id === actions.pendingId && !actions.skipped.has(id);
        if (item.kind === "ask_user" && !item.answer && actions.skipped.has(id)) return reply ? <Reply key={item.id} text={reply} /> : null;
        let card: ReactNode = null;
        if (item.kind === "ask_user") card = <AskUserCard item={item} actions={actions} live={live} />;
        else if (item.kind === "choose_topic") card = <TopicCard item={item} actions={actions} live={live} />;
        else if (item.kind === "run_quiz") card = <QuizCard item={item} actions={actions} live={live} />;
        else if (item.kind !== "ai") card = <SavedCard item={item} />;
        return (
          <div key={item.id} className={s.item} data-kind={item.kind}>
            {reply && <Reply text={reply} />}
            {card}
          </div>
        );
      })}
    </>
  );
}
