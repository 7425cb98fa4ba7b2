// "/settings": the learner's account, the appearance, data and an about page.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { ConfirmDialog, Dialog } from "../../components/dialogs";
import { Icon, type IconName } from "../../components/Icon";
import { initialOf, Link, useNav, useQueryParams } from "../../components/nav";
import { BrandMark } from "../../components/shell";
import { PageSkeleton } from "../../components/skeleton";
import { textScaleOf, themeOf } from "../../components/theme";
import { useToast } from "../../components/toast";
import { accountActions, displayName, requestReauth, useAccount, type User } from "../../frame/account";
import { inShell, invoke } from "../../frame/bridge";
import { PRODUCT_NAME, WEBSITE_URL } from "../../frame/config";
import { callRoute, errorText, useRoute } from "../../frame/route";
import { LoadError } from "../../components/LoadError";
import { useSettingsSave } from "../common/settings-save";
import s from "./settings.module.css";

type Section = "account" | "appearance" | "data" | "about";

const SECTIONS: { id: Section; label: string; icon: IconName }[] = [
  { id: "account", label: "Account", icon: "account" },
  { id: "appearance", label: "Appearance", icon: "appearance" },
  { id: "data", label: "Data", icon: "data" },
  { id: "about", label: "About & legal", icon: "about" },
];

/** The domain of Apple's private e-mail relay. */
const APPLE_RELAY = "privaterelay.appleid.com";

interface SettingsReply {
  settings?: Record<string, unknown>;
}

export function sectionOf(value: string | null): Section {
  return SECTIONS.some((x) => x.id === value) ? (value as Section) : "account";
}

export function emailLine(email: string | null | undefined): string {
  const hidden = !email || email.toLowerCase().endsWith(`@${APPLE_RELAY}`) || email.toLowerCase().endsWith(`.${APPLE_RELAY}`);
  return `${hidden ? "Email hidden by Apple" : email} · Your photo stays on your phone.`;
}

export function SettingsScreen() {
  const read = useRoute<SettingsReply>("local/settings");
  const section = sectionOf(useQueryParams().get("section"));
  if (read.isPending) return <PageSkeleton page="settings" />;
  if (read.isError || !read.data) return <LoadError onRetry={() => void read.refetch()} />;
  const settings = read.data.settings ?? {};
  return (
    <div className={`page ${s.page}`} data-skel-page="settings">
      <h1 className="serif page-title">Settings</h1>
      <p className="lede">Your account, how the app looks, and your data.</p>
      <div className={s.layout}>
        <nav className={s.menu} aria-label="Settings sections">
          {SECTIONS.map((x) => (
            <Link
              key={x.id}
              href={x.id === "account" ? "/settings" : `/settings?section=${x.id}`}
              className={x.id === section ? `${s.menuItem} ${s.menuOn}` : s.menuItem}
              aria-current={x.id === section ? "page" : undefined}
            >
              <Icon name={x.icon} size={18} />
              {x.label}
            </Link>
          ))}
        </nav>
        <div className={s.content}>
          {section === "account" && <AccountSection settings={settings} />}
          {section === "appearance" && <AppearanceSection settings={settings} />}
          {section === "data" && <DataSection />}
          {section === "about" && <AboutSection />}
        </div>
      </div>
    </div>
  );
}

function Card({ title, lede, danger, children }: { title: string; lede?: ReactNode; danger?: boolean; children?: ReactNode }) {
  return (
    <section className={danger ? `card ${s.card} ${s.danger}` : `card ${s.card}`} aria-label={title}>
      <h2 className={s.cardTitle}>{title}</h2>
      {lede != null && <p className={s.cardLede}>{lede}</p>}
      {children}
    </section>
  );
}

