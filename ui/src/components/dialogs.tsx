// The dialog layer and its three dialog kinds: a plain dialog, a confirmation and a problem
// report. Dialogs cover the whole window whatever screen opened them; focus moves in on opening
// and goes back where it was on closing.

import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { landFocus, tabDirection } from "./focus";
import { useTextLimit } from "./TextLimit";

/**
 * Renders its children as the last child of the element with class "app" (else the body), so
 * dialogs cover the whole window and take the theme. The host is looked up once mounted: the
 * screen that opens a dialog may be rendering that very element in the same pass.
 */
export function DialogLayer({ children }: { children?: ReactNode }) {
  const [host, setHost] = useState<Element | null>(null);
  useLayoutEffect(() => {
    const apps = document.querySelectorAll(".app");
    setHost(apps.length ? apps[apps.length - 1] : document.body);
  }, []);
  if (!host) return null;
  return createPortal(<div className="dialog-wrap">{children}</div>, host);
}

const FOCUSABLE = "input:not([disabled]), textarea:not([disabled]), select:not([disabled]), button:not([disabled]):not(.dialog-backdrop)";
// What Tab visits inside a dialog.
const TABBABLE =
  "a[href], button:not([disabled]):not(.dialog-backdrop), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex='-1'])";

// The open modal boxes, newest last: only the newest answers Tab and Escape, so a confirmation
// opened over a dialog keeps the keyboard to itself.
const openBoxes: HTMLElement[] = [];
const isTop = (box: HTMLElement | null) => !!box && openBoxes[openBoxes.length - 1] === box;

/**
 * Moves the focus into the dialog on opening (to the element `initial` names, else the one
 * marked data-autofocus, else the first control) and restores it on closing.
 */
function useDialogFocus(box: React.RefObject<HTMLElement | null>, initial?: () => HTMLElement | null, fallback?: () => HTMLElement | null) {
  // Where the focus was when the dialog opened, read as it first renders: by the time its effects
  // run, a field of its own marked autoFocus may have taken the focus already.
  const [before] = useState(() => document.activeElement as HTMLElement | null);
  useLayoutEffect(() => {
    const el = box.current;
    if (el) openBoxes.push(el);
    const usable = (n: HTMLElement | null | undefined) => (n && !(n as HTMLButtonElement).disabled ? n : null);
    const target =
      usable(initial?.()) ?? usable(el?.querySelector<HTMLElement>("[data-autofocus]")) ?? el?.querySelector<HTMLElement>(FOCUSABLE) ?? null;
    target?.focus();
    return () => {
      const at = el ? openBoxes.lastIndexOf(el) : -1;
      if (at >= 0) openBoxes.splice(at, 1);
      if (before && typeof before.focus === "function" && document.contains(before)) before.focus();
      // The control that opened the dialog may be gone or disabled once the dialog has done its
      // work ("Report" becomes "Reported"): the focus then goes where the next step is, once the
      // page has taken that change.
      if (fallback) queueMicrotask(() => landFocus(fallback()));
    };
    // Runs once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

/**
 * Keeps the keyboard inside the dialog while it is open: Tab and Shift+Tab go round its own
 * controls, and a focus that got outside (a click on the page behind) comes back in.
 */
function useFocusTrap(box: React.RefObject<HTMLElement | null>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const el = box.current;
      const way = tabDirection(e);
      if (!way || !el || !isTop(el)) return;
      const stops = [...el.querySelectorAll<HTMLElement>(TABBABLE)].filter((n) => n.getClientRects().length > 0);
      if (stops.length === 0) {
        e.preventDefault();
        return;
      }
      const first = stops[0];
      const last = stops[stops.length - 1];
      const active = document.activeElement;
      const inside = active instanceof Node && el.contains(active);
      const back = way === "back";
      if (!inside || (back ? active === first : active === last)) {
        e.preventDefault();
        (back ? last : first).focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [box]);
}

function useEscape(box: React.RefObject<HTMLElement | null>, onClose: () => void, busy: boolean) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !busy && isTop(box.current)) {
        e.stopPropagation();
        onClose();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [box, onClose, busy]);
}

function Backdrop({ onClose, busy, label }: { onClose: () => void; busy: boolean; label: string }) {
  return (
    <button
      type="button"
      className="dialog-backdrop"
      aria-label={label}
      tabIndex={-1}
      disabled={busy}
      onClick={() => {
        if (!busy) onClose();
      }}
    />
  );
}

export interface ModalProps {
  /** "dialog", or "alertdialog" for a confirmation. */
  role?: "dialog" | "alertdialog";
  className: string;
  /** The id of the heading that names the dialog. */
  labelledBy: string;
  /** The name of the backdrop button that closes the dialog. */
  backdropLabel?: string;
  busy?: boolean;
  onClose: () => void;
  /** The control that takes the focus on opening, when not the first one. */
  initialFocus?: () => HTMLElement | null;
  /** Where the focus goes on closing when the control that had it before can no longer take it. */
  returnFocus?: () => HTMLElement | null;
  children?: ReactNode;
}

/**
 * The frame every modal dialog shares: a full-window backdrop that closes it, the box with its
 * role and name, the focus taken on opening, kept inside while it is open and given back on
 * closing, and Escape to close (none of it while busy).
 */
export function Modal(props: ModalProps) {
  return (
    <DialogLayer>
      <ModalBox {...props} />
    </DialogLayer>
  );
}

function ModalBox({ role = "dialog", className, labelledBy, backdropLabel = "Close", busy = false, onClose, initialFocus, returnFocus, children }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box, initialFocus, returnFocus);
  useFocusTrap(box);
  useEscape(box, onClose, busy);
  return (
    <>
      <Backdrop onClose={onClose} busy={busy} label={backdropLabel} />
      <div ref={box} className={className} role={role} aria-modal="true" aria-labelledby={labelledBy}>
        {children}
      </div>
    </>
  );
}

