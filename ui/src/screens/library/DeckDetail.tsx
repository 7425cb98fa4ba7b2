// A deck in the library: its figures and mastery, the ways into review and cram, its cards, and
// the dialog that writes a text card (pictures chosen or pasted are uploaded and named in the
// card's text).

import { useId, useRef, useState, type ClipboardEvent, type MutableRefObject } from "react";
import { ConfirmDialog, Dialog } from "../../components/dialogs";
import { plural } from "../../components/format";
import { Link } from "../../components/nav";
import { RichText } from "../../components/richtext";
import { StatTile } from "../../components/StatTile";
import { LimitedTextArea } from "../../components/TextLimit";
import { useToast } from "../../components/toast";
import { errorText } from "../../frame/route";
import { libraryErrorText } from "../common/library";
import { DetailHeader, detailTags, ItemMenu, subLine } from "./ItemMenu";
import { BUCKETS, CARD_SIDE_MAX, cardBucket, dueLabel, insertPicture, listLine } from "./logic";
import { useLibraryOp } from "./op";
import { pastedPicture, uploadPicture } from "./pictures";
import { usePendingPictures } from "./TestDetail";
import type { DeckDetail as DeckDetailReply, DetailCard, FolderItem, LibraryExam } from "./types";
import s from "./library.module.css";

type Editing = { card: DetailCard | null; seq: number } | null;

export function DeckDetail({ detail, folders, exam }: { detail: DeckDetailReply; folders: FolderItem[]; exam: LibraryExam | null }) {
  const op = useLibraryOp();
  const deck = detail.deck;
  const pictures = usePendingPictures(detail.images);
  const [editing, setEditing] = useState<Editing>(null);
  const [deleting, setDeleting] = useState<DetailCard | null>(null);
  const now = Date.now();
  const { mastery, cardCount, due } = deck;
  const share = (n: number) => `${(100 * n) / Math.max(1, cardCount)}%`;

  const save = async (front: string, back: string, addAnother: boolean) => {
    const card = editing?.card ?? null;
    const done = card
      ? await op({ op: "card.update", id: card.id, baseUpdatedAt: card.updatedAt, front, back, images: pictures.pending }, "Card saved.")
      : await op({ op: "card.create", deckId: deck.id, front, back, images: pictures.pending }, "Card added.");
    if (!done) return false;
    pictures.saved();
    if (!addAnother) setEditing(null);
    return true;
  };

  return (
    <article aria-label={`Deck ${deck.title}`} className={s.pane}>
      <DetailHeader kicker="FLASHCARD DECK" title={deck.title} sub={subLine(deck)} tags={detailTags(deck)}
        menu={<ItemMenu kind="deck" item={deck} folders={folders} exam={exam} publishedCurrent={!!detail.publishedCurrent} itemCount={cardCount} />} />
      <div className={s.tiles}>
        <StatTile value={cardCount} label="CARDS" />
        <StatTile value={due} label="DUE TODAY" />
        <StatTile value={mastery.mastered} label="MASTERED" />
      </div>
      {cardCount > 0 && (
        <div className={s.mastery}>
          <div className={s.masteryBar} role="img"
            aria-label={`${mastery.new} new, ${mastery.learning} learning, ${mastery.almost} almost, ${mastery.mastered} mastered`}>
            {BUCKETS.map((b) => <span key={b.key} className={s[`bucket_${b.key}`]} style={{ width: share(mastery[b.key]) }} />)}
          </div>
          <ul className={s.legend}>
            {BUCKETS.map((b) => (
              <li key={b.key}><span className={`${s.dot} ${s[`bucket_${b.key}`]}`} aria-hidden="true" />{mastery[b.key]} {b.label}</li>
            ))}
          </ul>
        </div>
      )}
      <div className={s.actions}>
        {due > 0 && (
          <Link href={`/flashcards/review?deck=${encodeURIComponent(deck.id)}`} className="btn">Review {plural(due, "due card", "due cards")}</Link>
        )}
        {cardCount > 0 && (
          <Link href={`/flashcards/cram?deck=${encodeURIComponent(deck.id)}`} className={due > 0 ? "btn btn-ghost" : "btn"}>Cram all {cardCount}</Link>
        )}
        <button type="button" className={cardCount > 0 ? "btn btn-ghost" : "btn"} onClick={() => setEditing({ card: null, seq: 0 })}>Add card</button>
      </div>
      <div className={s.sectionHead}>
        <span className="kicker">CARDS</span>
        <span className={s.meta}>Picture-occlusion cards are edited on your phone.</span>
      </div>
      {detail.cards.length === 0 ? (
        <p className={s.empty}>No cards yet — add the first one.</p>
      ) : (
        <ol className={s.rows} aria-label="Cards">
          {detail.cards.map((card) => {
            const picture = card.cardType === "occlusion";
            const bucket = cardBucket(card);
            return (
              <li key={card.id} className={s.cardRow}>
                <span className="tag">{picture ? "OCCLUSION" : "BASIC"}</span>
                <span className={s.rowMain}>
                  <span className={s.oneLine}>{picture ? "Picture card" : listLine(card.front)}</span>
                  {!picture && <span className={`${s.oneLine} ${s.meta}`}>{listLine(card.back)}</span>}
                </span>
                <span className={`${s.bucketLabel} ${s[`text_${bucket}`]}`}>{BUCKETS.find((b) => b.key === bucket)!.label}</span>
                <span className={s.due}>{dueLabel(card, now)}</span>
                {!picture && <button type="button" className="btn btn-ghost btn-sm" onClick={() => setEditing({ card, seq: 0 })}>Edit</button>}
                <button type="button" className="btn btn-ghost btn-sm" aria-label="Delete card" onClick={() => setDeleting(card)}>✕</button>
              </li>
            );
          })}
        </ol>
      )}
      {editing && (
        <CardEditor key={`${editing.card?.id ?? "new"}:${editing.seq}`} deckId={deck.id} initial={editing.card} urls={pictures.urls} busy={op.busy}
          onUploaded={pictures.uploaded} onSave={save} onClose={() => setEditing(null)} />
      )}
      {deleting && (
        <ConfirmDialog title="Delete this card?" danger confirmLabel="Delete" busy={op.busy} onClose={() => setDeleting(null)}
          message={deleting.cardType === "occlusion"
            ? "Every card of this picture is removed, on every device."
            : "It's removed from every device, along with its review history."}
          onConfirm={async () => (await op({ op: "card.delete", id: deleting.id }, "Card deleted.")) && setDeleting(null)} />
      )}
    </article>
  );
}

