// The page every account state shows in the gate's frame (a title with its last words in
// italics, what happened, the way forward), and the actions the pages share.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { accountActions } from "../../frame/account";
import { WEBSITE_URL } from "../../frame/config";
import { FocusFrame } from "../../components/shell";
import styles from "./gate.module.css";

export const site = (path = "") => `${WEBSITE_URL.replace(/\/$/, "")}${path}`;

/** Links that leave the window: a new browsing context, no opener, no referrer. */
export function ExternalLink({ href, className, children }: { href: string; className?: string; children: ReactNode }) {
  return (
    <a href={href} className={className} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}

export interface GatePageProps {
  chapter?: string;
  label?: string;
  /** The title; its last words (`italic`) are set in italics. */
  title: string;
  italic: string;
  body: ReactNode;
  actions: ReactNode;
  state: string;
}

export function GatePage({ chapter, label, title, italic, body, actions, state }: GatePageProps) {
  return (
    <FocusFrame chapter={chapter} label={label}>
      <section className={styles.page} data-access={state} aria-labelledby="gate-title">
        <h1 id="gate-title" className={`serif ${styles.title}`}>
          {title}
          <em>{italic}</em>
        </h1>
        <div className={styles.lede}>{body}</div>
        <div className={styles.actions}>{actions}</div>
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
