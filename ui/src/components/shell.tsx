// The visible frame around the screens: the sidebar shell, the dark focus frame of the gate and
// first-run pages, and the intro slides shown once before the first sign-in on a computer.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { accountActions } from "../frame/account";
import { PRODUCT_NAME } from "../frame/config";
import { readStoreStrict, writeStore } from "../frame/storage";
import { Icon, type IconName } from "./Icon";
import { useMenuButton } from "./menu";
import { Link, initialOf, useLinkPending, usePathname } from "./nav";

export const NAV_ITEMS: { label: string; path: string; icon: IconName }[] = [
  { label: "Home", path: "/", icon: "home" },
  { label: "Study", path: "/study", icon: "study" },
  { label: "Tutor", path: "/tutor", icon: "tutor" },
  { label: "Analytics", path: "/analytics", icon: "analytics" },
];

const STUDY_ROOTS = ["/study", "/review", "/handouts", "/library", "/bayanihan"];

const under = (path: string, root: string) => path === root || path.startsWith(`${root}/`);

/** Which sidebar entry is the current page for a path. */
export function isNavActive(itemPath: string, path: string): boolean {
  if (itemPath === "/") return path === "/";
  if (itemPath === "/study") return STUDY_ROOTS.some((r) => under(path, r));
  return under(path, itemPath);
}

export function BrandMark({ size = 32 }: { size?: number }) {
  return (
    <svg className="brand-mark" width={size} height={size} viewBox="6 6 188 188" aria-hidden="true" focusable="false">
      <rect x="7" y="7" width="186" height="186" rx="44" fill="var(--summit-tile)" stroke="var(--summit-edge)" strokeWidth="1.5" />
      <path d="M22 154 60 92l38 62z" fill="var(--summit-side)" opacity=".9" />
      <path d="M102 154l38-70 38 70z" fill="var(--summit-side)" opacity=".9" />
      <path d="M100 50 38 154h124z" fill="var(--summit-peak)" />
      <path d="M100 50 79.5 84.5l9.5-6 11 9 11-9 9.5 6z" fill="var(--summit-tile)" />
      <rect x="20" y="154" width="160" height="2.5" fill="var(--summit-ground)" opacity=".45" />
    </svg>
  );
}

function NavPending() {
  const { pending } = useLinkPending();
  return pending ? <span className="nav-pending" aria-hidden="true" /> : null;
}

export function SideNav() {
  const path = usePathname();
  return (
    <nav className="side-nav" aria-label="Main">
      {NAV_ITEMS.map((item) => {
        const active = isNavActive(item.path, path);
        return (
          <Link key={item.path} href={item.path} className={active ? "nav-item active" : "nav-item"} aria-current={active ? "page" : undefined}>
            <Icon name={item.icon} />
            <span>{item.label}</span>
            <NavPending />
          </Link>
        );
      })}
    </nav>
  );
}

export interface AccountMenuProps {
  name: string;
  providerLabel: string;
  supportUrl: string;
}

export function AccountMenu({ name, providerLabel, supportUrl }: AccountMenuProps) {
  const [open, setOpen] = useState(false);
  const menu = useMenuButton(open, setOpen);
  return (
    <div className="account" {...menu.area}>
      <button type="button" className="account-btn" {...menu.button}>
        <span className="avatar" aria-hidden="true">{initialOf(name)}</span>
        <span className="account-text">
          <span className="account-name">{name}</span>
          <span className="account-sub">{providerLabel}</span>
        </span>
        <Icon name="updown" size={16} className="account-chev" />
      </button>
      {open && (
        <div className="account-menu" aria-label="Account" {...menu.menu}>
          <Link href="/settings" role="menuitem" tabIndex={-1} className="menu-item">
            <Icon name="settings" size={18} /> Settings
          </Link>
          <Link href="/exams" role="menuitem" tabIndex={-1} className="menu-item">
            <Icon name="download" size={18} /> Exams on this computer
          </Link>
          <Link href="/credits" role="menuitem" tabIndex={-1} className="menu-item">
            <Icon name="bolt" size={18} /> AI credits
          </Link>
          <a href={supportUrl} role="menuitem" tabIndex={-1} className="menu-item" target="_blank" rel="noopener noreferrer">
            <Icon name="help" size={18} /> Help &amp; support
          </a>
          <div className="menu-sep" role="separator" />
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="menu-item danger"
            onClick={() => void accountActions.signOut().catch(() => {})}
          >
            <Icon name="signOut" size={18} /> Sign out
          </button>
        </div>
      )}
    </div>
  );
}

