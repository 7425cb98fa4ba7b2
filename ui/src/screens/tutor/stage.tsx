// The tutor stage: the thread of one conversation (or the empty stage of a new one), the streamed
// answer of the running turn and the composer. Every turn goes through the tutor client; after a
// turn the thread is read again from the backend, which is the source of truth.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Icon } from "../../components/Icon";
import { Link, useNav } from "../../components/nav";
import { useToast } from "../../components/toast";
import { queryClient } from "../../frame/query";
import { routeKey } from "../../frame/route";
import { MESSAGE_TOO_LONG, runTutorTurn, turnBodyFits, tutorErrorText, tutorRoute } from "./client";
import { Composer, CreditsPill, Reply, ThinkingLine, ThreadItems, type AttachedFile, type ThreadActions } from "./thread";
import { TutorSky } from "./TutorSky";
import type { Budget, ConversationView, TutorHome, TutorMode } from "./types";
import s from "./tutor.module.css";

const FOLLOW_SLACK_PX = 80;
const DELTA_FLUSH_MS = 50;
const STOPPED_REREAD_MS = 900;

export interface StageProps {
  home: TutorHome;
  view: ConversationView | null;
  initialMode?: string | null;
  /** Question help: where "Back to question" goes; no sidebar, greeting, mode menu or sky. */
  back?: string;
  /** The sidebar toggle for narrow windows (the tutor screen only). */
  onConversations?: () => void;
  /** Quiz result to report once when entering from a finished guided quiz. */
  quizReturn?: { quizId: string; toolCallId: string } | null;
  children?: ReactNode;
}

/** The clock of the screen, taken once: now and the system's time zone. */
export function useScreenClock() {
  return useMemo(() => {
    let tz = "Asia/Manila";
    try {
      tz = Intl.DateTimeFormat().resolvedOptions().timeZone || tz;
    } catch {
      /* keep the default */
    }
    return { now: Date.now(), tz };
  }, []);
}

export function greetingPart(now: number, tz: string): string {
  let hour = new Date(now).getHours();
  try {
    hour = Number(new Intl.DateTimeFormat("en-US", { hour: "numeric", hourCycle: "h23", timeZone: tz }).format(now));
  } catch {
    /* the local hour */
  }
  return hour < 12 ? "this morning" : hour < 18 ? "this afternoon" : "this evening";
}

export function pickMode(modes: TutorMode[], viewMode: string | null | undefined, query: string | null | undefined): string {
  if (viewMode) return viewMode;
  if (query && modes.some((m) => m.key === query)) return query;
  return modes[0]?.key ?? "general";
}

/** Whether the thread's last message from the user is this text (the backend kept the turn). */
function keptInThread(view: ConversationView | null, text: string): boolean {
  const items = view?.thread.items ?? [];
  for (let i = items.length - 1; i >= 0; i -= 1) {
    const item = items[i];
    if (item.kind === "user") return typeof item.text === "string" && item.text.trim() === text.trim();
  }
  return false;
}