export function CardEditor({ deckId, initial, urls, busy, onUploaded, onSave, onClose }: {
  deckId: string;
  initial: DetailCard | null;
  urls: Record<string, string>;
  busy: boolean;
  onUploaded: (path: string, sha256: string, preview: string) => void;
  onSave: (front: string, back: string, addAnother: boolean) => Promise<boolean>;
  onClose: () => void;
}) {
  const [front, setFront] = useState(initial?.front ?? "");
  const [back, setBack] = useState(initial?.back ?? "");
  const [preview, setPreview] = useState(false);
  const blank = !front.trim() && !back.trim();
  // Typing and pasting stop at the limit; a picture put in at the caret may pass it, and the
  // count under the side says by how much.
  const over = front.length > CARD_SIDE_MAX || back.length > CARD_SIDE_MAX;
  const unchanged = initial !== null && front === initial.front && back === initial.back;
  const frontArea = useRef<HTMLTextAreaElement | null>(null);
  const saveAnother = async () => {
    if (await onSave(front, back, true)) {
      setFront("");
      setBack("");
      // The next card starts where the last one did; the button just pressed is disabled now.
      setPreview(false);
      requestAnimationFrame(() => frontArea.current?.focus());
    }
  };
  return (
    <Dialog
      wide
      title={initial ? "Edit card" : "Add card"}
      busy={busy}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn btn-ghost" disabled={busy} onClick={onClose}>Cancel</button>
          {!initial && <button type="button" className="btn btn-ghost" disabled={busy || blank || over} onClick={() => void saveAnother()}>Save &amp; add another</button>}
          <button type="button" className="btn" disabled={busy || blank || over || unchanged} onClick={() => void onSave(front, back, false)}>Save</button>
        </>
      }
    >
      <div className={s.editorTools}>
        <button type="button" className="btn btn-ghost btn-sm" aria-pressed={preview} onClick={() => setPreview((v) => !v)}>{preview ? "Edit" : "Preview"}</button>
      </div>
      {preview ? (
        <div className={s.previewCards}>
          <section aria-label="Front preview" className={s.previewCard}><span className="kicker">FRONT</span><RichText text={front || "—"} images={urls} /></section>
          <section aria-label="Back preview" className={s.previewCard}><span className="kicker">BACK</span><RichText text={back || "—"} images={urls} /></section>
        </div>
      ) : (
        <div className={s.form}>
          <CardTextField label="Front" value={front} onChange={setFront} deckId={deckId} onUploaded={onUploaded} areaRef={frontArea} autoFocus />
          <CardTextField label="Back" value={back} onChange={setBack} deckId={deckId} onUploaded={onUploaded} />
        </div>
      )}
    </Dialog>
  );
}

/** A card side: its text and "Insert picture"; a picture chosen or pasted goes in at the caret. */
export function CardTextField({ label, value, onChange, deckId, onUploaded, areaRef, autoFocus = false }: {
  label: string;
  value: string;
  onChange: (text: string) => void;
  deckId: string;
  onUploaded: (path: string, sha256: string, preview: string) => void;
  /** Also receives the text area (to give it the focus). */
  areaRef?: MutableRefObject<HTMLTextAreaElement | null>;
  /** Where the editor's focus starts. */
  autoFocus?: boolean;
}) {
  const toast = useToast();
  const id = useId();
  const area = useRef<HTMLTextAreaElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const insert = async (file: File | null | undefined) => {
    if (!file) return;
    const caret = area.current ? area.current.selectionStart : null;
    setBusy(true);
    const up = await uploadPicture("deck", deckId, file);
    setBusy(false);
    if (!up.ok) return toast(libraryErrorText(up.error, up.reason, errorText), "bad");
    onUploaded(up.path, up.sha256, URL.createObjectURL(file));
    const next = insertPicture(area.current?.value ?? value, caret, up.path);
    onChange(next.text);
    requestAnimationFrame(() => area.current?.setSelectionRange(next.caret, next.caret));
  };
  const paste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const file = pastedPicture(e);
    if (!file) return;
    e.preventDefault();
    void insert(file);
  };
  return (
    <div className={s.cardField}>
      <div className={s.cardFieldHead}>
        <label htmlFor={id}>{label}</label>
        <button type="button" className="btn btn-ghost btn-sm" disabled={busy} aria-label={`Insert picture in ${label.toLowerCase()}`}
          onClick={() => input.current?.click()}>
          {busy ? "Uploading…" : "Insert picture"}
        </button>
        <input ref={input} type="file" accept="image/*" hidden onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          e.currentTarget.value = "";
          void insert(file);
        }} />
      </div>
      <LimitedTextArea id={id} ref={(el) => {
        area.current = el;
        if (areaRef) areaRef.current = el;
      }} data-autofocus={autoFocus ? "" : undefined} className="input" rows={4} max={CARD_SIDE_MAX} value={value} onChange={(e) => onChange(e.target.value)} onPaste={paste} />
    </div>
  );
}