export interface AppShellProps {
  name: string;
  providerLabel: string;
  supportUrl: string;
  bleed?: boolean;
  notices?: ReactNode;
  children?: ReactNode;
}

export function AppShell({ name, providerLabel, supportUrl, bleed = false, notices, children }: AppShellProps) {
  return (
    <div className="shell">
      <aside className="sidebar">
        <Link href="/" className="brand">
          <BrandMark size={30} />
          <span className="brand-name serif">{PRODUCT_NAME}</span>
        </Link>
        <SideNav />
        <div className="sidebar-fill" />
        {notices}
        <AccountMenu name={name} providerLabel={providerLabel} supportUrl={supportUrl} />
      </aside>
      <main className={bleed ? "main main-bleed" : "main"}>{children}</main>
    </div>
  );
}

export function FocusFrame({ chapter, label, children }: { chapter?: ReactNode; label?: ReactNode; children?: ReactNode }) {
  return (
    <div className="app theme-dark focus">
      <main className="focus-inner">
        <div className="focus-brand">
          <BrandMark size={34} />
          <span className="serif">{PRODUCT_NAME}</span>
        </div>
        {chapter != null && label != null && (
          <div className="focus-chapter">
            <span>{chapter}</span>
            <span className="focus-rule" aria-hidden="true" />
            <span>{label}</span>
          </div>
        )}
        {children}
      </main>
    </div>
  );
}

interface Slide {
  kicker: string;
  lead: ReactNode;
  emphasis: string;
  plain?: boolean;
  tail?: string;
  body: string;
}

export const INTRO_SLIDES: Slide[] = [
  {
    kicker: "QUILLMARCH",
    lead: "Pass with ",
    emphasis: "quiet",
    tail: " confidence.",
    body: "A study companion built for the months — and the morning — of your board exam.",
  },
  {
    kicker: "PRACTICE WITH PURPOSE",
    lead: <>Ten minutes,<br /></>,
    emphasis: "every day.",
    plain: true,
    body: "Structured practice, random rounds, and full mock exams. Pick your pace; we keep the streak.",
  },
  {
    kicker: "ANY DEVICE",
    lead: <>Pick up where<br /></>,
    emphasis: "you left off.",
    body: "Your phone, your tablet and this computer stay in step — study offline and your progress syncs when you're back.",
  },
];

export const INTRO_KEY = "vexa.intro";

/** True once the intro was finished or skipped, and when storage cannot be read at all. */
export function introSeen(): boolean {
  try {
    return readStoreStrict("local", INTRO_KEY) === "1";
  } catch {
    return true;
  }
}

