// The account section: who is signed in, the display name, sign out, and deleting the account
// (typed confirmation; a fresh sign-in first when the backend asks for one).

import { useEffect, useState } from "react";
import { ConfirmDialog } from "../../components/dialogs";
import { Icon } from "../../components/Icon";
import { initialOf } from "../../components/nav";
import { useToast } from "../../components/toast";
import { useTextLimit } from "../../components/TextLimit";
import { accountActions, displayName, useAccount, type User } from "../../frame/account";
import { callRoute, errorText } from "../../frame/route";
import { useSettingsSave } from "../common/settings-save";
import { Card, ReauthDialog } from "./parts";
import s from "./settings.module.css";

/** The domain of Apple's private e-mail relay. */
const APPLE_RELAY = "privaterelay.appleid.com";

export function emailLine(email: string | null | undefined): string {
  const hidden = !email || email.toLowerCase().endsWith(`@${APPLE_RELAY}`) || email.toLowerCase().endsWith(`.${APPLE_RELAY}`);
  return `${hidden ? "Email hidden by Apple" : email} · Your photo stays on your phone.`;
}

export function AccountSection({ settings }: { settings: Record<string, unknown> }) {
  const user = useAccount().data?.user;
  const stored = typeof settings.displayNameOverride === "string" ? settings.displayNameOverride : "";
  const name = stored.trim() || displayName(user);
  const deletion = useAccountDeletion();
  const provider = user?.provider === "apple" ? "Signed in with Apple" : user?.provider === "google" ? "Signed in with Google" : "Signed in";
  return (
    <>
      <Card title="Account">
        <div className={s.who}>
          <span className={s.avatar} aria-hidden="true">
            {initialOf(name)}
          </span>
          <div className={s.whoText}>
            <span className={s.whoName}>{name}</span>
            <span className={s.whoMail}>{emailLine(user?.email)}</span>
          </div>
        </div>
      </Card>
      <DisplayNameCard stored={stored} user={user} />
      <section className={`card ${s.card} ${s.signedIn}`} aria-label={provider}>
        <h2 className={s.cardTitle}>{provider}</h2>
        <button type="button" className="btn-ghost" onClick={() => void accountActions.signOut().catch(() => {})}>
          <Icon name="signOut" size={17} /> Sign out
        </button>
      </section>
      <Card title="Delete account" danger lede="This deletes your account with every trace of progress, history and tutor chats — on our servers, in the synced copy and on this computer. It can't be undone.">
        <div>
          <button type="button" className="btn danger" onClick={() => deletion.setConfirming(true)}>
            Delete account
          </button>
        </div>
      </Card>
      <DeletionDialogs user={user} deletion={deletion} />
    </>
  );
}

function DisplayNameCard({ stored, user }: { stored: string; user: User | null | undefined }) {
  const [draft, setDraft] = useState(stored);
  const limit = useTextLimit(32, draft);
  useEffect(() => setDraft(stored), [stored]);
  const { save, saving } = useSettingsSave();
  const changed = draft.trim() !== stored.trim();
  return (
    <Card title="Display name" lede="How Velune and the app greet you.">
      <form
        className={s.row}
        onSubmit={(e) => {
          e.preventDefault();
          if (!changed || saving) return;
          const t = draft.trim();
          void save({ fields: { displayNameOverride: t === "" ? null : t } }, "Name saved.");
        }}
      >
        <label className={s.grow}>
          <span className="sr-only">Display name</span>
          <input className="input" {...limit.field} value={draft} placeholder={user?.name?.trim() || "Your name"} onChange={(e) => setDraft(e.target.value)} />
        </label>
        <button type="submit" className="btn" disabled={!changed || saving}>
          Save
        </button>
      </form>
      {limit.note}
    </Card>
  );
}

/** Deleting the account: asked first, then sent; a backend that wants a fresh sign-in says so. */
function useAccountDeletion() {
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [reauth, setReauth] = useState(false);
  const toast = useToast();
  const remove = async () => {
    setDeleting(true);
    const r = await callRoute("/api/vexa/delete-account", { confirm: "confirm" });
    setDeleting(false);
    if (r.ok) {
      window.location.assign("/");
      return;
    }
    if (r.error === "reauth_required") {
      setConfirming(false);
      setReauth(true);
    } else {
      toast.failed(r.error, r.error === "failed" ? "Couldn't delete your account. Please try again." : errorText(r.error));
    }
  };
  return { confirming, setConfirming, deleting, reauth, setReauth, remove };
}

function DeletionDialogs({ user, deletion }: { user: User | null | undefined; deletion: ReturnType<typeof useAccountDeletion> }) {
  const { confirming, setConfirming, deleting, reauth, setReauth, remove } = deletion;
  return (
    <>
      {confirming && (
        <ConfirmDialog
          title="Delete your account?"
          message={
            <>
              Your account and every trace of your progress, history and tutor chats are deleted from our servers, the synced copy included. This cannot be undone.
              <br />
              <br />
              Type "confirm" to enable the Delete account button.
            </>
          }
          typedWord="confirm"
          confirmLabel="Delete account"
          danger
          busy={deleting}
          onConfirm={() => void remove()}
          onClose={() => setConfirming(false)}
        />
      )}
      {reauth && <ReauthDialog user={user} onClose={() => setReauth(false)} />}
    </>
  );
}
