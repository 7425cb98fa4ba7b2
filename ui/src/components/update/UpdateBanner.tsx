// The update offer: a dialog over the application when the shell found a newer version. One
// button installs it (progress in the button) and the program restarts; "Later" hides this
// version until the page reloads. It waits while an announcement dialog is open.

import { useEffect, useRef, useState } from "react";
import { Modal } from "../dialogs";
import { Icon } from "../Icon";
import { LazyRichText } from "../richtext-lazy";
import { follow, inShell, invoke } from "../../frame/bridge";
import { useUpdateInstall } from "./UpdateButton";
import styles from "./update.module.css";

export interface UpdateOffer {
  version: string;
  current: string;
  notes?: string | null;
}

const SAMPLE: UpdateOffer = { version: "0.2.0", current: "0.1.1", notes: "Fixes and improvements." };

function isOffer(v: unknown): v is UpdateOffer {
  return !!v && typeof v === "object" && typeof (v as UpdateOffer).version === "string";
}

/** The offer of "update-available", else the remembered one of `update_pending`. */
export function useUpdateOffer(): UpdateOffer | null {
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  useEffect(() => {
    if (!inShell()) return;
    let fromEvent = false;
    const stop = follow<unknown>("update-available", (payload) => {
      if (!isOffer(payload)) return;
      fromEvent = true;
      setOffer(payload);
    });
    invoke<unknown>("update_pending").then(
      (reply) => {
        if (isOffer(reply) && !fromEvent) setOffer(reply);
      },
      () => {
        /* no remembered offer */
      },
    );
    return stop;
  }, []);
  if (!inShell() && new URLSearchParams(window.location.search).has("update")) return SAMPLE;
  return offer;
}

/** Whether an announcement dialog is open (its dialog has class "ann" and not "ann-update"). */
const announcementOpen = () => document.querySelector(".ann:not(.ann-update)") !== null;

export function UpdateBanner() {
  const offer = useUpdateOffer();
  const [dismissed, setDismissed] = useState<string | null>(null);
  const [blocked, setBlocked] = useState(announcementOpen);
  useEffect(() => {
    setBlocked(announcementOpen());
    const timer = window.setInterval(() => setBlocked(announcementOpen()), 800);
    return () => window.clearInterval(timer);
  }, []);
  if (!offer || offer.version === dismissed) return null;
  return <UpdateDialog key={offer.version} offer={offer} shown={!blocked} onLater={() => setDismissed(offer.version)} />;
}

/**
 * The offer and its installation. It stays mounted while an announcement hides it, so an install
 * under way keeps its progress and a failed one its error for when the dialog shows again.
 */
function UpdateDialog({ offer, shown, onLater }: { offer: UpdateOffer; shown: boolean; onLater: () => void }) {
  const { busy, label, error, start } = useUpdateInstall();
  const primary = useRef<HTMLButtonElement>(null);
  const notes = typeof offer.notes === "string" ? offer.notes : "";
  if (!shown) return null;
  return (
    <Modal className={`dialog ann ann-update ${styles.dialog}`} labelledBy="update-title" backdropLabel="Later" busy={busy} onClose={onLater} initialFocus={() => primary.current}>
        <button type="button" className={styles.close} aria-label="Later" disabled={busy} onClick={onLater}>
          <Icon name="close" size={18} />
        </button>
        <span className={styles.chip}>Update</span>
        <h2 id="update-title" className="dialog-title serif">
          Version {offer.version} is ready
        </h2>
        {notes.trim() !== "" && <LazyRichText className="ann-md" text={notes} />}
        <p className="dialog-lede">
          You're on {offer.current}. The app saves your study, installs the update and restarts — everything you've studied stays.
        </p>
        {error && (
          <p className={styles.error} role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn-ghost" disabled={busy} onClick={onLater}>
            Later
          </button>
          <button ref={primary} type="button" className="btn" disabled={busy || !inShell()} onClick={() => void start()}>
            {busy ? label : "Restart to update"}
          </button>
        </div>
        {busy && <Progress label={label} />}
    </Modal>
  );
}

/** The download as a bar: its width follows the percentage of the label, indeterminate otherwise. */
function Progress({ label }: { label: string | null }) {
  const match = label ? /(\d+)%/.exec(label) : null;
  const pct = match ? Number(match[1]) : null;
  return (
    <div
      className={styles.bar}
      role="progressbar"
      aria-label="Update progress"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct ?? undefined}
      aria-valuetext={label ?? undefined}
    >
      <span className={pct === null ? `${styles.fill} ${styles.indeterminate}` : styles.fill} style={pct === null ? undefined : { width: `${pct}%` }} />
    </div>
  );
}