function Illustration({ n }: { n: number }) {
  if (n === 0)
    return (
      <svg viewBox="0 0 200 140" className="intro-art" aria-hidden="true">
        <path d="M100 30c-22-12-48-14-76-6v92c28-8 54-6 76 6 22-12 48-14 76-6V24c-28-8-54-6-76 6z" fill="var(--accent-tint)" stroke="var(--accent)" strokeWidth="2" />
        <path d="M100 30v92" stroke="var(--accent)" strokeWidth="2" />
        {[44, 56, 68, 80, 92].map((y, i) => (
          <g key={y} stroke="var(--accent)" strokeWidth="2" strokeLinecap="round" opacity={0.55 + i * 0.08}>
            <path d={`M36 ${y}h${48 - (i % 2) * 12}`} />
            <path d={`M114 ${y}h${50 - ((i + 1) % 2) * 14}`} />
          </g>
        ))}
      </svg>
    );
  if (n === 1)
    return (
      <svg viewBox="0 0 200 140" className="intro-art" aria-hidden="true">
        {[0, 1, 2, 3, 4].map((i) => {
          const h = 26 + i * 18;
          const last = i === 4;
          return <rect key={i} x={26 + i * 32} y={124 - h} width="22" height={h} rx="5" fill={last ? "var(--gold)" : "var(--accent-tint)"} stroke={last ? "var(--gold)" : "var(--accent)"} strokeWidth="2" />;
        })}
        <path d="M18 126h166" stroke="var(--accent)" strokeWidth="2" strokeLinecap="round" />
      </svg>
    );
  return (
    <svg viewBox="0 0 200 140" className="intro-art" aria-hidden="true">
      {[54, 38, 22].map((r, i) => (
        <circle key={r} cx="100" cy="70" r={r} fill={i === 1 ? "var(--accent-tint)" : "none"} stroke="var(--accent)" strokeWidth="2" />
      ))}
      <circle cx="100" cy="70" r="6" fill="var(--gold)" />
      <path d="M100 8v14M100 118v14M38 70h14M148 70h14" stroke="var(--accent)" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

export function IntroSlides({ onDone }: { onDone: () => void }) {
  const [at, setAt] = useState(0);
  const finish = () => {
    writeStore("local", INTRO_KEY, "1");
    onDone();
  };
  const slide = INTRO_SLIDES[at];
  const last = at === INTRO_SLIDES.length - 1;
  // The slides are a tab list: the left and right arrow keys move between them anywhere on the
  // page (not past the ends); a focused dot follows the slide shown.
  const dots = useRef<(HTMLButtonElement | null)[]>([]);
  const dotFocused = useRef(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey || (e.key !== "ArrowRight" && e.key !== "ArrowLeft")) return;
      e.preventDefault();
      dotFocused.current = dots.current.includes(document.activeElement as HTMLButtonElement);
      const step = e.key === "ArrowRight" ? 1 : -1;
      setAt((cur) => Math.min(INTRO_SLIDES.length - 1, Math.max(0, cur + step)));
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
  useEffect(() => {
    if (dotFocused.current) dots.current[at]?.focus();
    dotFocused.current = false;
  }, [at]);
  return (
    <div className="app theme-dark focus intro">
      <main className="focus-inner intro-inner">
        <div className="intro-top">
          <div className="focus-brand">
            <BrandMark size={34} />
            <span className="serif">{PRODUCT_NAME}</span>
          </div>
          <button type="button" className="btn-ghost intro-skip" onClick={finish}>
            SKIP
          </button>
        </div>
        <div className="intro-slide" key={at}>
          <Illustration n={at} />
          <div className="intro-text">
            <div className="kicker">{slide.kicker}</div>
            <h1 className="serif intro-title">
              {slide.lead}
              <em className={slide.plain ? "plain" : undefined}>{slide.emphasis}</em>
              {slide.tail}
            </h1>
            <p className="intro-body">{slide.body}</p>
          </div>
        </div>
        <div className="intro-bottom">
          <div role="tablist" aria-label="Intro slides" className="intro-dots">
            {INTRO_SLIDES.map((_, i) => (
              <button
                key={i}
                type="button"
                role="tab"
                aria-selected={i === at}
                aria-label={`Slide ${i + 1} of ${INTRO_SLIDES.length}`}
                tabIndex={i === at ? 0 : -1}
                ref={(el) => {
                  dots.current[i] = el;
                }}
                className={i === at ? "dot active" : "dot"}
                onClick={() => setAt(i)}
              />
            ))}
          </div>
          <button type="button" className="btn intro-next" aria-label={last ? "Continue to sign in" : "Next slide"} onClick={() => (last ? finish() : setAt(at + 1))}>
            <Icon name="chevron" size={20} />
          </button>
        </div>
      </main>
    </div>
  );
}
