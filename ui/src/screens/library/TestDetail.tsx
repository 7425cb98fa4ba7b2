// An own practice test in the library: its figures, its questions, and the dialog that edits one
// question at a time. Every change saves the whole list against the version the pane shows, so a
// list changed elsewhere is refused, never overwritten.

import { useEffect, useId, useRef, useState } from "react";
import { Dialog } from "../../components/dialogs";
import { optionLabel, plural } from "../../components/format";
import { Link } from "../../components/nav";
import { RichText } from "../../components/richtext";
import { StatTile } from "../../components/StatTile";
import { LimitedInput, LimitedTextArea } from "../../components/TextLimit";
import { useToast } from "../../components/toast";
import { errorText } from "../../frame/route";
import { libraryErrorText } from "../common/library";
import { DetailHeader, detailTags, ItemMenu, subLine } from "./ItemMenu";
import {
  editable, EXPLANATION_MAX, MAX_OPTIONS, MIN_OPTIONS, newQuestion, OPTION_MAX, STEM_MAX, questionPoints, savedQuestion, typeLabel, TYPE_LABELS, validateQuestion, withType,
  type EditQuestion, type QuestionType,
} from "./logic";
import { useLibraryOp } from "./op";
import { uploadPicture } from "./pictures";
import type { FolderItem, LibraryExam, TestDetailReply } from "./types";
import s from "./library.module.css";

export const LABEL_STYLES = [
  { value: "letter", label: "Letters (A, B, C)" },
  { value: "number", label: "Numbers (1, 2, 3)" },
] as const;
type LabelStyle = (typeof LABEL_STYLES)[number]["value"];

/** Pictures uploaded since the last save (path → SHA-256) and their local previews. */
export function usePendingPictures(images: Record<string, string> | undefined) {
  const [pending, setPending] = useState<Record<string, string>>({});
  const [previews, setPreviews] = useState<Record<string, string>>({});
  const made = useRef<string[]>([]);
  useEffect(() => () => made.current.forEach((u) => URL.revokeObjectURL(u)), []);
  const uploaded = (path: string, sha256: string, preview: string) => {
    made.current.push(preview);
    setPending((p) => ({ ...p, [path]: sha256 }));
    setPreviews((p) => ({ ...p, [path]: preview }));
  };
  return { pending, urls: { ...(images ?? {}), ...previews }, uploaded, saved: () => setPending({}) };
}

/**
 * A question's picture: its thumbnail and "Remove picture", or a button that uploads a chosen
 * image for this test. `label` names the field ("question", "choice A", "explanation").
 */
export function PictureField({ path, urls, label, owner, onChange, onUploaded }: {
  path: string | null;
  urls: Record<string, string>;
  label: string;
  owner: string;
  onChange: (path: string | null) => void;
  onUploaded: (path: string, sha256: string, preview: string) => void;
}) {
  const toast = useToast();
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const choose = async (file: File | undefined) => {
    if (!file) return;
    setBusy(true);
    const up = await uploadPicture("test", owner, file);
    setBusy(false);
    if (!up.ok) return toast(libraryErrorText(up.error, up.reason, errorText), "bad");
    onUploaded(up.path, up.sha256, URL.createObjectURL(file));
    onChange(up.path);
  };
  if (path) {
    const url = urls[path];
    return (
      <div className={s.pictureField}>
        {url && <img src={url} alt={`${label} picture`} referrerPolicy="no-referrer" />}
        <button type="button" className="btn btn-ghost btn-sm" aria-label={`Remove ${label} picture`} onClick={() => onChange(null)}>Remove picture</button>
      </div>
    );
  }
  return (
    <div className={s.pictureField}>
      <button type="button" className="btn btn-ghost btn-sm" aria-label={`Add ${label} picture`} disabled={busy} onClick={() => input.current?.click()}>
        {busy ? "Uploading…" : "Picture"}
      </button>
      <input ref={input} type="file" accept="image/*" hidden onChange={(e) => {
        const file = e.currentTarget.files?.[0];
        e.currentTarget.value = "";
        void choose(file);
      }} />
    </div>
  );
}

