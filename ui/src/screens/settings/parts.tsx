// Pieces the settings sections share: the card each setting sits in, and the dialog that asks
// for a fresh sign-in before a destructive change.

import type { ReactNode } from "react";
import { Dialog } from "../../components/dialogs";
import { requestReauth, type User } from "../../frame/account";
import s from "./settings.module.css";

export function Card({ title, lede, danger, children }: { title: string; lede?: ReactNode; danger?: boolean; children?: ReactNode }) {
  return (
    <section className={danger ? `card ${s.card} ${s.danger}` : `card ${s.card}`} aria-label={title}>
      <h2 className={s.cardTitle}>{title}</h2>
      {lede != null && <p className={s.cardLede}>{lede}</p>}
      {children}
    </section>
  );
}

export function ReauthDialog({ user, onClose }: { user: User | null | undefined; onClose: () => void }) {
  return (
    <Dialog
      title="Sign in again"
      lede="For your safety, this needs a fresh sign-in. Your browser opens to sign in with this account; then come back here and confirm once more."
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="btn"
            onClick={() => {
              requestReauth(user?.provider === "apple" ? "apple" : "google");
              onClose();
            }}
          >
            Sign in again
          </button>
        </>
      }
    />
  );
}
