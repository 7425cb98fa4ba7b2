// What the tutor stage shows inside a conversation: the thread's items with the cards through
// which the tutor asks something, the cards of what it saved, and the composer with its
// attachments, mode menu, chat-length ring and credits pill.

import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Icon, type IconName } from "../../components/Icon";
import { Link } from "../../components/nav";
import { RichText } from "../../components/richtext";
import { useToast } from "../../components/toast";
import {
  MAX_ATTACHMENT_BYTES,
  attachmentType,
  diagramImage,
  toolLabel,
  tutorErrorText,
  uploadTutorAttachment,
} from "./client";
import { budgetFraction, type Budget, type Picker, type ThreadItem, type TutorMode } from "./types";
import s from "./tutor.module.css";

// ---------------------------------------------------------------- small pieces

/** Closes on Escape or a pointer press outside `ref`. */
export function useDismiss(open: boolean, ref: React.RefObject<HTMLElement | null>, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: globalThis.KeyboardEvent) => e.key === "Escape" && close();
    const onDown = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onDown);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onDown);
    };
  }, [open, ref, close]);
}

export function CopyButton({ text, label }: { text: string; label: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1600);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <button
      type="button"
      className={s.copy}
      aria-label={label}
      onClick={() => void navigator.clipboard?.writeText(text).then(() => setCopied(true), () => {})}
    >
      {copied ? "Copied" : <Icon name="share" size={14} />}
    </button>
  );
}

export function TutorDiagram({ code }: { code: string }) {
  const [src, setSrc] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void diagramImage(code).then((v) => live && setSrc(v));
    return () => {
      live = false;
    };
  }, [code]);
  if (src === undefined) return <p className={s.muted}>Drawing the diagram…</p>;
  if (src === null) return <pre>{code}</pre>;
  return <img className={s.diagram} src={src} alt="Diagram" />;
}

const withDiagrams = (code: string) => <TutorDiagram code={code} />;

export function Reply({ text, live = false }: { text: string; live?: boolean }) {
  return (
    <div className={s.reply}>
      <RichText text={text} diagram={live ? undefined : withDiagrams} />
      {!live && <CopyButton text={text} label="Copy reply" />}
    </div>
  );
}

export function ThinkingLine({ progress, tool }: { progress: string; tool: string }) {
  const line = progress || (tool ? toolLabel(tool) : "");
  return (
    <div className={s.thinking} role="status">
      {line ? `${line}…` : <span className="sr-only">Velune is thinking</span>}
      <span className={s.dots} aria-hidden="true" />
    </div>
  );
}

// ---------------------------------------------------------------- ring and pill

export function ChatLengthRing({ budget }: { budget: Budget }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const f = budgetFraction(budget);
  const p = budget.full ? 100 : Math.round(f * 100);
  const tone = budget.full || f >= 0.9 ? s.red : f >= 0.75 ? s.gold : s.grey;
  const r = 8;
  const c = 2 * Math.PI * r;
  let note: string;
  if (budget.full) {
    note = budget.helpChat
      ? "Velune can’t take more in this chat. Open the Tutor to keep going in a new chat."
      : "Velune can’t take more in this chat. Start a new chat to keep going. Your saved tests, decks and progress stay where they are.";
  } else if (f >= 0.75) {
    note = budget.helpChat
      ? "This chat is close to full. For a longer discussion, continue in a new chat in the Tutor."
      : "This chat is close to full. Start a new chat for your next topic to keep answers quick and focused.";
  } else {
    note = "Velune rereads the whole chat before every reply. When it fills up, you’ll start a new chat to keep going.";
  }
  return (
    <div className={s.popHost} ref={box}>
      <button
        type="button"
        className={`${s.ring} ${tone}`}
        aria-label={budget.full ? "Chat is full. Show details" : `Chat length, ${p} percent used. Show details`}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <svg width="20" height="20" viewBox="0 0 20 20" aria-hidden="true">
          <circle cx="10" cy="10" r={r} className={s.ringTrack} />
          <circle cx="10" cy="10" r={r} className={s.ringFill} strokeDasharray={`${c * f} ${c}`} transform="rotate(-90 10 10)" />
        </svg>
      </button>
      {open && (
        <div className={s.popover} role="dialog" aria-label="Chat length">
          <strong>{budget.full ? "This chat is full" : `${p}% used`}</strong>
          <p>{note}</p>
          <p className={s.popTitle}>Get the most from a chat</p>
          <ul>
            <li>Keep one topic per chat. Start a new chat when you move to another subject.</li>
            <li>Photos and PDFs fill a chat fastest. Attach only the pages you need.</li>
            <li>Each reply costs more credits as the chat grows, since Velune rereads all of it.</li>
            <li>Before starting fresh, ask Velune for a short recap and paste it into the new chat.</li>
          </ul>
          <Link href="/tutor" className={f >= 0.75 ? s.strongLink : undefined}>
            {budget.helpChat ? "Open the Tutor" : "Start a new chat"}
          </Link>
        </div>
      )}
    </div>
  );
}