/** A test's points: its stored figure, else the sum over its questions. */
const testPoints = (pointsPossible: number | null | undefined, questions: EditQuestion[]) =>
  pointsPossible || questions.reduce((n, q) => n + questionPoints(q), 0);

/** "(picture)" for a stem that is only a picture; pictures in the text as a mark. */
const stemLine = (q: EditQuestion) => q.stem.replace(/!\[[^\]]*\]\([^)]*\)/g, "🖼").replace(/\s+/g, " ").trim() || "(picture)";

type Editing = { at: number | null; seq: number } | null;

export function TestDetail({ detail, folders, exam }: { detail: TestDetailReply; folders: FolderItem[]; exam: LibraryExam | null }) {
  const op = useLibraryOp();
  const test = detail.test;
  const questions = detail.items.map(editable);
  const labelStyle: LabelStyle = detail.labelStyle === "number" ? "number" : "letter";
  const pictures = usePendingPictures(detail.images);
  const [editing, setEditing] = useState<Editing>(null);
  const mock = test.testType === "mock_exam";
  const points = testPoints(test.pointsPossible, questions);

  const save = async (items: EditQuestion[], style: LabelStyle = labelStyle) => {
    const done = await op(
      { op: "test.questions", id: test.id, version: detail.version, labelStyle: style, items: items.map(savedQuestion), images: pictures.pending },
      "Saved.",
    );
    if (done) pictures.saved();
    return !!done;
  };
  const saveQuestion = async (q: EditQuestion, addAnother: boolean) => {
    const at = editing?.at ?? null;
    const items = at === null ? [...questions, q] : questions.map((x, i) => (i === at ? q : x));
    if (!(await save(items))) return;
    setEditing(addAnother ? { at: null, seq: (editing?.seq ?? 0) + 1 } : null);
  };
  const deleteQuestion = async () => {
    const at = editing?.at;
    if (at === null || at === undefined) return;
    if (await save(questions.filter((_, i) => i !== at))) setEditing(null);
  };

  return (
    <article aria-label={`Practice test ${test.title}`} className={s.pane}>
      <DetailHeader kicker={mock ? "MOCK EXAM" : "PRACTICE TEST"} title={test.title} sub={subLine(test)} tags={detailTags(test)}
        menu={<ItemMenu kind="test" item={test} folders={folders} exam={exam} publishedCurrent={!!detail.publishedCurrent} itemCount={questions.length} />} />
      <div className={s.tiles}>
        <StatTile value={questions.length} label="QUESTIONS" />
        <StatTile value={test.attemptCount ?? 0} label="ATTEMPTS" />
        <StatTile value={test.bestCorrect !== null && test.bestCorrect !== undefined ? `${test.bestCorrect}/${points}` : "—"} label="BEST" />
      </div>
      <div className={s.actions}>
        {questions.length > 0 && <Link href={`/test/${encodeURIComponent(test.id)}`} className="btn">{mock ? "Start mock exam" : "Start quiz"}</Link>}
        <button type="button" className={questions.length > 0 ? "btn btn-ghost" : "btn"} onClick={() => setEditing({ at: null, seq: 0 })}>Add question</button>
      </div>
      <p className={s.help}>
        {mock ? "Timed, with answers and explanations at the end — like the real exam." : "Answers and explanations show as you go. Your best score is kept."}
      </p>
      <div className={s.sectionHead}>
        <span className="kicker">QUESTIONS</span>
        <span className={s.meta}>{plural(points, "point", "points")}</span>
        {questions.length > 0 && (
          // The style is stored with the questions: changing it saves the list.
          <label className={s.labelStyle}>
            Answer labels
            <select value={labelStyle} disabled={op.busy} onChange={(e) => void save(questions, e.target.value as LabelStyle)}>
              {LABEL_STYLES.map((l) => <option key={l.value} value={l.value}>{l.label}</option>)}
            </select>
          </label>
        )}
      </div>
      {questions.length === 0 ? (
        <p className={s.empty}>No questions yet — add the first one.</p>
      ) : (
        <ol className={s.rows} aria-label="Questions">
          {questions.map((q, i) => (
            <li key={i} className={s.questionRow}>
              <span className={s.number}>{i + 1}</span>
              <span className={s.rowMain}>
                <span className={s.clamp}>{stemLine(q)}</span>
                <span className={s.meta}>
                  {typeLabel(q).toUpperCase()} · KEY {q.options.flatMap((o, k) => (o.isCorrect ? [optionLabel(labelStyle, k)] : [])).join(", ")}
                </span>
              </span>
              <button type="button" className="btn btn-ghost btn-sm" aria-label={`Edit question ${i + 1}`} onClick={() => setEditing({ at: i, seq: 0 })}>Edit</button>
            </li>
          ))}
        </ol>
      )}
      {editing && (
        <QuestionEditor
          key={`${editing.at}:${editing.seq}`}
          testId={test.id}
          initial={editing.at === null ? null : questions[editing.at]}
          index={editing.at}
          labelStyle={labelStyle}
          urls={pictures.urls}
          busy={op.busy}
          onUploaded={pictures.uploaded}
          onSave={(q, more) => void saveQuestion(q, more)}
          onDelete={() => void deleteQuestion()}
          onClose={() => setEditing(null)}
        />
      )}
    </article>
  );
}

