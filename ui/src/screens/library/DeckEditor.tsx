// A deck in the library: its figures, its cards and the card editor (a pasted picture is
// uploaded and named in the card's text).

import { useState, type ClipboardEvent } from "react";
import { Link } from "../../components/nav";
import { RichText } from "../../components/richtext";
import { useToast } from "../../components/toast";
import { errorText } from "../../frame/route";
import { libraryErrorText } from "../test/logic";
import { useLibraryOp } from "./LibraryScreen";
import { pastedPicture, pictureMarkdown, uploadPicture } from "./pictures";
import type { DeckDetail, DetailCard } from "./types";
import s from "./library.module.css";

export function DeckEditor({ detail, onDeleted }: { detail: DeckDetail; onDeleted: () => void }) {
  const op = useLibraryOp();
  const toast = useToast();
  const deck = detail.deck;
  const [editing, setEditing] = useState<DetailCard | null>(null);
  const [front, setFront] = useState("");
  const [back, setBack] = useState("");
  const [busy, setBusy] = useState(false);

  const paste = (set: (f: (text: string) => string) => void) => async (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const file = pastedPicture(e);
    if (!file) return;
    e.preventDefault();
    setBusy(true);
    const up = await uploadPicture("deck", deck.id, file);
    setBusy(false);
    if (!up.ok) return toast(libraryErrorText(up.error, up.reason, errorText), "bad");
    set((text) => (text ? `${text}\n\n` : "") + pictureMarkdown(up.path));
  };

  const save = async () => {
    setBusy(true);
    const done = editing
      ? await op({ op: "card.update", id: editing.id, front, back, baseUpdatedAt: editing.updatedAt })
      : await op({ op: "card.create", deckId: deck.id, front, back });
    setBusy(false);
    if (done) {
      setEditing(null);
      setFront("");
      setBack("");
    }
  };

  return (
    <article aria-label={`Deck ${deck.title}`}>
      <div className="kicker">DECK · {deck.subjectName}</div>
      <h2>{deck.title || "Untitled"}</h2>
      <p className={s.meta}>
        {deck.cardCount} cards · {deck.mastery.new} new · {deck.mastery.learning} learning · {deck.mastery.almost} almost ·{" "}
        {deck.mastery.mastered} mastered · {deck.due} due
      </p>
      <div className={s.actions}>
        <Link href={`/flashcards/review?deck=${encodeURIComponent(deck.id)}`}>Review due cards</Link>
        {deck.cardCount > 0 && <Link href={`/flashcards/cram?deck=${encodeURIComponent(deck.id)}`}>Cram all {deck.cardCount}</Link>}
        <button onClick={async () => (await op({ op: "item.delete", kind: "deck", ids: [deck.id] })) && onDeleted()}>Delete deck</button>
      </div>
      <section aria-label="Card editor" className={s.editor}>
        <h3>{editing ? "Edit card" : "New card"}</h3>
        <label>
          Front
          <textarea aria-label="Front" value={front} maxLength={8000} onChange={(e) => setFront(e.target.value)} onPaste={paste(setFront)} />
        </label>
        <label>
          Back
          <textarea aria-label="Back" value={back} maxLength={8000} onChange={(e) => setBack(e.target.value)} onPaste={paste(setBack)} />
        </label>
        <div className={s.actions}>
          <button onClick={() => void save()} disabled={busy || (!editing && !front.trim() && !back.trim())}>
            {editing ? "Save card" : "Add card"}
          </button>
          {editing && <button onClick={() => { setEditing(null); setFront(""); setBack(""); }}>Cancel</button>}
        </div>
      </section>
      <ol className={s.cards} aria-label="Cards">
        {detail.cards.map((card) => (
          <li key={card.id}>
            <div className={s.side}><RichText text={card.front || "—"} images={detail.images} /></div>
            <div className={s.side}><RichText text={card.back || "—"} images={detail.images} /></div>
            <div className={s.actions}>
              {card.cardType !== "occlusion" && (
                <button onClick={() => { setEditing(card); setFront(card.front); setBack(card.back); }}>Edit</button>
              )}
              <button onClick={() => void op({ op: "card.delete", id: card.id })}>Delete</button>
            </div>
          </li>
        ))}
      </ol>
    </article>
  );
}
