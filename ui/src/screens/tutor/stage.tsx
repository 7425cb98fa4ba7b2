// The tutor stage: the thread of one conversation (or the empty stage of a new one), the streamed
// answer of the running turn and the composer. Every turn goes through the tutor client
// (`useTutorTurns`); after a turn the thread is read again from the backend, which is the source
// of truth. This file lays out the stage's parts.

import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Icon } from "../../components/Icon";
import { Link, useNav } from "../../components/nav";
import { useToast } from "../../components/toast";
import { MESSAGE_TOO_LONG, turnBodyFits, tutorErrorText, tutorRoute } from "./client";
import { Composer, type AttachedFile } from "./Composer";
import { useFollowEnd, type FollowEnd } from "./follow";
import { CreditsPill } from "./Popovers";
import { Reply, ThinkingLine } from "./Reply";
import { ThreadItems, type ThreadActions } from "./thread";
import { TutorSky } from "./TutorSky";
import type { Budget, ConversationView, ThreadItem, TutorHome, TutorMode } from "./types";
import { usePromptActions } from "./usePromptActions";
import { useTutorTurns, type TutorTurns } from "./useTutorTurns";
import s from "./tutor.module.css";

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

export function TutorStage({ home, view: initialView, initialMode, back, onConversations, quizReturn, children }: StageProps) {
  const toast = useToast();
  const clock = useScreenClock();
  const modes = home.modes ?? [];
  const exam = home.exam?.id ?? home.examId ?? null;
  const help = back !== undefined;
  const follow = useFollowEnd();
  const turns = useTutorTurns({ initialView, initialBalance: initialView?.balance ?? home.balance ?? 0, exam, help, onTurnStart: follow.resume });
  const { view, convId, streaming, runTurn } = turns;
  const [mode, setMode] = useState(() => pickMode(modes, initialView?.conversation.modeKey, initialMode));
  const [files, setFiles] = useState<AttachedFile[]>([]);

  const conversation = view?.conversation;
  const full = conversation?.isContextFull === true;
  const budget: Budget = {
    used: conversation?.contextTokens ?? 0,
    max: conversation?.maxContextTokens ?? 0,
    full,
    helpChat: help,
  };
  const { actions, quizStarting, promptWaiting } = usePromptActions(turns, exam, budget);
  const isNew = !convId;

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

  return (
    <section className={s.stage} aria-label="Conversation">
      <StageHeader turns={turns} modes={modes} mode={mode} back={back} onConversations={onConversations}>
        {children}
      </StageHeader>
      <div className={s.body} ref={follow.body} onScroll={follow.onScroll} tabIndex={-1} aria-live="polite" data-testid="thread">
        <div className={s.track} ref={follow.track}>
          {isNew && !help && !turns.echo ? <EmptyStage clock={clock} /> : <StageThread turns={turns} actions={actions} full={full} follow={follow} />}
        </div>
      </div>
      <div className={s.foot}>
        {!follow.following && <JumpToLatest follow={follow} />}
        <StageFooter full={full} help={help} turns={turns} promptWaiting={promptWaiting}>
          <Composer
            disabled={streaming || quizStarting}
            streaming={streaming}
            files={files}
            placeholder={isNew ? "Ask Velune anything" : "Reply to Velune"}
            value={turns.draft}
            onValue={turns.setDraft}
            onSend={send}
            onStop={turns.stop}
            onFiles={setFiles}
            onBalance={turns.setBalance}
            modes={isNew && !help ? modes : undefined}
            mode={mode}
            onMode={setMode}
            budget={budget}
          />
        </StageFooter>
      </div>
    </section>
  );
}

interface HeaderProps {
  turns: TutorTurns;
  modes: TutorMode[];
  mode: string;
  back?: string;
  onConversations?: () => void;
  children?: ReactNode;
}

/** The way back of question help, or the conversation's title, mode and star; the credits pill. */
function StageHeader({ turns, modes, mode, back, onConversations, children }: HeaderProps) {
  const nav = useNav();
  const toast = useToast();
  const conversation = turns.view?.conversation;
  const isNew = !turns.convId;
  const modeLabel = modes.find((m) => m.key === (conversation?.modeKey ?? mode))?.label ?? "General";
  const subtitle = conversation?.handoutHelp ? "Handout help" : conversation?.questionHelp ? "Question help" : modeLabel;

  const star = async () => {
    if (!conversation) return;
    const r = await tutorRoute("op", { op: "star", id: conversation.id, starred: !conversation.starred });
    if (!r.ok) toast(tutorErrorText(r.error), "bad");
    await turns.reread(conversation.id);
    nav.refresh();
  };

  return (
    <header className={s.header}>
      {back !== undefined ? (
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
      <CreditsPill balance={turns.balance} />
    </header>
  );
}

/** The composer (its children), unless the chat is full, the credits are spent or a card of
 *  the tutor waits for its answer. */
function StageFooter({ full, help, turns, promptWaiting, children }: { full: boolean; help: boolean; turns: TutorTurns; promptWaiting: boolean; children: ReactNode }) {
  const { balance, streaming } = turns;
  if (full) {
    return help ? (
      <p className={s.notice}>This chat is full. <Link href="/tutor">Open the Tutor</Link> to keep going in a new chat.</p>
    ) : (
      <p className={s.notice}>This chat is full. <Link href="/tutor">Start a new chat</Link> to keep going.</p>
    );
  }
  if (balance <= 0 && !streaming) {
    return (
      <p className={s.notice}>
        You're out of AI credits. Top up in the VEXA app on your phone — <Link href="/credits" className="inline-link">see your credits</Link>.
      </p>
    );
  }
  if (promptWaiting && !streaming) return null;
  return children;
}

/** A new chat: the sky and the greeting of the hour. */
function EmptyStage({ clock }: { clock: { now: number; tz: string } }) {
  return (
    <>
      <TutorSky />
      <div className={s.greeting}>
        <span className={s.moon} aria-hidden="true" />
        <h2>How can I help you study {greetingPart(clock.now, clock.tz)}?</h2>
      </div>
    </>
  );
}

/** The thread, the message being sent, the streamed answer and the tutor's thinking line. */
function StageThread({ turns, actions, full, follow }: { turns: TutorTurns; actions: ThreadActions; full: boolean; follow: FollowEnd }) {
  const { view, echo, live, streaming, tool, progress, balance } = turns;
  return (
    <>
      <ThreadItems items={view?.thread.items ?? EMPTY} actions={actions} scroller={follow.body} atEnd={follow.isFollowing} />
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
          <button type="button" className={s.ghost} disabled={balance <= 0 || full} onClick={() => void turns.runTurn({ action: "retry" }, null)}>
            Retry
          </button>
        </div>
      )}
    </>
  );
}

const EMPTY: ThreadItem[] = [];

/** Shown once the reader scrolled up: back to the end, following again. The button then goes: a
 *  keyboard's focus goes on to the reply being written, else to the thread. */
function JumpToLatest({ follow }: { follow: FollowEnd }) {
  return (
    <button
      type="button"
      className={`${s.ghost} ${s.jump}`}
      onClick={(e) => {
        const keyboard = document.activeElement === e.currentTarget;
        follow.jump();
        if (!keyboard) return;
        const area = e.currentTarget.parentElement?.querySelector<HTMLTextAreaElement>("textarea:not(:disabled)");
        (area ?? follow.body.current)?.focus({ preventScroll: true });
      }}
    >
      Jump to latest
    </button>
  );
}