export function QuestionEditor({ testId, initial, index, labelStyle, urls, busy, onUploaded, onSave, onDelete, onClose }: {
  testId: string;
  initial: EditQuestion | null;
  index: number | null;
  labelStyle: LabelStyle;
  urls: Record<string, string>;
  busy: boolean;
  onUploaded: (path: string, sha256: string, preview: string) => void;
  onSave: (question: EditQuestion, addAnother: boolean) => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const [q, setQ] = useState<EditQuestion>(() => initial ?? newQuestion());
  const [preview, setPreview] = useState(false);
  // A text area inside its label would be named by its own text too.
  const ids = useId();
  const problem = validateQuestion(q);
  const isNew = initial === null;
  const single = q.type === "single";
  const label = (k: number) => optionLabel(labelStyle, k);
  const setOption = (k: number, change: Partial<EditQuestion["options"][number]>) =>
    setQ((x) => ({ ...x, options: x.options.map((o, i) => (i === k ? { ...o, ...change } : o)) }));
  const toggle = (k: number) =>
    setQ((x) => ({ ...x, options: x.options.map((o, i) => (single ? { ...o, isCorrect: i === k } : i === k ? { ...o, isCorrect: !o.isCorrect } : o)) }));
  const canSave = !busy && problem === null;

  return (
    <Dialog
      wide
      title={isNew ? "Add question" : `Question ${(index ?? 0) + 1}`}
      busy={busy}
      onClose={onClose}
      actions={
        <>
          {!isNew && <button type="button" className="btn btn-ghost danger" disabled={busy} onClick={onDelete}>Delete question</button>}
          <button type="button" className="btn btn-ghost" disabled={busy} onClick={onClose}>Cancel</button>
          {isNew && <button type="button" className="btn btn-ghost" disabled={!canSave} onClick={() => onSave(q, true)}>Save &amp; add another</button>}
          <button type="button" className="btn" disabled={!canSave} onClick={() => onSave(q, false)}>Save</button>
        </>
      }
    >
      <div className={s.editorTools}>
        <button type="button" className="btn btn-ghost btn-sm" aria-pressed={preview} onClick={() => setPreview((v) => !v)}>{preview ? "Edit" : "Preview"}</button>
      </div>
      {preview ? (
        <div className={s.preview} aria-label="Preview">
          <RichText text={q.stem} images={urls} />
          <ul className={s.previewOptions}>
            {q.options.map((o, k) => (
              <li key={k} className={o.isCorrect ? s.correct : undefined}>
                <strong>{label(k)}.</strong> <RichText text={o.text} inline images={urls} />
              </li>
            ))}
          </ul>
          {q.explanation.trim() && <RichText text={q.explanation} images={urls} />}
        </div>
      ) : (
        <div className={s.form}>
          <div className={s.field}>
            <label htmlFor={`${ids}-stem`}>Question</label>
            <LimitedTextArea id={`${ids}-stem`} data-autofocus="" className="input" rows={4} max={STEM_MAX} placeholder="Markdown and $LaTeX$ work here." value={q.stem}
              onChange={(e) => setQ({ ...q, stem: e.target.value })} />
          </div>
          <PictureField path={q.stemImage} urls={urls} label="question" owner={testId} onUploaded={onUploaded} onChange={(p) => setQ((x) => ({ ...x, stemImage: p }))} />
          <div className={s.typeRow}>
            <label className={s.field}>
              Type
              <select className="input" value={q.type} onChange={(e) => setQ((x) => withType(x, e.target.value as QuestionType))}>
                {(Object.keys(TYPE_LABELS) as QuestionType[]).map((t) => <option key={t} value={t}>{TYPE_LABELS[t]}</option>)}
              </select>
            </label>
            {q.type === "select_n" && (
              <label className={s.field}>
                N
                <input className="input" type="number" min={1} max={Math.max(1, q.options.length - 1)} value={q.selectN ?? 1}
                  onChange={(e) => {
                    const n = Math.trunc(Number(e.target.value));
                    setQ((x) => ({ ...x, selectN: Number.isFinite(n) && e.target.value !== "" ? n : 1 }));
                  }} />
              </label>
            )}
          </div>
          <fieldset className={s.choices}>
            <legend>Choices — mark the {single ? "correct one" : "correct ones"}</legend>
            {q.options.map((o, k) => (
              <div key={k} className={s.option}>
                <button type="button" role={single ? "radio" : "checkbox"} aria-checked={o.isCorrect} aria-label={`Choice ${label(k)} is correct`}
                  className={o.isCorrect ? s.markOn : s.mark} onClick={() => toggle(k)}>
                  {o.isCorrect ? "✓" : label(k)}
                </button>
                <span className={s.optionText}>
                  <LimitedInput className="input" aria-label={`Choice ${label(k)}`} max={OPTION_MAX} value={o.text} onChange={(e) => setOption(k, { text: e.target.value })} />
                </span>
                <PictureField path={o.image} urls={urls} label={`choice ${label(k)}`} owner={testId} onUploaded={onUploaded} onChange={(p) => setOption(k, { image: p })} />
                {q.options.length > MIN_OPTIONS && (
                  <button type="button" className="btn btn-ghost btn-sm" aria-label={`Remove choice ${label(k)}`}
                    onClick={() => setQ((x) => ({ ...x, options: x.options.filter((_, i) => i !== k) }))}>✕</button>
                )}
              </div>
            ))}
            {q.options.length < MAX_OPTIONS && (
              <button type="button" className="btn btn-ghost btn-sm" onClick={() => setQ((x) => ({ ...x, options: [...x.options, { text: "", isCorrect: false, image: null }] }))}>
                Add choice
              </button>
            )}
          </fieldset>
          <div className={s.field}>
            <label htmlFor={`${ids}-explanation`}>Explanation</label>
            <LimitedTextArea id={`${ids}-explanation`} className="input" rows={3} max={EXPLANATION_MAX} value={q.explanation}
              onChange={(e) => setQ({ ...q, explanation: e.target.value })} />
          </div>
          <PictureField path={q.explanationImage} urls={urls} label="explanation" owner={testId} onUploaded={onUploaded}
            onChange={(p) => setQ((x) => ({ ...x, explanationImage: p }))} />
        </div>
      )}
      {problem && <p className={s.problem} role="status">{problem}</p>}
    </Dialog>
  );
}
