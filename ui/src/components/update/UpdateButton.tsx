// Installing an update: the flow behind the account gate's "Update now" and the update offer
// dialog. The program restarts when it succeeds; otherwise the button says why.

import { useState } from "react";
import { Channel, inShell, invoke } from "../../frame/bridge";
import styles from "./update.module.css";

interface Progress {
  phase?: string;
  downloaded?: number;
  total?: number;
}

const ERRORS: Record<string, string> = {
  no_update: "You already have the latest version.",
  offline: "Couldn't reach the update server. Check your connection and try again.",
};
const OTHER_ERROR = "The update didn't install. Try again, or download it from the website.";

export function progressLabel(p: Progress | null): string | null {
  if (!p || !p.phase) return null;
  if (p.phase === "syncing") return "Saving your study…";
  if (p.phase === "restarting") return "Restarting…";
  if (typeof p.total === "number" && p.total > 0 && typeof p.downloaded === "number") {
    return `Downloading ${Math.min(100, Math.round((p.downloaded / p.total) * 100))}%`;
  }
  return "Downloading…";
}

export function useUpdateInstall() {
  const [progress, setProgress] = useState<Progress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const start = async () => {
    setError(null);
    setProgress({ phase: "syncing" });
    const channel = new Channel<Progress>((m) => setProgress(m));
    let reply: { ok?: boolean; error?: string };
    try {
      reply = (await invoke<{ ok?: boolean; error?: string }>("update_install", { progress: channel })) ?? {};
    } catch {
      reply = { ok: false, error: "install_failed" };
    }
    // The command answers only when the program did not restart.
    setProgress(null);
    setError((reply.error && Object.hasOwn(ERRORS, reply.error) && ERRORS[reply.error]) || OTHER_ERROR);
  };
  return { busy: progress !== null, label: progressLabel(progress), error, start };
}

export function UpdateButton({ label }: { label: string }) {
  const { busy, label: progress, error, start } = useUpdateInstall();
  return (
    <span className={styles.action}>
      <button type="button" className="btn" disabled={busy || !inShell()} onClick={() => void start()}>
        {busy ? progress : label}
      </button>
      {error && (
        <span className={styles.error} role="alert">
          {error}
        </span>
      )}
    </span>
  );
}
