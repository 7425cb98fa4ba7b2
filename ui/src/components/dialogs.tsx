// The dialog layer and its three dialog kinds: a plain dialog, a confirmation and a problem
// report. Dialogs cover the whole window whatever screen opened them; focus moves in on opening
// and goes back where it was on closing.

import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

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

const FOCUSABLE = "input, textarea, select, button:not(.dialog-backdrop)";

/**
 * Moves the focus into the dialog on opening (to the element marked data-autofocus, else the
 * first control) and restores it on closing.
 */
function useDialogFocus(box: React.RefObject<HTMLElement | null>, initial?: () => HTMLElement | null) {
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const target =
      initial?.() ??
      box.current?.querySelector<HTMLElement>("[data-autofocus]") ??
      box.current?.querySelector<HTMLElement>(FOCUSABLE) ??
      null;
    target?.focus();
    return () => {
      if (before && typeof before.focus === "function" && document.contains(before)) before.focus();
    };
    // Runs once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

function useEscape(onClose: () => void, busy: boolean) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !busy) {
        e.stopPropagation();
        onClose();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose, busy]);
}

function Backdrop({ onClose, busy }: { onClose: () => void; busy: boolean }) {
  return (
    <button
      type="button"
      className="dialog-backdrop"
      aria-label="Close"
      tabIndex={-1}
      onClick={() => {
        if (!busy) onClose();
      }}
    />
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
}

export function Dialog(props: DialogProps) {
  return (
    <DialogLayer>
      <DialogBox {...props} />
    </DialogLayer>
  );
}

function DialogBox({ title, lede, wide = false, busy = false, onClose, children, actions }: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useDialogFocus(box);
  useEscape(onClose, busy);
  return (
    <>
      <Backdrop onClose={onClose} busy={busy} />
      <div ref={box} className={wide ? "dialog wide" : "dialog"} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 id={titleId} className="dialog-title serif">{title}</h2>
        {lede != null && <p className="dialog-lede">{lede}</p>}
        <div className="dialog-body">{children}</div>
        {actions != null && <div className="dialog-actions">{actions}</div>}
      </div>
    </>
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
  return (
    <DialogLayer>
      <ConfirmBox {...props} />
    </DialogLayer>
  );
}

function ConfirmBox(props: ConfirmDialogProps) {
  const { title, message, confirmLabel, danger = false, typedWord, busy = false, onConfirm, onClose } = props;
  const { cancelLabel = "Cancel", onCancel = onClose, cancelDisabled = false, initialFocus = "cancel" } = props;
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const [typed, setTyped] = useState("");
  useDialogFocus(box, () => (typedWord ? input.current : initialFocus === "confirm" ? confirm.current : cancel.current));
  useEscape(onClose, busy);
  const ready = !busy && (!typedWord || typed.trim() === typedWord);
  return (
    <>
      <Backdrop onClose={onClose} busy={busy} />
      <div ref={box} className="dialog confirm" role="alertdialog" aria-modal="true" aria-labelledby={titleId}>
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
      </div>
    </>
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
}

export function ReportDialog({ busy = false, onSubmit, onClose, title = "Report this question", reasons = QUESTION_REPORT_REASONS, quote }: ReportDialogProps) {
  const [reason, setReason] = useState<string | null>(null);
  const [details, setDetails] = useState("");
  const name = useId();
  const canSubmit = reason !== null && !busy;
  return (
    <Dialog
      title={title}
      lede="Tell us what's wrong — our team reviews every report."
      busy={busy}
      onClose={onClose}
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
        <textarea className="input" placeholder="Add details (optional)" maxLength={1000} rows={3} value={details} onChange={(e) => setDetails(e.target.value)} />
      </label>
    </Dialog>
  );
}
