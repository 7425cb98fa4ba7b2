// The library's dialogs: a name, a new test or deck, a subject, a folder to move into, a
// publication to Bayanihan.

import { useState } from "react";
import { Dialog } from "../../components/dialogs";
import { useTextLimit } from "../../components/TextLimit";
import { cleanName, GENERAL, subjectChoices, type FolderOption, type SubjectChoice } from "./folders";
import s from "./library.module.css";

export const TITLE_MAX = 120;
export const FOLDER_NAME_MAX = 80;

/** "Cancel" and the confirming button of a dialog. */
function Actions({ busy, onClose, label, disabled, onConfirm }: { busy: boolean; onClose: () => void; label: string; disabled: boolean; onConfirm: () => void }) {
  return (
    <>
      <button type="button" className="btn btn-ghost" disabled={busy} onClick={onClose}>Cancel</button>
      <button type="button" className="btn" disabled={disabled} onClick={onConfirm}>{label}</button>
    </>
  );
}

export function NameDialog({
  title,
  label,
  initial = "",
  max,
  confirm,
  busy = false,
  onConfirm,
  onClose,
}: {
  title: string;
  label: string;
  initial?: string;
  max: number;
  confirm: string;
  busy?: boolean;
  onConfirm: (name: string) => void;
  onClose: () => void;
}) {
  const [value, setValue] = useState(initial);
  const limit = useTextLimit(max, value);
  const name = cleanName(value, initial, max);
  const submit = () => {
    if (name !== null && !busy) onConfirm(name);
  };
  return (
    <Dialog
      title={title}
      busy={busy}
      onClose={onClose}
      actions={<Actions busy={busy} onClose={onClose} label={confirm} disabled={busy || name === null} onConfirm={submit} />}
    >
      <label className={s.field}>
        {label}
        <input className="input" value={value} {...limit.field} onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), submit())} />
      </label>
      {limit.note}
    </Dialog>
  );
}

function SubjectSelect({ choices, value, onChange }: { choices: SubjectChoice[]; value: string; onChange: (name: string) => void }) {
  return (
    <label className={s.field}>
      Subject
      <select className="input" value={value} onChange={(e) => onChange(e.target.value)}>
        {choices.map((c) => <option key={c.name} value={c.name}>{c.name}</option>)}
      </select>
    </label>
  );
}

export interface CreateItem {
  title: string;
  subjectId: string | null;
  subjectName: string;
  testType?: "quiz" | "mock_exam";
}

export function CreateItemDialog({
  kind,
  subjects,
  busy = false,
  onCreate,
  onClose,
}: {
  kind: "test" | "deck";
  subjects: { id: string; name: string }[];
  busy?: boolean;
  onCreate: (item: CreateItem) => void;
  onClose: () => void;
}) {
  const choices = subjectChoices(subjects);
  const [title, setTitle] = useState("");
  const titleLimit = useTextLimit(TITLE_MAX, title);
  const [subject, setSubject] = useState(GENERAL);
  const [testType, setTestType] = useState<"quiz" | "mock_exam">("quiz");
  const name = title.replace(/\s+/g, " ").trim();
  const chosen = choices.find((c) => c.name === subject) ?? choices[choices.length - 1];
  const create = () => {
    if (name && !busy) onCreate({ title: name, subjectId: chosen.id, subjectName: chosen.name, ...(kind === "test" ? { testType } : {}) });
  };
  return (
    <Dialog
      title={kind === "test" ? "New test" : "New deck"}
      lede={kind === "test"
        ? "Name it and pick a format — add a subject if it fits one. Questions come next."
        : "Name your deck — add a subject if it fits one. Cards come next."}
      busy={busy}
      onClose={onClose}
      actions={<Actions busy={busy} onClose={onClose} label="Create" disabled={busy || !name} onConfirm={create} />}
    >
      <label className={s.field}>
        Title
        <input className="input" value={title} {...titleLimit.field} onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), create())} />
      </label>
      {titleLimit.note}
      <SubjectSelect choices={choices} value={subject} onChange={setSubject} />
      {kind === "test" && (
        <fieldset className={s.field}>
          <legend>Format</legend>
          <label><input type="radio" name="format" checked={testType === "quiz"} onChange={() => setTestType("quiz")} /> Quiz · instant feedback</label>
          <label><input type="radio" name="format" checked={testType === "mock_exam"} onChange={() => setTestType("mock_exam")} /> Mock exam · timed</label>
        </fieldset>
      )}
    </Dialog>
  );
}