const credits = new Intl.NumberFormat("en-PH");

export function CreditsPill({ balance }: { balance: number }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const low = balance <= 10;
  return (
    <div className={s.popHost} ref={box}>
      <button
        type="button"
        className={low ? `${s.pill} ${s.low}` : s.pill}
        aria-label={`${balance} AI credits. Show details`}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="bolt" size={14} /> {credits.format(balance)}
      </button>
      {open && (
        <div className={`${s.popover} ${s.right}`} role="dialog" aria-label="AI credits">
          <strong>
            {credits.format(balance)} {balance === 1 ? "credit left" : "credits left"}
          </strong>
          <p>
            {balance <= 0
              ? "You’re out of credits. Top up in the app to keep chatting."
              : low
                ? "You’re running low."
                : "Shared with your phone, so spend them anywhere."}
          </p>
          <ul>
            <li>Each message to Velune spends credits based on the answer’s length.</li>
            <li>Credits never expire, so use them at your pace.</li>
            <li>Top up in the VEXA app on your phone, in the Tutor’s credits.</li>
          </ul>
        </div>
      )}
    </div>
  );
}

const MODE_ICONS: Record<string, IconName> = {
  auto_awesome: "star",
  route: "route",
  track_changes: "flag",
  school: "study",
  quiz: "test",
  cards: "cards",
};

export function modeIcon(icon: string | null | undefined): IconName {
  return icon && Object.hasOwn(MODE_ICONS, icon) ? MODE_ICONS[icon] : "tutor";
}

