// Quizzes in progress on the user's other devices, continued here through the resume route
// (after asking, when one here in the same place would be replaced).

import { useState } from "react";
import { ConfirmDialog } from "../../components/dialogs";
import { modeLabel } from "../../components/format";
import { Icon } from "../../components/Icon";
import { useNav } from "../../components/nav";
import { useToast } from "../../components/toast";
import { queryClient } from "../../frame/query";
import { callRoute, errorText } from "../../frame/route";
import { remoteTitle } from "./logic";
import type { RemoteQuiz, StudyOverview } from "../common/study-types";
import s from "./study.module.css";

export function ModeTag({ mode }: { mode: string }) {
  return <span className={`tag ${s.modeTag}`}>{modeLabel(mode).toUpperCase()}</span>;
}

function resumeFailure(code: string): string {
  if (code === "not_found" || code === "empty_pool") return "That quiz can't be continued here any more.";
  if (code === "too_large") return "That quiz is too long to continue here.";
  return errorText(code);
}

/** Quizzes in progress on the user's other devices, continued here through the resume route. */
export function RemoteCard({ remote, overview, compact = false }: { remote: RemoteQuiz[]; overview: StudyOverview; compact?: boolean }) {
  const [busy, setBusy] = useState<string | null>(null);
  const [replace, setReplace] = useState<string | null>(null);
  const toast = useToast();
  const nav = useNav();

  const resume = async (sessionId: string, withReplace: boolean) => {
    setBusy(sessionId);
    const r = await callRoute<{ id?: string; activeId?: string }>("/api/vexa/quiz/resume", { sessionId, replace: withReplace });
    setBusy(null);
    if (r.ok && typeof r.data.activeId === "string" && !withReplace) {
      setReplace(sessionId);
      return;
    }
    if (r.ok && typeof r.data.id === "string") {
      setReplace(null);
      void queryClient.invalidateQueries({ queryKey: ["local"] });
      nav.push(`/quiz/${encodeURIComponent(r.data.id)}`);
      return;
    }
    setReplace(null);
    const code = r.ok ? "failed" : r.error;
    toast.failed(code, resumeFailure(code));
    nav.refresh();
  };

  const body = (
    <ul className={s.remoteList}>
      {remote.slice(0, 5).map((r) => (
        <li key={r.sessionId}>
          <button type="button" className={s.remoteRow} disabled={busy !== null} aria-busy={busy === r.sessionId} onClick={() => void resume(r.sessionId, false)}>
            <ModeTag mode={r.mode} />
            <span className={s.listTitle}>{remoteTitle(r, overview.subjects ?? [])}</span>
            <span className={s.progress}>{busy === r.sessionId ? "Opening…" : `${r.answered}/${r.total}`}</span>
          </button>
        </li>
      ))}
    </ul>
  );

  return (
    <>
      <div className={compact ? `card ${s.remoteCard} ${s.remoteCompact}` : `card ${s.remoteCard}`}>
        <div className={s.remoteHead}>
          <Icon name="phone" size={18} />
          <h2 id="remote-h" className={s.remoteTitle}>
            Continue from another device
          </h2>
        </div>
        {body}
      </div>
      {replace && (
        <ConfirmDialog
          title="Replace your quiz here?"
          message="You have an unfinished quiz here in the same place. Continuing this one discards it, on every device."
          confirmLabel="Continue this one"
          busy={busy !== null}
          onConfirm={() => void resume(replace, true)}
          onClose={() => setReplace(null)}
        />
      )}
    </>
  );
}
