// The turns of one tutor conversation: the view of the thread (read again from the backend after
// every turn, the source of truth), the credits balance, and the running turn's streamed answer,
// tool and progress lines. One turn at a time; a turn that failed before the backend kept its
// message gives the text back to the composer.

import { useCallback, useEffect, useRef, useState } from "react";
import { useNav } from "../../components/nav";
import { useToast } from "../../components/toast";
import { queryClient } from "../../frame/query";
import { routeKey } from "../../frame/route";
import { runTutorTurn, tutorErrorText, tutorRoute } from "./client";
import type { ConversationView } from "./types";

const DELTA_FLUSH_MS = 50;
const STOPPED_REREAD_MS = 900;

/** Whether the thread's last message from the user is this text (the backend kept the turn). */
function keptInThread(view: ConversationView | null, text: string): boolean {
  const items = view?.thread.items ?? [];
  for (let i = items.length - 1; i >= 0; i -= 1) {
    const item = items[i];
    if (item.kind === "user") return typeof item.text === "string" && item.text.trim() === text.trim();
  }
  return false;
}

interface TurnOptions {
  initialView: ConversationView | null;
  initialBalance: number;
  exam: string | null;
  /** Question help: the address stays where it is. */
  help: boolean;
  /** A turn begins: the stage follows the end of the thread again. */
  onTurnStart: () => void;
}

export function useTutorTurns({ initialView, initialBalance, exam, help, onTurnStart }: TurnOptions) {
  const nav = useNav();
  const toast = useToast();
  const [view, setView] = useState<ConversationView | null>(initialView);
  const [convId, setConvId] = useState<string | null>(initialView?.conversation.id ?? null);
  const [balance, setBalance] = useState<number>(initialBalance);
  const [streaming, setStreaming] = useState(false);
  const [live, setLive] = useState("");
  const [tool, setTool] = useState("");
  const [progress, setProgress] = useState("");
  const [echo, setEcho] = useState<string | null>(null);
  const [draft, setDraft] = useState("");

  const busy = useRef(false);
  const abort = useRef<AbortController | null>(null);
  const idRef = useRef(convId);
  idRef.current = convId;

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
      onTurnStart();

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
    [exam, help, nav, reread, toast, onTurnStart],
  );

  return {
    view,
    convId,
    balance,
    setBalance,
    streaming,
    live,
    tool,
    progress,
    echo,
    draft,
    setDraft,
    reread,
    runTurn,
    stop: () => abort.current?.abort(),
  };
}

export type TutorTurns = ReturnType<typeof useTutorTurns>;