export function ModeMenu({ modes, mode, onMode }: { modes: TutorMode[]; mode: string; onMode: (key: string) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const current = modes.find((m) => m.key === mode);
  return (
    <div className={s.popHost} ref={box}>
      <button type="button" className={s.ghost} aria-label={`Mode: ${current?.label ?? "General"}. Change mode`} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name={modeIcon(current?.icon)} size={16} /> {current?.label ?? "General"}
      </button>
      {open && (
        <div className={`${s.popover} ${s.up}`} role="menu" aria-label="Choose a mode">
          {modes.map((m) => (
            <button
              key={m.key}
              type="button"
              role="menuitemradio"
              aria-checked={m.key === mode}
              className={s.menuItem}
              onClick={() => {
                onMode(m.key);
                setOpen(false);
              }}
            >
              <Icon name={modeIcon(m.icon)} size={16} />
              <span>
                <strong>{m.label}</strong>
                {m.description && <small>{m.description}</small>}
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

// ---------------------------------------------------------------- thread items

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
        <textarea maxLength={4000} placeholder={text(prompt.placeholder)} value={free} onChange={(e) => setFree(e.target.value)} />
      </label>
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
            <button type="button" className={s.ghost} onClick={() => setBrowsing(true)}>Browse all topics</button>
          </div>
        </div>
      ) : (
        <div className={s.subjects}>
          {subjects.map((sj) => {
            const covered = sj.topics.filter((t) => ["covered", "mastered", "needs_review"].includes(t.status ?? "")).length;
            const open = openSubject === sj.id;
            return (
              <div key={sj.id}>
                <button type="button" className={s.subjectRow} aria-expanded={open} onClick={() => setOpenSubject(open ? null : sj.id)}>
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

// ---------------------------------------------------------------- composer

export interface AttachedFile {
  key: string;
  kind: "image" | "pdf";
  name: string;
  state: "reading" | "ready" | "failed";
  id?: string;
}

export const MAX_IMAGES = 3;
export const COMPOSER_MAX = 32_000;

export interface ComposerProps {
  disabled: boolean;
  streaming: boolean;
  files: AttachedFile[];
  placeholder: string;
  /** The text being written; kept by the stage so a failed turn can give it back. */
  value: string;
  onValue(text: string): void;
  onSend(text: string): boolean;
  onStop(): void;
  onFiles(update: (files: AttachedFile[]) => AttachedFile[]): void;
  onBalance(balance: number): void;
  modes?: TutorMode[];
  mode?: string;
  onMode?(key: string): void;
  budget: Budget;
}

let fileKeys = 0;

export function Composer(props: ComposerProps) {
  const { disabled, streaming, files, placeholder, value, onValue: setValue, onSend, onStop, onFiles, onBalance, modes, mode, onMode, budget } = props;
  const [menu, setMenu] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const imageInput = useRef<HTMLInputElement>(null);
  const pdfInput = useRef<HTMLInputElement>(null);
  const menuBox = useRef<HTMLDivElement>(null);
  const toast = useToast();
  const menuId = useId();
  useDismiss(menu, menuBox, () => setMenu(false));

  const images = files.filter((f) => f.kind === "image").length;
  const hasPdf = files.some((f) => f.kind === "pdf");
  const reading = files.some((f) => f.state === "reading");
  const ready = files.some((f) => f.state === "ready");
  const canSend = !disabled && !streaming && !reading && (value.trim() !== "" || ready);

  // Grows with its content up to 160 px.
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(160, el.scrollHeight)}px`;
  }, [value]);

  // A turn that ends gives the focus back unless another control took it.
  useEffect(() => {
    if (!streaming && area.current && (document.activeElement === document.body || document.activeElement === null)) area.current.focus();
  }, [streaming]);

  const send = () => {
    if (!canSend) return;
    if (onSend(value.trim())) setValue("");
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    send();
  };

  const take = (kind: "image" | "pdf", chosen: FileList | null) => {
    const list = Array.from(chosen ?? []).slice(0, kind === "image" ? MAX_IMAGES - images : 1);
    for (const file of list) {
      const type = attachmentType(kind, file.name, file.type);
      if (!type) {
        toast("Use a PDF, or a JPG, PNG, WebP or HEIC image.", "bad");
        continue;
      }
      if (file.size > MAX_ATTACHMENT_BYTES) {
        toast("That file is too large (10 MB at most).", "bad");
        continue;
      }
      const key = `f${++fileKeys}`;
      onFiles((cur) => [...cur, { key, kind, name: file.name, state: "reading" }]);
      void uploadTutorAttachment(kind, file.name, type, file).then((r) => {
        if (r.ok) {
          onFiles((cur) => cur.map((f) => (f.key === key ? { ...f, state: "ready", id: r.id } : f)));
          if (typeof r.balance === "number") onBalance(r.balance);
        } else {
          onFiles((cur) => cur.filter((f) => f.key !== key));
          toast(tutorErrorText(r.error), "bad");
        }
      });
    }
  };

  return (
    <div className={s.composer}>
      {files.length > 0 && (
        <div className={s.chips}>
          {files.map((f) => (
            <span key={f.key} className={s.chip} data-state={f.state}>
              <Icon name={f.kind === "pdf" ? "handout" : "image"} size={14} /> {f.name}
              {f.state === "reading" && <span className="spinner" aria-label="Uploading" />}
              {f.state === "failed" && " Failed"}
              <button type="button" className={s.chipX} aria-label={`Remove ${f.name}`} onClick={() => onFiles((cur) => cur.filter((x) => x.key !== f.key))}>
                <Icon name="close" size={12} />
              </button>
            </span>
          ))}
        </div>
      )}
      <textarea
        ref={area}
        className={s.input}
        aria-label="Message Velune"
        maxLength={COMPOSER_MAX}
        rows={1}
        placeholder={placeholder}
        value={value}
        disabled={disabled && !streaming}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={onKey}
      />
      <div className={s.composerBar}>
        <div className={s.popHost} ref={menuBox}>
          <button type="button" className={s.iconButton} aria-label="Attach file" aria-haspopup="menu" aria-controls={menuId} aria-expanded={menu} disabled={disabled || streaming} onClick={() => setMenu((m) => !m)}>
            <Icon name="plus" size={18} />
          </button>
          {menu && (
            <div id={menuId} className={`${s.popover} ${s.up}`} role="menu" aria-label="Attach a file">
              <button type="button" role="menuitem" className={s.menuItem} disabled={hasPdf || images >= MAX_IMAGES} onClick={() => { setMenu(false); imageInput.current?.click(); }}>
                <Icon name="image" size={16} />
                <span><strong>Image</strong><small>JPG, PNG, WebP or HEIC, up to 10 MB, up to 3</small></span>
              </button>
              <button type="button" role="menuitem" className={s.menuItem} disabled={files.length > 0} onClick={() => { setMenu(false); pdfInput.current?.click(); }}>
                <Icon name="handout" size={16} />
                <span><strong>PDF document</strong><small>One PDF file, up to 10 MB</small></span>
              </button>
              <p className={s.muted}>Reading a file uses AI credits.</p>
            </div>
          )}
          <input ref={imageInput} type="file" hidden multiple accept="image/jpeg,image/png,image/webp,image/heic,.jpg,.jpeg,.png,.webp,.heic" data-testid="attach-image"
            onChange={(e) => { take("image", e.target.files); e.target.value = ""; }} />
          <input ref={pdfInput} type="file" hidden accept="application/pdf,.pdf" data-testid="attach-pdf"
            onChange={(e) => { take("pdf", e.target.files); e.target.value = ""; }} />
        </div>
        {modes && mode !== undefined && onMode && <ModeMenu modes={modes} mode={mode} onMode={onMode} />}
        <span className={s.grow} />
        <ChatLengthRing budget={budget} />
        {streaming ? (
          <button type="button" className={s.primary} onClick={onStop}>Stop</button>
        ) : (
          <button type="button" className={s.primary} disabled={!canSend} onClick={send} aria-label="Send">
            <Icon name="up" size={18} />
          </button>
        )}
      </div>
    </div>
  );
}