export function TutorStage({ home, view: initialView, initialMode, back, onConversations, quizReturn, children }: StageProps) {
  const nav = useNav();
  const toast = useToast();
  const clock = useScreenClock();
  const modes = home.modes ?? [];
  const exam = home.exam?.id ?? home.examId ?? null;
  const help = back !== undefined;

  const [view, setView] = useState<ConversationView | null>(initialView);
  const [convId, setConvId] = useState<string | null>(initialView?.conversation.id ?? null);
  const [mode, setMode] = useState(() => pickMode(modes, initialView?.conversation.modeKey, initialMode));
  const [balance, setBalance] = useState<number>(initialView?.balance ?? home.balance ?? 0);
  const [streaming, setStreaming] = useState(false);
  const [live, setLive] = useState("");
  const [tool, setTool] = useState("");
  const [progress, setProgress] = useState("");
  const [echo, setEcho] = useState<string | null>(null);
  const [files, setFiles] = useState<AttachedFile[]>([]);
  const [draft, setDraft] = useState("");
  const [skipped, setSkipped] = useState<Set<string>>(() => new Set());
  const [noQuestions, setNoQuestions] = useState(false);
  const [quizStarting, setQuizStarting] = useState(false);
  const [following, setFollowing] = useState(true);

  const busy = useRef(false);
  const abort = useRef<AbortController | null>(null);
  const idRef = useRef(convId);
  idRef.current = convId;
  const body = useRef<HTMLDivElement>(null);

  // A fresher read of the conversation (a refresh after a change elsewhere) replaces the view,
  // except while a turn runs: its end reads the thread itself.
  useEffect(() => {
    if (!initialView || busy.current) return;
    setView(initialView);
    if (typeof initialView.balance === "number") setBalance(initialView.balance);
  }, [initialView]);

  const reread = useCallback(
    async (id: string | null): Promise<ConversationView | null> => {
      if (!id) return null;
      const r = await tutorRoute<ConversationView>("thread", { id, exam });
      if (!r.ok) return null;
      setView(r.data);
      if (typeof r.data.balance === "number") setBalance(r.data.balance);
      return r.data;
    },
    [exam],
  );

  const runTurn = useCallback(
    async (turn: Record<string, unknown>, echoText: string | null) => {
      if (busy.current) return;
      busy.current = true;
      const startedWith = idRef.current;
      const controller = new AbortController();
      abort.current = controller;
      setStreaming(true);
      setEcho(echoText);
      setLive("");
      setTool("");
      setProgress("");
      setFollowing(true);

      let pending = "";
      let burst = true;
      let code: string | null = null;
      const flush = () => {
        if (pending) {
          const add = pending;
          pending = "";
          setLive((t) => t + add);
        }
      };
      const timer = setInterval(flush, DELTA_FLUSH_MS);
      const payload: Record<string, unknown> = { ...turn, exam };
      if (startedWith) payload.conversationId = startedWith;
      const result = await runTutorTurn(
        payload,
        {
          onConversation: (id) => {
            if (!idRef.current) {
              idRef.current = id;
              setConvId(id);
              if (!help) window.history.replaceState(window.history.state, "", `/tutor/${id}`);
            }
          },
          onDelta: (t) => {
            if (burst) {
              burst = false;
              setTool("");
              setProgress("");
            }
            pending += t;
          },
          onTool: (name, status) => {
            burst = true;
            setTool(status === "started" ? name : "");
          },
          onProgress: (m) => setProgress(m),
          onUsage: (u) => {
            if (typeof u.balance === "number") setBalance(u.balance);
          },
          onHop: () => {
            flush();
            void reread(idRef.current).then(() => {
              setEcho(null);
              setLive("");
            });
          },
          onError: (c) => {
            code = c;
          },
        },
        controller.signal,
      );
      clearInterval(timer);
      flush();
      if (!result.ok) code = result.error;
      if (code) toast(tutorErrorText(code), "bad");
      const id = idRef.current;
      const fresh = await reread(id);
      // A message whose turn failed before the backend kept it goes back into the composer (unless
      // the user has started another), so the question is never lost.
      const sentText = turn.action === "send" && typeof turn.text === "string" ? turn.text : "";
      if (code && sentText && !keptInThread(fresh, sentText)) setDraft((cur) => (cur.trim() === "" ? sentText : cur));
      if (controller.signal.aborted) setTimeout(() => void reread(idRef.current), STOPPED_REREAD_MS);
      setEcho(null);
      setLive("");
      setTool("");
      setProgress("");
      setStreaming(false);
      abort.current = null;
      busy.current = false;
      if (id && fresh) queryClient.setQueryData(routeKey("local/tutor/conversation", { id }), fresh);
      nav.refresh();
      if (!startedWith && id && !help) nav.replace(`/tutor/${id}`);
    },
    [exam, help, nav, reread, toast],
  );

  // Entering from a finished guided quiz: report its result once.
  const reported = useRef(false);
  useEffect(() => {
    if (!quizReturn || reported.current || !view) return;
    reported.current = true;
    const pending = view.thread.pending;
    if (pending?.name === "run_quiz" && pending.toolCallId === quizReturn.toolCallId) {
      void runTurn({ action: "quiz_result", toolCallId: quizReturn.toolCallId, quizId: quizReturn.quizId }, null);
    }
  }, [quizReturn, view, runTurn]);

  // Follows the end while the reader is near it.
  useEffect(() => {
    const el = body.current;
    if (el && following) el.scrollTop = el.scrollHeight;
  });
  const onScroll = () => {
    const el = body.current;
    if (!el) return;
    setFollowing(el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX);
  };

  const conversation = view?.conversation;
  const full = conversation?.isContextFull === true;
  const budget: Budget = {
    used: conversation?.contextTokens ?? 0,
    max: conversation?.maxContextTokens ?? 0,
    full,
    helpChat: help,
  };
  const pending = view?.thread.pending ?? null;
  const promptWaiting = pending !== null && !skipped.has(pending.toolCallId);
  const isNew = !convId;

  const send = (text: string): boolean => {
    const turn: Record<string, unknown> = {
      action: "send",
      text,
      attachments: files.filter((f) => f.state === "ready" && f.id).map((f) => f.id),
    };
    if (isNew) turn.mode = mode;
    if (!turnBodyFits({ ...turn, exam, conversationId: convId ?? undefined })) {
      toast(MESSAGE_TOO_LONG, "bad");
      return false;
    }
    setFiles((cur) => cur.filter((f) => f.state !== "ready"));
    void runTurn(turn, text);
    return true;
  };

  const actions: ThreadActions = {
    busy: streaming || quizStarting,
    skipped,
    pendingId: pending?.toolCallId ?? null,
    picker: view?.picker ?? null,
    budget,
    noQuestions,
    onAnswer: (toolCallId, selected, freeText) => void runTurn({ action: "answer", toolCallId, selected, freeText }, null),
    onTopic: (toolCallId, topicId) => void runTurn({ action: "answer", toolCallId, topicId }, null),
    onSkip: (toolCallId) => setSkipped((cur) => new Set(cur).add(toolCallId)),
    onQuiz: async (toolCallId) => {
      if (!convId) return;
      setQuizStarting(true);
      const r = await tutorRoute<{ status?: string; quizId?: string }>("quiz", { conversationId: convId, toolCallId, exam });
      setQuizStarting(false);
      if (!r.ok) {
        toast(tutorErrorText(r.error), "bad");
        return;
      }
      if (r.data.status === "ok" && r.data.quizId) nav.push(`/quiz/${encodeURIComponent(r.data.quizId)}`);
      else if (r.data.status === "finished" && r.data.quizId) void runTurn({ action: "quiz_result", toolCallId, quizId: r.data.quizId }, null);
      else {
        setNoQuestions(true);
        void runTurn({ action: "quiz_empty", toolCallId }, null);
      }
    },
  };

  const star = async () => {
    if (!conversation) return;
    const r = await tutorRoute("op", { op: "star", id: conversation.id, starred: !conversation.starred });
    if (!r.ok) toast(tutorErrorText(r.error), "bad");
    await reread(conversation.id);
    nav.refresh();
  };

  const modeLabel = modes.find((m) => m.key === (conversation?.modeKey ?? mode))?.label ?? "General";
  const subtitle = conversation?.handoutHelp ? "Handout help" : conversation?.questionHelp ? "Question help" : modeLabel;

  let footer: ReactNode;
  if (full) {
    footer = help ? (
      <p className={s.notice}>This chat is full. <Link href="/tutor">Open the Tutor</Link> to keep going in a new chat.</p>
    ) : (
      <p className={s.notice}>This chat is full. <Link href="/tutor">Start a new chat</Link> to keep going.</p>
    );
  } else if (balance <= 0 && !streaming) {
    footer = (
      <p className={s.notice}>
        You're out of AI credits. Top up in the VEXA app on your phone — <Link href="/credits">see your credits</Link>.
      </p>
    );
  } else if (promptWaiting && !streaming) {
    footer = null;
  } else {
    footer = (
      <Composer
        disabled={streaming || quizStarting}
        streaming={streaming}
        files={files}
        placeholder={isNew ? "Ask Velune anything" : "Reply to Velune"}
        value={draft}
        onValue={setDraft}
        onSend={send}
        onStop={() => abort.current?.abort()}
        onFiles={setFiles}
        onBalance={setBalance}
        modes={isNew && !help ? modes : undefined}
        mode={mode}
        onMode={setMode}
        budget={budget}
      />
    );
  }

  return (
    <section className={s.stage} aria-label="Conversation">
      <header className={s.header}>
        {help ? (
          <>
            <Link href={back ?? "/tutor"} className={s.ghost}>
              <Icon name="back" size={16} /> Back to question
            </Link>
            <span className={s.moon} aria-hidden="true" />
            <div className={s.titleBox}>
              <h1 className={s.title}>Ask Velune</h1>
            </div>
            {children}
          </>
        ) : (
          <>
            {onConversations && (
              <button type="button" className={`${s.iconButton} ${s.narrowOnly}`} onClick={onConversations}>
                Conversations
              </button>
            )}
            <div className={s.titleBox}>
              <h1 className={s.title}>{isNew ? "Velune" : conversation?.title || "New conversation"}</h1>
              {!isNew && <div className={s.subtitle}>{subtitle}</div>}
            </div>
            {conversation && (
              <button type="button" className={s.iconButton} aria-label={conversation.starred ? "Unstar conversation" : "Star conversation"} onClick={() => void star()}>
                <Icon name="star" size={18} fill={conversation.starred === true} />
              </button>
            )}
          </>
        )}
        <CreditsPill balance={balance} />
      </header>
      <div className={s.body} ref={body} onScroll={onScroll} aria-live="polite">
        {isNew && !help && !echo ? (
          <>
            <TutorSky />
            <div className={s.greeting}>
              <span className={s.moon} aria-hidden="true" />
              <h2>How can I help you study {greetingPart(clock.now, clock.tz)}?</h2>
            </div>
          </>
        ) : (
          <>
            <ThreadItems items={view?.thread.items ?? []} actions={actions} />
            {echo !== null && (
              <div className={s.user}>
                <div className={s.bubble}>{echo}</div>
              </div>
            )}
            {live && <Reply text={live} live />}
            {streaming && (!live || tool || progress) && <ThinkingLine progress={progress} tool={tool} />}
            {!streaming && view?.thread.failed && (
              <div className={s.failed}>
                Velune couldn't finish that answer.
                <button type="button" className={s.ghost} disabled={balance <= 0 || full} onClick={() => void runTurn({ action: "retry" }, null)}>
                  Retry
                </button>
              </div>
            )}
          </>
        )}
      </div>
      {!following && (
        <button
          type="button"
          className={`${s.ghost} ${s.jump}`}
          onClick={() => {
            body.current?.scrollTo({ top: body.current.scrollHeight, behavior: "smooth" });
            setFollowing(true);
          }}
        >
          Jump to latest
        </button>
      )}
      <div className={s.foot}>{footer}</div>
    </section>
  );
}
