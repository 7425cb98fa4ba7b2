// The small popovers of the tutor: the chat-length ring, the credits pill and the mode menu, each
// closed by Escape or a press outside.

import { useEffect, useRef, useState } from "react";
import { Icon, type IconName } from "../../components/Icon";
import { Link } from "../../components/nav";
import { budgetFraction, type Budget, type TutorMode } from "./types";
import s from "./tutor.module.css";

/** Closes on Escape or a pointer press outside `ref`. */
export function useDismiss(open: boolean, ref: React.RefObject<HTMLElement | null>, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: globalThis.KeyboardEvent) => e.key === "Escape" && close();
    const onDown = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onDown);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onDown);
    };
  }, [open, ref, close]);
}

export function ChatLengthRing({ budget }: { budget: Budget }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const f = budgetFraction(budget);
  const p = budget.full ? 100 : Math.round(f * 100);
  const tone = budget.full || f >= 0.9 ? s.red : f >= 0.75 ? s.gold : s.grey;
  const r = 8;
  const c = 2 * Math.PI * r;
  let note: string;
  if (budget.full) {
    note = budget.helpChat
      ? "Velune can’t take more in this chat. Open the Tutor to keep going in a new chat."
      : "Velune can’t take more in this chat. Start a new chat to keep going. Your saved tests, decks and progress stay where they are.";
  } else if (f >= 0.75) {
    note = budget.helpChat
      ? "This chat is close to full. For a longer discussion, continue in a new chat in the Tutor."
      : "This chat is close to full. Start a new chat for your next topic to keep answers quick and focused.";
  } else {
    note = "Velune rereads the whole chat before every reply. When it fills up, you’ll start a new chat to keep going.";
  }
  return (
    <div className={s.popHost} ref={box}>
      <button
        type="button"
        className={`${s.ring} ${tone}`}
        aria-label={budget.full ? "Chat is full. Show details" : `Chat length, ${p} percent used. Show details`}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <svg width="20" height="20" viewBox="0 0 20 20" aria-hidden="true">
          <circle cx="10" cy="10" r={r} className={s.ringTrack} />
          <circle cx="10" cy="10" r={r} className={s.ringFill} strokeDasharray={`${c * f} ${c}`} transform="rotate(-90 10 10)" />
        </svg>
      </button>
      {open && (
        <div className={s.popover} role="dialog" aria-label="Chat length">
          <strong>{budget.full ? "This chat is full" : `${p}% used`}</strong>
          <p>{note}</p>
          <p className={s.popTitle}>Get the most from a chat</p>
          <ul>
            <li>Keep one topic per chat. Start a new chat when you move to another subject.</li>
            <li>Photos and PDFs fill a chat fastest. Attach only the pages you need.</li>
            <li>Each reply costs more credits as the chat grows, since Velune rereads all of it.</li>
            <li>Before starting fresh, ask Velune for a short recap and paste it into the new chat.</li>
          </ul>
          <Link href="/tutor" className={f >= 0.75 ? s.strongLink : undefined}>
            {budget.helpChat ? "Open the Tutor" : "Start a new chat"}
          </Link>
        </div>
      )}
    </div>
  );
}

const credits = new Intl.NumberFormat("en-PH");

export function CreditsPill({ balance }: { balance: number }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const low = balance <= 10;
  return (
    <div className={s.popHost} ref={box}>
      <button
        type="button"
        className={low ? `${s.pill} ${s.low}` : s.pill}
        // The name holds the balance as the pill shows it, grouped ("1,238").
        aria-label={`${credits.format(balance)} AI credits. Show details`}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="bolt" size={14} /> {credits.format(balance)}
      </button>
      {open && (
        <div className={`${s.popover} ${s.right}`} role="dialog" aria-label="AI credits">
          <strong>
            {credits.format(balance)} {balance === 1 ? "credit left" : "credits left"}
          </strong>
          <p>
            {balance <= 0
              ? "You’re out of credits. Top up in the app to keep chatting."
              : low
                ? "You’re running low."
                : "Shared with your phone, so spend them anywhere."}
          </p>
          <ul>
            <li>Each message to Velune spends credits based on the answer’s length.</li>
            <li>Credits never expire, so use them at your pace.</li>
            <li>Top up in the VEXA app on your phone, in the Tutor’s credits.</li>
          </ul>
        </div>
      )}
    </div>
  );
}

const MODE_ICONS: Record<string, IconName> = {
  auto_awesome: "star",
  route: "route",
  track_changes: "flag",
  school: "study",
  quiz: "test",
  cards: "cards",
};

export function modeIcon(icon: string | null | undefined): IconName {
  return icon && Object.hasOwn(MODE_ICONS, icon) ? MODE_ICONS[icon] : "tutor";
}

export function ModeMenu({ modes, mode, onMode }: { modes: TutorMode[]; mode: string; onMode: (key: string) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const current = modes.find((m) => m.key === mode);
  return (
    <div className={s.popHost} ref={box}>
      <button type="button" className={s.ghost} aria-label={`Mode: ${current?.label ?? "General"}. Change mode`} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name={modeIcon(current?.icon)} size={16} /> {current?.label ?? "General"}
      </button>
      {open && (
        <div className={`${s.popover} ${s.up}`} role="menu" aria-label="Choose a mode">
          {modes.map((m) => (
            <button
              key={m.key}
              type="button"
              role="menuitemradio"
              aria-checked={m.key === mode}
              className={s.menuItem}
              onClick={() => {
                onMode(m.key);
                setOpen(false);
              }}
            >
              <Icon name={modeIcon(m.icon)} size={16} />
              <span>
                <strong>{m.label}</strong>
                {m.description && <small>{m.description}</small>}
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
