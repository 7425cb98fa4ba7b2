// The reader's dialogs: a highlight's note, a bookmark's label, and a report of a problem on the
// page or in the selected text.

import { Dialog, HANDOUT_REPORT_REASONS, ReportDialog } from "../../components/dialogs";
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
}

export function ReaderDialogs({ busy, noteFor, setNoteFor, labelFor, setLabelFor, highlights, bookmarks, report }: DialogsProps) {
  const { addHighlight, editHighlight } = highlights;
  const saveLabel = async (id: string, text: string) => {
    if (await bookmarks.saveLabel(id, text)) setLabelFor(null);
  };
  return (
    <>
      {noteFor && (
        <Dialog title={noteFor.id ? "Note" : "Highlight with a note"} busy={busy} onClose={() => setNoteFor(null)}
          actions={<>
            <button type="button" className="btn btn-ghost" disabled={busy} onClick={() => setNoteFor(null)}>Cancel</button>
            <button type="button" className="btn" disabled={busy} onClick={async () => {
              const note = noteFor.text.trim() || null;
              const ok = noteFor.id
                ? await editHighlight(noteFor.id, { op: "note", note }, (h) => ({ ...h, note }))
                : await addHighlight(noteFor.sel!, noteFor.color, note);
              if (ok) setNoteFor(null);
            }}>Save</button>
          </>}>
          <textarea className="input" maxLength={2000} placeholder="Your note" value={noteFor.text} autoFocus
            onChange={(e) => setNoteFor({ ...noteFor, text: e.target.value })} rows={5} style={{ width: "100%" }} />
        </Dialog>
      )}
      {labelFor && (
        <Dialog title="Bookmark label" busy={busy} onClose={() => setLabelFor(null)}
          actions={<>
            <button type="button" className="btn btn-ghost" disabled={busy} onClick={() => setLabelFor(null)}>Cancel</button>
            <button type="button" className="btn" disabled={busy} onClick={() => void saveLabel(labelFor.id, labelFor.text)}>Save</button>
          </>}>
          <input className="input" maxLength={80} placeholder="Label (optional)" aria-label="Label" value={labelFor.text}
            onChange={(e) => setLabelFor({ ...labelFor, text: e.target.value })} style={{ width: "100%" }} />
        </Dialog>
      )}
      {report.report && (
        <ReportDialog busy={busy} reasons={HANDOUT_REPORT_REASONS} title={report.report.target === "page" ? "Report a problem on this page" : "Report this text"}
          quote={report.report.target === "text" ? report.report.quote : undefined} onClose={() => report.setReport(null)}
          onSubmit={(reason, details) => void report.sendReport(reason, details)} />
      )}
    </>
  );
}
