// An own practice test in the library: its questions, edited as a whole list and saved against
// the version the editor started from (a list changed elsewhere is refused, never overwritten).

import { useState } from "react";
import { Link } from "../../components/nav";
import type { StoredQuestion, TestDetail } from "../test/logic";
import { useLibraryOp } from "./LibraryScreen";
import s from "./library.module.css";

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
  const id = detail.test.id;
  const change = (i: number, f: (q: DraftQuestion) => DraftQuestion) =>
    setQuestions((qs) => qs.map((q, j) => (j === i ? f(q) : q)));

  const save = async () => {
    setSaving(true);
    await op({ op: "test.questions", id, version: detail.version, labelStyle: detail.labelStyle ?? "letter", items: questions.map(requestOf) });
    setSaving(false);
  };

  return (
    <article aria-label={`Practice test ${detail.test.title}`}>
      <div className="kicker">PRACTICE TEST · {detail.test.subjectName ?? "General"}</div>
      <h2>{detail.test.title || "Untitled"}</h2>
      <div className={s.actions}>
        {detail.items.length > 0 && <Link href={`/test/${encodeURIComponent(id)}`}>Take test</Link>}
        <button onClick={async () => (await op({ op: "item.delete", kind: "test", ids: [id] })) && onDeleted()}>Delete test</button>
      </div>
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
            {q.options.map((o, k) => (
              <div key={k} className={s.option}>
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
              </div>
            ))}
            <label>
              Explanation
              <textarea value={q.explanation} maxLength={12000} onChange={(e) => change(i, (x) => ({ ...x, explanation: e.target.value }))} />
            </label>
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
