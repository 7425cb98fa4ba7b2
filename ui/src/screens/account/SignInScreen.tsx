// The sign-in screen: a notice of why the learner is here (if any), Apple and Google, and the
// legal links. A computer that never saw the intro slides shows them first.

import { useRef, useState, type ReactNode, type Ref } from "react";
import { useLandingFocus } from "../../components/focus";
import { accountActions } from "../../frame/account";
import { NoticeBanner, type NoticeTone } from "../../components/NoticeBanner";
import { FocusFrame, IntroSlides, introSeen } from "../../components/shell";
import { ExternalLink, site } from "./ExternalLink";
import styles from "../common/gate.module.css";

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

function ProviderButton({ glyph, title, sub, onClick, buttonRef }: { glyph: ReactNode; title: string; sub: string; onClick: () => void; buttonRef?: Ref<HTMLButtonElement> }) {
  return (
    <button ref={buttonRef} type="button" className={styles.provider} onClick={onClick}>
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
  // After the intro (or a sign-in that ended), nothing has the focus: it goes to the first way in.
  const first = useRef<HTMLButtonElement>(null);
  useLandingFocus(() => first.current, []);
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
          <ProviderButton buttonRef={first} glyph={<AppleGlyph />} title="Continue with Apple" sub="Use the Apple ID you sign in to the app with" onClick={() => signIn("apple")} />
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

export function SignedOut({ reason }: { reason?: string | null }) {
  // Chosen once, when the gate mounts: the intro slides first on a computer that never saw them.
  const [intro, setIntro] = useState(() => !introSeen());
  if (intro) return <IntroSlides onDone={() => setIntro(false)} />;
  return <SignInScreen reason={reason} />;
}