export interface DialogProps {
  title: ReactNode;
  lede?: ReactNode;
  wide?: boolean;
  busy?: boolean;
  onClose: () => void;
  children?: ReactNode;
  actions?: ReactNode;
  returnFocus?: () => HTMLElement | null;
}

export function Dialog({ title, lede, wide = false, busy = false, onClose, children, actions, returnFocus }: DialogProps) {
  const titleId = useId();
  return (
    <Modal className={wide ? "dialog wide" : "dialog"} labelledBy={titleId} busy={busy} onClose={onClose} returnFocus={returnFocus}>
      <h2 id={titleId} className="dialog-title serif">{title}</h2>
      {lede != null && <p className="dialog-lede">{lede}</p>}
      <div className="dialog-body">{children}</div>
      {actions != null && <div className="dialog-actions">{actions}</div>}
    </Modal>
  );
}

export function Spinner() {
  return <span className="spinner" aria-hidden="true" />;
}

export interface ConfirmDialogProps {
  title: ReactNode;
  message?: ReactNode;
  confirmLabel: ReactNode;
  danger?: boolean;
  typedWord?: string;
  busy?: boolean;
  onConfirm: () => void;
  onClose: () => void;
  /** A second choice in place of "Cancel" (its own label and action). */
  cancelLabel?: ReactNode;
  onCancel?: () => void;
  cancelDisabled?: boolean;
  /** Where the focus starts when there is no typed word: "Cancel" unless asked otherwise. */
  initialFocus?: "cancel" | "confirm";
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  const { title, message, confirmLabel, danger = false, typedWord, busy = false, onConfirm, onClose } = props;
  const { cancelLabel = "Cancel", onCancel = onClose, cancelDisabled = false, initialFocus = "cancel" } = props;
  const input = useRef<HTMLInputElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const [typed, setTyped] = useState("");
  const ready = !busy && (!typedWord || typed.trim() === typedWord);
  return (
    <Modal
      role="alertdialog"
      className="dialog confirm"
      labelledBy={titleId}
      busy={busy}
      onClose={onClose}
      initialFocus={() => (typedWord ? input.current : initialFocus === "confirm" ? confirm.current : cancel.current)}
    >
      <h2 id={titleId} className="dialog-title serif">{title}</h2>
      {message != null && <div className="dialog-lede">{message}</div>}
      {typedWord && (
        <label className="field">
          <span className="sr-only">Type {typedWord}</span>
          <input ref={input} className="input" placeholder={typedWord} value={typed} onChange={(e) => setTyped(e.target.value)} autoComplete="off" spellCheck={false} />
        </label>
      )}
      <div className="dialog-actions">
        <button ref={cancel} type="button" className="btn-ghost" disabled={busy || cancelDisabled} onClick={onCancel}>
          {cancelLabel}
        </button>
        <button ref={confirm} type="button" className={danger ? "btn danger" : "btn"} disabled={!ready} onClick={onConfirm}>
          {busy && <Spinner />}
          {confirmLabel}
        </button>
      </div>
    </Modal>
  );
}

