// The data section: where backups live, and resetting progress on every synced device.

import { useState } from "react";
import { ConfirmDialog } from "../../components/dialogs";
import { useNav } from "../../components/nav";
import { useToast } from "../../components/toast";
import { useAccount } from "../../frame/account";
import { callRoute } from "../../frame/route";
import { Card, ReauthDialog } from "./parts";
import s from "./settings.module.css";

export function DataSection() {
  const user = useAccount().data?.user;
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [reauth, setReauth] = useState(false);
  const toast = useToast();
  const nav = useNav();
  const reset = async () => {
    setBusy(true);
    const r = await callRoute("/api/vexa/settings", { reset_progress: true });
    setBusy(false);
    setConfirming(false);
    if (r.ok) {
      toast("Progress reset.");
      nav.refresh();
    } else if (r.error === "reauth_required") {
      setReauth(true);
    } else {
      toast.failed(r.error);
    }
  };
  return (
    <>
      <Card title="Backups">
        <p className={s.text}>
          Encrypted .vexabackup files and iCloud / Google Drive backups live in the mobile app (Profile › Data). With sync on, a restore there merges in — it never rolls back newer synced progress.
        </p>
      </Card>
      <Card title="Reset progress" danger lede="Deletes every quiz and mock session, your daily activity history and your streak, on every synced device. Bookmarks and content stay.">
        <div>
          <button type="button" className="btn danger" onClick={() => setConfirming(true)}>
            Reset progress
          </button>
        </div>
      </Card>
      {confirming && (
        <ConfirmDialog
          title="Reset all progress?"
          message="This deletes every quiz / mock session, your daily activity history, and your streak — on this computer and on every synced phone. Bookmarks and content stay. This cannot be undone."
          confirmLabel="Reset"
          danger
          busy={busy}
          onConfirm={() => void reset()}
          onClose={() => setConfirming(false)}
        />
      )}
      {reauth && <ReauthDialog user={user} onClose={() => setReauth(false)} />}
    </>
  );
}