export function SubjectDialog({
  subjects,
  current,
  busy = false,
  onSave,
  onClose,
}: {
  subjects: { id: string; name: string }[];
  current: string | null | undefined;
  busy?: boolean;
  onSave: (choice: SubjectChoice) => void;
  onClose: () => void;
}) {
  const choices = subjectChoices(subjects);
  const start = choices.some((c) => c.name === current) ? current! : GENERAL;
  const [subject, setSubject] = useState(start);
  const chosen = choices.find((c) => c.name === subject) ?? choices[choices.length - 1];
  return (
    <Dialog
      title="Change subject"
      lede="Files it under another subject. A published copy shows the change after you republish."
      busy={busy}
      onClose={onClose}
      actions={<Actions busy={busy} onClose={onClose} label="Save" disabled={busy || subject === start} onConfirm={() => onSave(chosen)} />}
    >
      <SubjectSelect choices={choices} value={subject} onChange={setSubject} />
    </Dialog>
  );
}

export function MoveDialog({
  title,
  options,
  current,
  busy = false,
  onMove,
  onClose,
}: {
  title: string;
  options: FolderOption[];
  current: string | null;
  busy?: boolean;
  onMove: (folderId: string | null) => void;
  onClose: () => void;
}) {
  const [choice, setChoice] = useState<string | null>(current);
  const row = (id: string | null, name: string, depth: number) => (
    <label key={id ?? "root"} className={s.moveRow} style={{ paddingLeft: 18 * depth }}>
      <input type="radio" name="folder" checked={choice === id} onChange={() => setChoice(id)} /> {name}
    </label>
  );
  return (
    <Dialog
      title={title}
      busy={busy}
      onClose={onClose}
      actions={<Actions busy={busy} onClose={onClose} label="Move" disabled={busy || choice === current} onConfirm={() => onMove(choice)} />}
    >
      <div role="radiogroup" aria-label="Folder" className={s.moveList}>
        {row(null, "Unfiled (shelf root)", 0)}
        {options.map((o) => row(o.id, o.name, o.depth))}
      </div>
    </Dialog>
  );
}

export const DESCRIPTION_MAX = 2000;

export function PublishDialog({
  title,
  count,
  noun,
  catalog,
  republish,
  busy = false,
  onPublish,
  onClose,
}: {
  title: string;
  count: number;
  noun: string;
  catalog: string | null;
  republish: boolean;
  busy?: boolean;
  onPublish: (description: string) => void;
  onClose: () => void;
}) {
  const [description, setDescription] = useState("");
  const descriptionLimit = useTextLimit(DESCRIPTION_MAX, description);
  const label = republish ? "Republish" : "Publish";
  return (
    <Dialog
      title={republish ? "Republish" : "Publish to Bayanihan"}
      lede={republish
        ? <>Pushes your latest “{title}” to everyone who downloads it.</>
        : <>This shares “{title}” publicly. Anyone studying this exam can download it — you can unpublish anytime.</>}
      busy={busy}
      onClose={onClose}
      actions={<Actions busy={busy} onClose={onClose} label={busy ? "Publishing…" : label} disabled={busy} onConfirm={() => onPublish(description.trim())} />}
    >
      <dl className={s.publishLines}>
        {catalog && <div><dt className="kicker">CATALOG</dt><dd>{catalog}</dd></div>}
        <div><dt className="kicker">{noun.toUpperCase()}</dt><dd>{count}</dd></div>
      </dl>
      {!republish && (
        <>
          <label className={s.field}>
            Description (optional)
            <textarea className="input" rows={3} {...descriptionLimit.field} value={description} onChange={(e) => setDescription(e.target.value)} />
          </label>
          {descriptionLimit.note}
        </>
      )}
    </Dialog>
  );
}
