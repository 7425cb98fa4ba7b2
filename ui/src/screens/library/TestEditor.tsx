// An own practice test in the library: its questions, edited as a whole list and saved against
// the version the editor started from (a list changed elsewhere is refused, never overwritten).

import { useEffect, useRef, useState } from "react";
import { optionLabel } from "../../components/format";
import { Link } from "../../components/nav";
import { useToast } from "../../components/toast";
import { errorText } from "../../frame/route";
import { libraryErrorText, type StoredQuestion, type TestDetail } from "../test/logic";
import { useLibraryOp } from "./LibraryScreen";
import { uploadPicture } from "./pictures";
import s from "./library.module.css";

export const LABEL_STYLES = [
  { value: "letter", label: "Letters (A, B, C)" },
  { value: "number", label: "Numbers (1, 2, 3)" },
] as const;
type LabelStyle = (typeof LABEL_STYLES)[number]["value"];

/**
 * A question's picture: its thumbnail and "Remove picture", or a button that uploads a chosen
 * image for this test. `label` names the field ("question", "choice A", "explanation").
 */
export function PictureField({
  testId,
  path,
  urls,
  label,
  onChange,
  onUploaded,
}: {
  testId: string;
  path: string | null;
  urls: Record<string, string>;
  label: string;
  onChange: (path: string | null) => void;
  onUploaded: (path: string, sha256: string, preview: string) => void;
}) {
  const toast = useToast();
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const choose = async (file: File | undefined) => {
    if (!file) return;
    setBusy(true);
    const up = await uploadPicture("test", testId, file);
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

interface DraftOption {
  text: string;
  isCorrect: boolean;
  image: string | null;
}
interface DraftQuestion {
  type: "single" | "sata" | "select_n";
  stem: string;
  explanation: string;
  stemImage: string | null;
  explanationImage: string | null;
  selectN: number;
  options: DraftOption[];
}

const blankQuestion = (): DraftQuestion => ({
  type: "single",
  stem: "",
  explanation: "",
  stemImage: null,
  explanationImage: null,
  selectN: 2,
  options: [0, 1, 2, 3].map(() => ({ text: "", isCorrect: false, image: null })),
});

function draftOf(q: StoredQuestion): DraftQuestion {
  const type = q.type === "sata" || q.type === "select_n" ? q.type : "single";
  return {
    type,
    stem: q.stem ?? "",
    explanation: q.explanation ?? "",
    stemImage: q.stemImage ?? null,
    explanationImage: q.explanationImage ?? null,
    selectN: typeof q.select_n === "number" ? q.select_n : 2,
    options: (q.options ?? []).map((o) => ({ text: o.text ?? "", isCorrect: o.is_correct === true, image: o.image ?? null })),
  };
}

const requestOf = (q: DraftQuestion) => ({
  type: q.type,
  stem: q.stem,
  explanation: q.explanation,
  stemImage: q.stemImage,
  explanationImage: q.explanationImage,
  ...(q.type === "select_n" ? { selectN: q.selectN } : {}),
  options: q.options.map((o) => ({ text: o.text, isCorrect: o.isCorrect, image: o.image })),
});

export function TestEditor({ detail, onDeleted }: { detail: TestDetail; onDeleted: () => void }) {
  const op = useLibraryOp();
  const [questions, setQuestions] = useState<DraftQuestion[]>(() => detail.items.map(draftOf));
  const [saving, setSaving] = useState(false);
  const [labelStyle, setLabelStyle] = useState<LabelStyle>(detail.labelStyle === "number" ? "number" : "letter");
  // Pictures uploaded since the last save (path -> SHA-256) and their local previews.
  const [pending, setPending] = useState<Record<string, string>>({});
  const [previews, setPreviews] = useState<Record<string, string>>({});
  useEffect(() => () => Object.values(previews).forEach((u) => URL.revokeObjectURL(u)), []); // eslint-disable-line react-hooks/exhaustive-deps
  const urls = { ...(detail.images ?? {}), ...previews };
  const uploaded = (path: string, sha256: string, preview: string) => {
    setPending((p) => ({ ...p, [path]: sha256 }));
    setPreviews((p) => ({ ...p, [path]: preview }));
  };
  const id = detail.test.id;
  const change = (i: number, f: (q: DraftQuestion) => DraftQuestion) =>
    setQuestions((qs) => qs.map((q, j) => (j === i ? f(q) : q)));

  const save = async () => {
    setSaving(true);
    const done = await op(
      { op: "test.questions", id, version: detail.version, labelStyle, items: questions.map(requestOf), images: pending },
      "Saved.",
    );
    setSaving(false);
    if (done) setPending({});
  };

  return (
    <article aria-label={`Practice test ${detail.test.title}`}>
      <div className="kicker">PRACTICE TEST · {detail.test.subjectName ?? "General"}</div>
      <h2>{detail.test.title || "Untitled"}</h2>
      <div className={s.actions}>
        {detail.items.length > 0 && <Link href={`/test/${encodeURIComponent(id)}`}>Take test</Link>}
        <button onClick={async () => (await op({ op: "item.delete", kind: "test", ids: [id] })) && onDeleted()}>Delete test</button>
      </div>
      <label className={s.labelStyle}>
        Answer labels
        <select value={labelStyle} onChange={(e) => setLabelStyle(e.target.value as LabelStyle)}>
          {LABEL_STYLES.map((l) => <option key={l.value} value={l.value}>{l.label}</option>)}
        </select>
      </label>
      <ol className={s.questions} aria-label="Questions">
        {questions.map((q, i) => (
          <li key={i} aria-label={`Question ${i + 1}`}>
            <label>
              Type
              <select value={q.type} onChange={(e) => change(i, (x) => ({ ...x, type: e.target.value as DraftQuestion["type"] }))}>
                <option value="single">One answer</option>
                <option value="sata">Select all that apply</option>
                <option value="select_n">Select N</option>
              </select>
            </label>
            {q.type === "select_n" && (
              <label>
                N
                <input type="number" min={1} max={9} value={q.selectN} onChange={(e) => change(i, (x) => ({ ...x, selectN: Number(e.target.value) }))} />
              </label>
            )}
            <label>
              Stem
              <textarea aria-label={`Stem ${i + 1}`} value={q.stem} maxLength={8000} onChange={(e) => change(i, (x) => ({ ...x, stem: e.target.value }))} />
            </label>
            <PictureField testId={id} path={q.stemImage} urls={urls} label={`question ${i + 1}`} onUploaded={uploaded}
              onChange={(path) => change(i, (x) => ({ ...x, stemImage: path }))} />
            {q.options.map((o, k) => (
              <div key={k} className={s.option}>
                <span className={s.optionLabel}>{optionLabel(labelStyle, k)}</span>
                <input
                  type="checkbox"
                  aria-label={`Option ${k + 1} of question ${i + 1} is correct`}
                  checked={o.isCorrect}
                  onChange={(e) =>
                    change(i, (x) => ({ ...x, options: x.options.map((y, m) => (m === k ? { ...y, isCorrect: e.target.checked } : y)) }))
                  }
                />
                <input
                  aria-label={`Option ${k + 1} of question ${i + 1}`}
                  value={o.text}
                  maxLength={2000}
                  onChange={(e) => change(i, (x) => ({ ...x, options: x.options.map((y, m) => (m === k ? { ...y, text: e.target.value } : y)) }))}
                />
                <PictureField testId={id} path={o.image} urls={urls} label={`question ${i + 1} choice ${optionLabel(labelStyle, k)}`} onUploaded={uploaded}
                  onChange={(path) => change(i, (x) => ({ ...x, options: x.options.map((y, m) => (m === k ? { ...y, image: path } : y)) }))} />
              </div>
            ))}
            <label>
              Explanation
              <textarea value={q.explanation} maxLength={12000} onChange={(e) => change(i, (x) => ({ ...x, explanation: e.target.value }))} />
            </label>
            <PictureField testId={id} path={q.explanationImage} urls={urls} label={`explanation ${i + 1}`} onUploaded={uploaded}
              onChange={(path) => change(i, (x) => ({ ...x, explanationImage: path }))} />
            <button onClick={() => setQuestions((qs) => qs.filter((_, j) => j !== i))}>Remove question</button>
          </li>
        ))}
      </ol>
      <div className={s.actions}>
        <button onClick={() => setQuestions((qs) => [...qs, blankQuestion()])} disabled={questions.length >= 300}>Add question</button>
        <button onClick={() => void save()} disabled={saving}>Save questions</button>
      </div>
    </article>
  );
}
