// The reader's dialogs: a highlight's note, a bookmark's label, and a report of a problem on the
// page or in the selected text.

import { useRef } from "react";
import { Dialog, HANDOUT_REPORT_REASONS, ReportDialog } from "../../components/dialogs";
import { useTextLimit } from "../../components/TextLimit";
import type { NoteTarget } from "./HighlightPopover";
import type { Bookmarks, HandoutReport, Highlights } from "./useReaderMarks";

export type LabelTarget = { id: string; text: string };

interface DialogsProps {
  busy: boolean;
  noteFor: NoteTarget | null;
  setNoteFor: (note: NoteTarget | null) => void;
  labelFor: LabelTarget | null;
  setLabelFor: (label: LabelTarget | null) => void;
  highlights: Highlights;
  bookmarks: Bookmarks;
  report: HandoutReport;
  /** Puts the focus on the highlight's entry in the list (or on the text) when it has none. */
  focusAfter: (markId: string | null) => void;
}

export function ReaderDialogs({ busy, noteFor, setNoteFor, labelFor, setLabelFor, highlights, bookmarks, report, focusAfter }: DialogsProps) {
  const { addHighlight, editHighlight } = highlights;
  // The note dialog and the text's report open from the selection's toolbar, which is gone when
  // they close: the focus goes to the highlight saved, else back to the text.
  const saved = useRef<string | null>(null);
  // As a dialog's fallback for the focus: it does the moving itself, so the dialog has no control to focus.
  const backToSaved = () => (focusAfter(saved.current), null);
  const backToText = () => (focusAfter(null), null);
  const saveLabel = async (id: string, text: string) => {
    if (await bookmarks.saveLabel(id, text)) setLabelFor(null);
  };
  return (
    <>
      {noteFor && (
        <NoteDialog busy={busy} note={noteFor} onChange={setNoteFor} onClose={() => { saved.current = null; setNoteFor(null); }} returnFocus={backToSaved} onSave={async () => {
          const note = noteFor.text.trim() || null;
          const id = noteFor.id
            ? (await editHighlight(noteFor.id, { op: "note", note }, (h) => ({ ...h, note }))) && noteFor.id
            : await addHighlight(noteFor.sel!, noteFor.color, note);
          saved.current = id || null;
          if (id) setNoteFor(null);
        }} />
      )}
      {labelFor && (
        <LabelDialog busy={busy} label={labelFor} onChange={setLabelFor} onClose={() => setLabelFor(null)} onSave={() => void saveLabel(labelFor.id, labelFor.text)} />
      )}
      {report.report && (
        <ReportDialog busy={busy} reasons={HANDOUT_REPORT_REASONS} title={report.report.target === "page" ? "Report a problem on this page" : "Report this text"}
          quote={report.report.target === "text" ? report.report.quote : undefined} onClose={() => report.setReport(null)}
          returnFocus={backToText}
          onSubmit={(reason, details) => void report.sendReport(reason, details)} />
      )}
    </>
  );
}

interface EditProps<T> {
  busy: boolean;
  onChange: (next: T) => void;
  onClose: () => void;
  onSave: () => void;
}

function NoteDialog({ busy, note, onChange, onClose, onSave, returnFocus }: EditProps<NoteTarget> & { note: NoteTarget; returnFocus: () => null }) {
  const limit = useTextLimit(2000, note.text);
  return (
    <Dialog title={note.id ? "Note" : "Highlight with a note"} busy={busy} onClose={onClose} returnFocus={returnFocus}
      actions={<>
        <button type="button" className="btn btn-ghost" disabled={busy} onClick={onClose}>Cancel</button>
        <button type="button" className="btn" disabled={busy} onClick={onSave}>Save</button>
      </>}>
      <textarea className="input" {...limit.field} aria-label="Note" placeholder="Your note" value={note.text} autoFocus
        onChange={(e) => onChange({ ...note, text: e.target.value })} rows={5} style={{ width: "100%" }} />
      {limit.note}
    </Dialog>
  );
}

function LabelDialog({ busy, label, onChange, onClose, onSave }: EditProps<LabelTarget> & { label: LabelTarget }) {
  const limit = useTextLimit(80, label.text);
  return (
    <Dialog title="Bookmark label" busy={busy} onClose={onClose}
      actions={<>
        <button type="button" className="btn btn-ghost" disabled={busy} onClick={onClose}>Cancel</button>
        <button type="button" className="btn" disabled={busy} onClick={onSave}>Save</button>
      </>}>
      <input className="input" {...limit.field} placeholder="Label (optional)" aria-label="Label" value={label.text}
        onChange={(e) => onChange({ ...label, text: e.target.value })} style={{ width: "100%" }} />
      {limit.note}
    </Dialog>
  );
}