function ReauthDialog({ user, onClose }: { user: User | null | undefined; onClose: () => void }) {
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

function AccountSection({ settings }: { settings: Record<string, unknown> }) {
  const user = useAccount().data?.user;
  const stored = typeof settings.displayNameOverride === "string" ? settings.displayNameOverride : "";
  const name = stored.trim() || displayName(user);
  const [draft, setDraft] = useState(stored);
  useEffect(() => setDraft(stored), [stored]);
  const { save, saving } = useSettingsSave();
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [reauth, setReauth] = useState(false);
  const toast = useToast();
  const changed = draft.trim() !== stored.trim();
  const provider = user?.provider === "apple" ? "Signed in with Apple" : user?.provider === "google" ? "Signed in with Google" : "Signed in";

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
            <input className="input" maxLength={32} value={draft} placeholder={user?.name?.trim() || "Your name"} onChange={(e) => setDraft(e.target.value)} />
          </label>
          <button type="submit" className="btn" disabled={!changed || saving}>
            Save
          </button>
        </form>
      </Card>
      <section className={`card ${s.card} ${s.signedIn}`} aria-label={provider}>
        <h2 className={s.cardTitle}>{provider}</h2>
        <button type="button" className="btn-ghost" onClick={() => void accountActions.signOut().catch(() => {})}>
          <Icon name="signOut" size={17} /> Sign out
        </button>
      </section>
      <Card title="Delete account" danger lede="This deletes your account with every trace of progress, history and tutor chats — on our servers, in the synced copy and on this computer. It can't be undone.">
        <div>
          <button type="button" className="btn danger" onClick={() => setConfirming(true)}>
            Delete account
          </button>
        </div>
      </Card>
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

const SWATCH = {
  dark: ["#121316", "#ECEEF1", "#D77A72"],
  light: ["#F4EFE6", "#1F1A14", "#7A2E2A"],
} as const;

const SAMPLE = "For taxable year 2026, the maximum annual uniform and clothing allowance that an employer may grant as a nontaxable de minimis benefit is:";

function AppearanceSection({ settings }: { settings: Record<string, unknown> }) {
  const theme = themeOf(settings);
  const stored = textScaleOf(settings);
  const { save, saving } = useSettingsSave();
  const [scale, setScale] = useState(stored);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const change = (v: number) => {
    const rounded = Math.round(v * 20) / 20;
    setScale(rounded);
    if (timer.current) clearTimeout(timer.current);
    // One save per pause of the slider.
    timer.current = setTimeout(() => {
      timer.current = null;
      void save({ fields: { textScale: rounded } });
    }, 500);
  };
  return (
    <>
      <Card title="Theme">
        <div className={s.themes} role="radiogroup" aria-label="Theme">
          {(["dark", "light"] as const).map((t) => (
            <button
              key={t}
              type="button"
              role="radio"
              aria-checked={theme === t}
              className={theme === t ? `${s.theme} ${s.themeOn}` : s.theme}
              disabled={saving}
              onClick={() => theme !== t && void save({ fields: { theme: t } })}
            >
              <span className={s.swatch} style={{ background: SWATCH[t][0] }} aria-hidden="true">
                <span style={{ background: SWATCH[t][1] }} />
                <span style={{ background: SWATCH[t][2] }} />
              </span>
              {t === "dark" ? "Dark" : "Light"}
            </button>
          ))}
        </div>
      </Card>
      <Card title="Text size">
        <div className={s.scaleRow}>
          <span className={s.muted}>Smaller</span>
          <input className="range" type="range" min={0.85} max={1.4} step={0.05} value={scale} aria-label="Text size" aria-valuetext={`${scale.toFixed(2)}x`} onChange={(e) => change(Number(e.target.value))} />
          <span className={s.muted}>Larger</span>
          <output className={s.scaleValue}>{scale.toFixed(2)}x</output>
        </div>
        <p className={`serif ${s.sample}`} style={{ fontSize: `${20 * scale}px` }}>
          {SAMPLE}
        </p>
        <p className={s.muted}>Question and explanation text uses this size.</p>
      </Card>
    </>
  );
}

function DataSection() {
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

function useAppVersion(): string | null {
  const q = useQuery({
    queryKey: ["app-version"],
    queryFn: () => invoke<string>("plugin:app|version"),
    enabled: inShell(),
    staleTime: Infinity,
    retry: false,
  });
  return typeof q.data === "string" ? q.data : null;
}

const DIFFERENT = [
  ["01", "Works fully offline", "Study anywhere — no signal, no data, no excuses. The entire app works in your pocket."],
  ["02", "An AI tutor that knows the blueprint", "It has the exam's full Table of Specifications mapped — every subject, every topic, down to the sub-topics — so it teaches precisely what board day will test."],
  ["03", "True to the real exam", "Questions and format built to mirror what you'll actually face on board day — no surprises when it counts."],
];

function AboutSection() {
  const version = useAppVersion();
  const site = WEBSITE_URL.replace(/\/$/, "");
  return (
    <>
      <section className={`card ${s.about}`} aria-label="About the app">
        <BrandMark size={56} />
        <div className="kicker">ABOUT THE APP</div>
        <div className={`serif ${s.product}`}>{PRODUCT_NAME}</div>
        <p className={s.tagline}>The only app you need to pass.</p>
        <p className={s.muted}>
          Desktop app
          {version ? `   ·   Version ${version}` : ""}
        </p>
      </section>
      <section className={`card ${s.card}`} aria-label="The story">
        <div className="kicker">THE STORY</div>
        <p className={`serif ${s.story}`}>
          I built Quillmarch because I know exactly what board day feels like — the late nights, the scattered reviewers, the quiet dread of blanking on something I knew cold a week earlier. So I made the review tool I wished I'd had: focused, honest, and always in your pocket — online or off.
        </p>
        <p className={`serif ${s.story}`}>Your mission is simple: pass. Every question, every flashcard, every explanation here exists for that one outcome — so you can walk into board day ready.</p>
      </section>
      <section className={`card ${s.card}`} aria-label="What makes it different">
        <div className="kicker">WHAT MAKES IT DIFFERENT</div>
        <ol className={s.different}>
          {DIFFERENT.map(([n, title, text], i) => (
            <li key={n} className={s.diff} style={{ animationDelay: `${i * 90}ms` }}>
              <span className={s.diffNo}>{n}</span>
              <span>
                <strong>{title}</strong>
                <span className={s.diffText}>{text}</span>
              </span>
            </li>
          ))}
        </ol>
      </section>
      <div className={s.links}>
        {[
          ["Help / FAQ", "/support"],
          ["Privacy policy", "/privacy"],
          ["Terms of service", "/terms"],
        ].map(([label, path]) => (
          <a key={path} href={`${site}${path}`} target="_blank" rel="noopener noreferrer" className="text-link">
            {label} <Icon name="external" size={14} />
          </a>
        ))}
      </div>
    </>
  );
}
