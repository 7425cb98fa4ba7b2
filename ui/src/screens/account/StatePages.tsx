// The page of every account state the gate shows besides sign-in, each with its way forward.
// Each is the props of the one `GatePage`, so a page whose state changes while a button runs
// (paused, then an error) keeps that button as it is.

import { accountActions, type Access } from "../../frame/account";
import { SUPPORT_URL } from "../../frame/config";
import { UpdateButton } from "../../components/update/UpdateButton";
import { RetryButton, SignOutButton, type GatePageProps } from "../common/gate";
import { ExternalLink, site } from "./ExternalLink";
import styles from "../common/gate.module.css";

/** The page of an account state other than "signed_out". */
export function statePage(access: Access, hasUser: boolean): GatePageProps {
  const state = access?.state;
  switch (state) {
    case "signing_in":
      return signingIn(state);
    case "paused":
      return paused(state);
    case "phone_required":
      return phoneRequired(state);
    case "update_required":
      return updateRequired(state, typeof access.min_version === "string" && access.min_version ? access.min_version : "");
    case "error":
      return access.code === "keychain_unavailable" ? keychainLocked(state) : setupFailed(state);
    case "offline":
      // Offline with a user is the application itself; without one there is nothing to open yet.
      return offline(state, hasUser);
    default:
      // A state this version does not know (a newer backend): still a way forward.
      return unknownState(String(state));
  }
}

const retryOrSignOut = (
  <>
    <RetryButton />
    <SignOutButton />
  </>
);

function signingIn(state: string): GatePageProps {
  return {
    state,
    chapter: "SIGN IN",
    label: "IN YOUR BROWSER",
    title: "Finish signing in ",
    italic: "in your browser.",
    body: <p>We opened your browser to Apple or Google. Once you've signed in there, you'll come right back here.</p>,
    actions: (
      <>
        <p className={styles.waiting} role="status">
          <span className="spinner" aria-hidden="true" /> Waiting for you to finish signing in…
        </p>
        <button type="button" className="btn-ghost" onClick={() => void accountActions.cancelSignIn().catch(() => {})}>
          Cancel
        </button>
      </>
    ),
  };
}

function paused(state: string): GatePageProps {
  return {
    state,
    label: "MAINTENANCE",
    title: "Back ",
    italic: "shortly.",
    body: (
      <p>
        Cloud sync is under maintenance for a few minutes, so this computer can't be set up yet. Your progress is safe, and
        the app on your phone keeps working offline. Try again soon.
      </p>
    ),
    actions: retryOrSignOut,
  };
}

function phoneRequired(state: string): GatePageProps {
  return {
    state,
    chapter: "BEFORE YOU BEGIN",
    label: "START IN THE APP",
    title: "Start on your ",
    italic: "phone.",
    body: <p>The desktop app opens the study you've set up in the VEXA app. Install it, sign in with this same account, and come back here.</p>,
    actions: (
      <>
        <ExternalLink href={site()} className="btn">
          Get the VEXA app
        </ExternalLink>
        <RetryButton label="I've signed in on my phone" />
        <SignOutButton />
      </>
    ),
  };
}

function updateRequired(state: string, version: string): GatePageProps {
  return {
    state,
    chapter: "UPDATE",
    label: "NEW VERSION",
    title: "Time for an ",
    italic: "update.",
    body: (
      <p>
        This version of the desktop app is too old to sync. Update to version {version || "the latest"} or later —
        everything you've studied stays.
      </p>
    ),
    actions: (
      <>
        <UpdateButton label="Update now" />
        <ExternalLink href={site("/download")} className="btn-ghost">
          Download from the website
        </ExternalLink>
      </>
    ),
  };
}

function keychainLocked(state: string): GatePageProps {
  return {
    state,
    chapter: "KEYCHAIN",
    label: "LOCKED",
    title: "We couldn't open ",
    italic: "your keychain.",
    body: (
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
    ),
    actions: <RetryButton action={accountActions.keychainRetry} />,
  };
}

function setupFailed(state: string): GatePageProps {
  return {
    state,
    chapter: "SOMETHING WENT WRONG",
    label: "SIGN-IN",
    title: "That didn't ",
    italic: "go through.",
    body: <p>We couldn't finish setting up this computer. Check your connection and try again.</p>,
    actions: retryOrSignOut,
  };
}

function offline(state: string, hasUser: boolean): GatePageProps {
  return {
    state,
    chapter: "OFFLINE",
    label: "NO CONNECTION",
    title: "You're ",
    italic: "offline.",
    body: (
      <p>
        {hasUser
          ? "We couldn't reach VEXA to open your account. Check your connection, then try again."
          : "Signing in needs a connection. Check your connection, then try again."}
      </p>
    ),
    actions: (
      <>
        <RetryButton />
        <ExternalLink href={SUPPORT_URL} className="btn-ghost">
          Get help
        </ExternalLink>
      </>
    ),
  };
}

function unknownState(state: string): GatePageProps {
  return {
    state,
    chapter: "ACCOUNT",
    label: "ONE MOMENT",
    title: "Your account needs ",
    italic: "a moment.",
    body: <p>This computer can't open your account right now. Try again, or sign out and sign in once more.</p>,
    actions: retryOrSignOut,
  };
}