export interface Reason {
  key: string;
  label: string;
  description: string;
}

export const QUESTION_REPORT_REASONS: Reason[] = [
  { key: "wrong_answer_key", label: "Wrong answer key", description: "The option marked correct is wrong." },
  { key: "multiple_or_no_answer", label: "Multiple or no correct answer", description: "More than one option works, or none do." },
  { key: "typo_or_formatting", label: "Typo or formatting error", description: "Spelling, broken text, or layout problem." },
  { key: "confusing_wording", label: "Confusing or unclear wording", description: "The question or options are hard to follow." },
  { key: "explanation_problem", label: "Explanation is wrong or missing", description: "The rationale is incorrect or unhelpful." },
  { key: "image_problem", label: "Image problem", description: "An image is missing, wrong, or unreadable." },
  { key: "other", label: "Something else", description: "A problem not covered above." },
];

export const HANDOUT_REPORT_REASONS: Reason[] = [
  { key: "typo_or_wording", label: "Typo or wording", description: "Spelling, grammar, or a word that is wrong." },
  { key: "factual_error", label: "Wrong or outdated fact", description: "A rule, rate, figure, or law is incorrect." },
  { key: "math_or_formula", label: "Math or formula error", description: "A formula, solution, or answer is wrong." },
  { key: "figure_problem", label: "Figure or image problem", description: "A figure is missing, wrong, or unreadable." },
  { key: "formatting_layout", label: "Formatting or layout", description: "Broken text, tables, or spacing on the page." },
  { key: "confusing", label: "Confusing or unclear", description: "The explanation is hard to follow." },
  { key: "other", label: "Something else", description: "A problem not covered above." },
];

export interface ReportDialogProps {
  busy?: boolean;
  onSubmit: (reason: string, details: string) => void;
  onClose: () => void;
  title?: string;
  reasons?: Reason[];
  quote?: string;
  /** Where the focus goes once the report is sent and the control that opened the dialog is gone. */
  returnFocus?: () => HTMLElement | null;
}

export function ReportDialog({ busy = false, onSubmit, onClose, title = "Report this question", reasons = QUESTION_REPORT_REASONS, quote, returnFocus }: ReportDialogProps) {
  const [reason, setReason] = useState<string | null>(null);
  const [details, setDetails] = useState("");
  const detailsLimit = useTextLimit(1000, details);
  const name = useId();
  const canSubmit = reason !== null && !busy;
  return (
    <Dialog
      title={title}
      lede="Tell us what's wrong — our team reviews every report."
      busy={busy}
      onClose={onClose}
      returnFocus={returnFocus}
      actions={
        <>
          <button type="button" className="btn-ghost" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn" disabled={!canSubmit} onClick={() => canSubmit && onSubmit(reason, details.trim())}>
            {busy ? "Sending…" : "Submit report"}
          </button>
        </>
      }
    >
      {quote != null && <blockquote className="report-quote">{quote.replace(/\uFFFC/g, "…")}</blockquote>}
      <div role="radiogroup" aria-label="Reason" className="report-reasons">
        {reasons.map((r) => (
          <label key={r.key} className={reason === r.key ? "reason picked" : "reason"}>
            <input type="radio" name={name} value={r.key} checked={reason === r.key} onChange={() => setReason(r.key)} />
            <span className="reason-text">
              <span className="reason-label">{r.label}</span>
              <span className="reason-desc">{r.description}</span>
            </span>
          </label>
        ))}
      </div>
      <label className="field">
        <span className="sr-only">Details</span>
        <textarea className="input" placeholder="Add details (optional)" {...detailsLimit.field} rows={3} value={details} onChange={(e) => setDetails(e.target.value)} />
      </label>
      {detailsLimit.note}
    </Dialog>
  );
}
