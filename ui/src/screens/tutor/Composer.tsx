// The composer at the foot of the tutor stage: the message being written, its attachments (read
// by the tutor client as they are chosen), the mode menu of a new chat, the chat-length ring, and
// Send or Stop.

import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { Icon } from "../../components/Icon";
import { useTextLimit } from "../../components/TextLimit";
import { useToast } from "../../components/toast";
import { MAX_ATTACHMENT_BYTES, attachmentType, tutorErrorText, uploadTutorAttachment } from "./client";
import { ChatLengthRing, ModeMenu, useDismiss } from "./Popovers";
import type { Budget, TutorMode } from "./types";
import s from "./tutor.module.css";

export interface AttachedFile {
  key: string;
  kind: "image" | "pdf";
  name: string;
  state: "reading" | "ready" | "failed";
  id?: string;
}

export const MAX_IMAGES = 3;
export const COMPOSER_MAX = 32_000;

export interface ComposerProps {
  disabled: boolean;
  streaming: boolean;
  files: AttachedFile[];
  placeholder: string;
  /** The text being written; kept by the stage so a failed turn can give it back. */
  value: string;
  onValue(text: string): void;
  onSend(text: string): boolean;
  onStop(): void;
  onFiles(update: (files: AttachedFile[]) => AttachedFile[]): void;
  onBalance(balance: number): void;
  modes?: TutorMode[];
  mode?: string;
  onMode?(key: string): void;
  budget: Budget;
}

let fileKeys = 0;

