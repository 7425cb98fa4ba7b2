// The page frame of what the window shows before the application (the account gate and the
// first run): a title with its last words in italics, a body and the actions, in the dark focus
// frame; and the account actions those pages offer.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { accountActions } from "../../frame/account";
import { useLandingFocus } from "../../components/focus";
import { FocusFrame } from "../../components/shell";
import styles from "./gate.module.css";

export interface GatePageProps {
  chapter?: string;
  label?: string;
  /** The title; its last words (`italic`) are set in italics. */
  title: string;
  italic: string;
  body: ReactNode;
  actions: ReactNode;
  state: string;
  /** Puts a focus that was lost (the page before went away under it) on the first action. */
  landFocus?: boolean;
}

export function GatePage({ chapter, label, title, italic, body, actions, state, landFocus = false }: GatePageProps) {
  const actionRow = useRef<HTMLDivElement>(null);
  useLandingFocus(() => (landFocus ? actionRow.current?.querySelector<HTMLElement>("button:not([disabled]), a[href]") : null), [state, landFocus]);
  return (
    <FocusFrame chapter={chapter} label={label}>
      <section className={styles.page} data-access={state} aria-labelledby="gate-title">
        <h1 id="gate-title" className={`serif ${styles.title}`}>
          {title}
          <em>{italic}</em>
        </h1>
        <div className={styles.lede}>{body}</div>
        <div ref={actionRow} className={styles.actions}>{actions}</div>
      </section>
    </FocusFrame>
  );
}

/** Runs an account action; busy ("Checking…") until it settles, whatever the outcome. */
export function RetryButton({ label = "Try again", action = accountActions.retry }: { label?: string; action?: () => Promise<unknown> }) {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const run = () => {
    if (running.current) return; // a second press while the first runs sends nothing
    running.current = true;
    setBusy(true);
    void action()
      .catch(() => {})
      .finally(() => {
        running.current = false;
        if (mounted.current) setBusy(false);
      });
  };
  return (
    <button type="button" className="btn" disabled={busy} aria-busy={busy} onClick={run}>
      {busy ? "Checking…" : label}
    </button>
  );
}

export function SignOutButton({ label = "Sign out" }: { label?: string }) {
  return (
    <button type="button" className="btn-ghost" onClick={() => void accountActions.signOut().catch(() => {})}>
      {label}
    </button>
  );
}
