// The account gate: until the account is usable the window shows this instead of the
// application: the sign-in screen, or a page that says why this computer cannot start yet and
// offers the action that helps. Every state has a page with a way forward.

import { useState, type ReactNode } from "react";
import { accountActions, type Access } from "../../frame/account";
import { SUPPORT_URL, WEBSITE_URL } from "../../frame/config";
import { NoticeBanner, type NoticeTone } from "../../components/NoticeBanner";
import { FocusFrame, IntroSlides, introSeen } from "../../components/shell";
import { UpdateButton } from "../../components/update/UpdateButton";
import { GatePage, RetryButton, SignOutButton } from "../common/gate";
import styles from "../common/gate.module.css";

const site = (path = "") => `${WEBSITE_URL.replace(/\/$/, "")}${path}`;

/** Links that leave the window: a new browsing context, no opener, no referrer. */
function ExternalLink({ href, className, children }: { href: string; className?: string; children: ReactNode }) {
  return (
    <a href={href} className={className} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}

const NOTICES: Record<string, { tone: NoticeTone; title: string; body: string }> = {
  oauth: { tone: "bad", title: "Sign-in didn't finish", body: "Try again with Apple or Google." },
  start: { tone: "bad", title: "Couldn't start sign-in", body: "Check your connection, then try again." },
  session: { tone: "info", title: "Your session ended", body: "Sign in again to pick up where you left off." },
  cancelled: { tone: "info", title: "Sign-in cancelled", body: "Choose Apple or Google whenever you're ready." },
  signed_out: { tone: "done", title: "Signed out", body: "Sign in again whenever you're ready." },
};

function AppleGlyph() {
  return (
    <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        d="M16.4 12.6c0-2.4 2-3.6 2.1-3.6-1.1-1.7-2.9-1.9-3.5-1.9-1.5-.2-2.9.9-3.7.9-.8 0-1.9-.9-3.2-.8-1.6 0-3.1 1-4 2.4-1.7 3-.4 7.3 1.2 9.7.8 1.2 1.8 2.5 3 2.4 1.2 0 1.7-.8 3.2-.8s1.9.8 3.2.8c1.3 0 2.2-1.2 3-2.4.9-1.4 1.3-2.7 1.3-2.8 0 0-2.6-1-2.6-3.9zM14 5.5c.7-.8 1.1-1.9 1-3-1 0-2.1.7-2.8 1.5-.6.7-1.2 1.8-1 2.9 1 .1 2.1-.6 2.8-1.4z"
      />
    </svg>
  );
}

function GoogleGlyph() {
  return (
    <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true" focusable="false">
      <path fill="#4285F4" d="M21.6 12.2c0-.7-.1-1.4-.2-2H12v3.8h5.4a4.6 4.6 0 0 1-2 3v2.5h3.2c1.9-1.7 3-4.3 3-7.3z" />
      <path fill="#34A853" d="M12 22c2.7 0 5-.9 6.6-2.4l-3.2-2.5c-.9.6-2 1-3.4 1-2.6 0-4.8-1.8-5.6-4.1H3.1v2.6A10 10 0 0 0 12 22z" />
      <path fill="#FBBC05" d="M6.4 14c-.2-.6-.3-1.3-.3-2s.1-1.4.3-2V7.4H3.1a10 10 0 0 0 0 9.2L6.4 14z" />
      <path fill="#EA4335" d="M12 6c1.5 0 2.8.5 3.8 1.5l2.9-2.9A10 10 0 0 0 3.1 7.4L6.4 10C7.2 7.7 9.4 6 12 6z" />
    </svg>
  );
}

function ProviderButton({ glyph, title, sub, onClick }: { glyph: ReactNode; title: string; sub: string; onClick: () => void }) {
  return (
    <button type="button" className={styles.provider} onClick={onClick}>
      <span className={styles.glyph}>{glyph}</span>
      <span className={styles.providerText}>
        <span className={styles.providerTitle}>{title}</span>
        <span className={styles.providerSub}>{sub}</span>
      </span>
      <span className={styles.arrow} aria-hidden="true">
        →
      </span>
    </button>
  );
}

export function SignInScreen({ reason }: { reason?: string | null }) {
  const notice = reason && Object.hasOwn(NOTICES, reason) ? NOTICES[reason] : null;
  const signIn = (provider: string) => void accountActions.signIn(provider).catch(() => {});
  return (
    <FocusFrame>
      <section className={`${styles.page} ${styles.signIn}`} data-access="signed_out" aria-labelledby="gate-title">
        {notice && <NoticeBanner key={reason} tone={notice.tone} title={notice.title} body={notice.body} />}
        <h1 id="gate-title" className={`serif ${styles.title}`}>
          Begin your
          <br />
          <em>quiet study.</em>
        </h1>
        <p className={styles.lede}>
          Sign in with the account you use in the VEXA app. Your progress, decks and notes come along, and everything keeps
          working offline once it's here.
        </p>
        <div className={styles.divider} aria-hidden="true">
          <span>✦</span>
        </div>
        <div className={styles.providers}>
          <ProviderButton glyph={<AppleGlyph />} title="Continue with Apple" sub="Use the Apple ID you sign in to the app with" onClick={() => signIn("apple")} />
          <ProviderButton glyph={<GoogleGlyph />} title="Continue with Google" sub="Use your existing Google account" onClick={() => signIn("google")} />
        </div>
        <nav className={styles.legal} aria-label="Legal">
          <ExternalLink href={site("/terms")}>TERMS</ExternalLink>
          <ExternalLink href={site("/privacy")}>PRIVACY</ExternalLink>
          <ExternalLink href={site("/support")}>HELP</ExternalLink>
        </nav>
      </section>
    </FocusFrame>
  );
}

function SignedOut({ reason }: { reason?: string | null }) {
  // Chosen once, when the gate mounts: the intro slides first on a computer that never saw them.
  const [intro, setIntro] = useState(() => !introSeen());
  if (intro) return <IntroSlides onDone={() => setIntro(false)} />;
  return <SignInScreen reason={reason} />;
}

export function AccountGate({ access, hasUser = false }: { access: Access; hasUser?: boolean }) {
  const state = access?.state;
  switch (state) {
    case "signed_out":
      return <SignedOut reason={access.reason} />;
    case "signing_in":
      return (
        <GatePage
          state={state}
          chapter="SIGN IN"
          label="IN YOUR BROWSER"
          title="Finish signing in "
          italic="in your browser."
          body={<p>We opened your browser to Apple or Google. Once you've signed in there, you'll come right back here.</p>}
          actions={
            <>
              <p className={styles.waiting} role="status">
                <span className="spinner" aria-hidden="true" /> Waiting for you to finish signing in…
              </p>
              <button type="button" className="btn-ghost" onClick={() => void accountActions.cancelSignIn().catch(() => {})}>
                Cancel
              </button>
            </>
          }
        />
      );
    case "paused":
      return (
        <GatePage
          state={state}
          label="MAINTENANCE"
          title="Back "
          italic="shortly."
          body={
            <p>
              Cloud sync is under maintenance for a few minutes, so this computer can't be set up yet. Your progress is safe, and
              the app on your phone keeps working offline. Try again soon.
            </p>
          }
          actions={
            <>
              <RetryButton />
              <SignOutButton />
            </>
          }
        />
      );
    case "phone_required":
      return (
        <GatePage
          state={state}
          chapter="BEFORE YOU BEGIN"
          label="START IN THE APP"
          title="Start on your "
          italic="phone."
          body={
            <p>The desktop app opens the study you've set up in the VEXA app. Install it, sign in with this same account, and come back here.</p>
          }
          actions={
            <>
              <ExternalLink href={site()} className="btn">
                Get the VEXA app
              </ExternalLink>
              <RetryButton label="I've signed in on my phone" />
              <SignOutButton />
            </>
          }
        />
      );
    case "update_required": {
      const version = typeof access.min_version === "string" && access.min_version ? access.min_version : "";
      return (
        <GatePage
          state={state}
          chapter="UPDATE"
          label="NEW VERSION"
          title="Time for an "
          italic="update."
          body={
            <p>
              This version of the desktop app is too old to sync. Update to version {version || "the latest"} or later —
              everything you've studied stays.
            </p>
          }
          actions={
            <>
              <UpdateButton label="Update now" />
              <ExternalLink href={site("/download")} className="btn-ghost">
                Download from the website
              </ExternalLink>
            </>
          }
        />
      );
    }
    case "error":
      if (access.code === "keychain_unavailable") {
        return (
          <GatePage
            state={state}
            chapter="KEYCHAIN"
            label="LOCKED"
            title="We couldn't open "
            italic="your keychain."
            body={
              <>
                <p>
                  The app keeps its keys in your computer's keychain, and it didn't answer. Unlock it (or allow access if asked), then
                  try again. Nothing on this computer was removed.
                </p>
                <p className={styles.hint}>
                  On Linux the keychain is your desktop's keyring (GNOME Keyring or KDE Wallet). Open it, for example with
                  “Passwords and Keys”, unlock the Login keyring, then press Try again.
                </p>
              </>
            }
            actions={<RetryButton action={accountActions.keychainRetry} />}
          />
        );
      }
      return (
        <GatePage
          state={state}
          chapter="SOMETHING WENT WRONG"
          label="SIGN-IN"
          title="That didn't "
          italic="go through."
          body={<p>We couldn't finish setting up this computer. Check your connection and try again.</p>}
          actions={
            <>
              <RetryButton />
              <SignOutButton />
            </>
          }
        />
      );
    case "offline":
      // Offline with a user is the application itself; without one there is nothing to open yet.
      return (
        <GatePage
          state={state}
          chapter="OFFLINE"
          label="NO CONNECTION"
          title="You're "
          italic="offline."
          body={
            <p>
              {hasUser
                ? "We couldn't reach VEXA to open your account. Check your connection, then try again."
                : "Signing in needs a connection. Check your connection, then try again."}
            </p>
          }
          actions={
            <>
              <RetryButton />
              <ExternalLink href={SUPPORT_URL} className="btn-ghost">
                Get help
              </ExternalLink>
            </>
          }
        />
      );
    default:
      // A state this version does not know (a newer backend): still a way forward.
      return (
        <GatePage
          state={String(state)}
          chapter="ACCOUNT"
          label="ONE MOMENT"
          title="Your account needs "
          italic="a moment."
          body={<p>This computer can't open your account right now. Try again, or sign out and sign in once more.</p>}
          actions={
            <>
              <RetryButton />
              <SignOutButton />
            </>
          }
        />
      );
  }
}