export function Composer(props: ComposerProps) {
  const { disabled, streaming, files, placeholder, value, onValue: setValue, onSend, onStop, onFiles, onBalance, modes, mode, onMode, budget } = props;
  const area = useRef<HTMLTextAreaElement>(null);
  const sendStop = useRef<HTMLButtonElement>(null);
  const limit = useTextLimit(COMPOSER_MAX, value);
  const reading = files.some((f) => f.state === "reading");
  const ready = files.some((f) => f.state === "ready");
  const canSend = !disabled && !streaming && !reading && (value.trim() !== "" || ready);

  // Grows with its content up to 160 px.
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(160, el.scrollHeight)}px`;
  }, [value]);

  // A turn that ends gives the focus back unless another control took it. Send and Stop are one
  // button that the turn turns over: the focus it holds at the end (Send, now disabled, or Stop
  // just pressed) is the turn's, not a control the learner went to.
  useEffect(() => {
    const active = document.activeElement;
    if (!streaming && area.current && (active === document.body || active === null || active === sendStop.current)) area.current.focus();
  }, [streaming]);

  const send = () => {
    if (!canSend) return;
    if (onSend(value.trim())) setValue("");
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    send();
  };

  return (
    <div className={s.composer}>
      {files.length > 0 && (
        <div className={s.chips}>
          {files.map((f) => (
            <span key={f.key} className={s.chip} data-state={f.state}>
              <Icon name={f.kind === "pdf" ? "handout" : "image"} size={14} /> {f.name}
              {f.state === "reading" && <span className="spinner" aria-label="Uploading" />}
              {f.state === "failed" && " Failed"}
              <button type="button" className={s.chipX} aria-label={`Remove ${f.name}`} onClick={() => onFiles((cur) => cur.filter((x) => x.key !== f.key))}>
                <Icon name="close" size={12} />
              </button>
            </span>
          ))}
        </div>
      )}
      <textarea
        ref={area}
        className={s.input}
        aria-label="Message Velune"
        {...limit.field}
        rows={1}
        placeholder={placeholder}
        value={value}
        disabled={disabled && !streaming}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={onKey}
      />
      {limit.note}
      <div className={s.composerBar}>
        <AttachMenu files={files} disabled={disabled || streaming} onFiles={onFiles} onBalance={onBalance} />
        {modes && mode !== undefined && onMode && <ModeMenu modes={modes} mode={mode} onMode={onMode} />}
        <span className={s.grow} />
        <ChatLengthRing budget={budget} />
        {streaming ? (
          <button ref={sendStop} type="button" className={s.primary} onClick={onStop}>Stop</button>
        ) : (
          <button ref={sendStop} type="button" className={s.primary} disabled={!canSend} onClick={send} aria-label="Send">
            <Icon name="up" size={18} />
          </button>
        )}
      </div>
    </div>
  );
}

/** The attach button and its menu: up to three images, or one PDF alone. Each chosen file is
 *  checked, then uploaded while its chip says so; a refused or failed one is named in a toast. */
function AttachMenu({ files, disabled, onFiles, onBalance }: Pick<ComposerProps, "files" | "onFiles" | "onBalance"> & { disabled: boolean }) {
  const [menu, setMenu] = useState(false);
  const imageInput = useRef<HTMLInputElement>(null);
  const pdfInput = useRef<HTMLInputElement>(null);
  const menuBox = useRef<HTMLDivElement>(null);
  const toast = useToast();
  const menuId = useId();
  useDismiss(menu, menuBox, () => setMenu(false));
  const images = files.filter((f) => f.kind === "image").length;
  const hasPdf = files.some((f) => f.kind === "pdf");

  const take = (kind: "image" | "pdf", chosen: FileList | null) => {
    const list = Array.from(chosen ?? []).slice(0, kind === "image" ? MAX_IMAGES - images : 1);
    for (const file of list) {
      const type = attachmentType(kind, file.name, file.type);
      if (!type) {
        toast("Use a PDF, or a JPG, PNG, WebP or HEIC image.", "bad");
        continue;
      }
      if (file.size > MAX_ATTACHMENT_BYTES) {
        toast("That file is too large (10 MB at most).", "bad");
        continue;
      }
      const key = `f${++fileKeys}`;
      onFiles((cur) => [...cur, { key, kind, name: file.name, state: "reading" }]);
      void uploadTutorAttachment(kind, file.name, type, file).then((r) => {
        if (r.ok) {
          onFiles((cur) => cur.map((f) => (f.key === key ? { ...f, state: "ready", id: r.id } : f)));
          if (typeof r.balance === "number") onBalance(r.balance);
        } else {
          onFiles((cur) => cur.filter((f) => f.key !== key));
          toast(tutorErrorText(r.error), "bad");
        }
      });
    }
  };

  return (
    <div className={s.popHost} ref={menuBox}>
      <button type="button" className={s.iconButton} aria-label="Attach file" aria-haspopup="menu" aria-controls={menuId} aria-expanded={menu} disabled={disabled} onClick={() => setMenu((m) => !m)}>
        <Icon name="plus" size={18} />
      </button>
      {menu && (
        <div id={menuId} className={`${s.popover} ${s.up}`} role="menu" aria-label="Attach a file">
          <button type="button" role="menuitem" className={s.menuItem} disabled={hasPdf || images >= MAX_IMAGES} onClick={() => { setMenu(false); imageInput.current?.click(); }}>
            <Icon name="image" size={16} />
            <span><strong>Image</strong><small>JPG, PNG, WebP or HEIC, up to 10 MB, up to 3</small></span>
          </button>
          <button type="button" role="menuitem" className={s.menuItem} disabled={files.length > 0} onClick={() => { setMenu(false); pdfInput.current?.click(); }}>
            <Icon name="handout" size={16} />
            <span><strong>PDF document</strong><small>One PDF file, up to 10 MB</small></span>
          </button>
          <p className={s.muted}>Reading a file uses AI credits.</p>
        </div>
      )}
      <input ref={imageInput} type="file" hidden multiple accept="image/jpeg,image/png,image/webp,image/heic,.jpg,.jpeg,.png,.webp,.heic" data-testid="attach-image"
        onChange={(e) => { take("image", e.target.files); e.target.value = ""; }} />
      <input ref={pdfInput} type="file" hidden accept="application/pdf,.pdf" data-testid="attach-pdf"
        onChange={(e) => { take("pdf", e.target.files); e.target.value = ""; }} />
    </div>
  );
}
