// "/exams": the account's exams on this computer, downloaded or not, with live install progress.

import { useState } from "react";
import { grouped } from "../../components/format";
import { Icon } from "../../components/Icon";
import { ExamsSkeleton } from "../../components/skeleton";
import { useToast } from "../../components/toast";
import {
  downloadExam,
  installState,
  PHASE_WORDS,
  progressFraction,
  useExamList,
  useExamProgress,
  type ExamEntry,
  type ExamProgress,
} from "../common/examClient";
import s from "./exams.module.css";

export function downloadErrorText(code: string): string {
  if (code === "offline") return "You're offline. Connect to download this exam.";
  if (code === "rate_limited") return "That's a lot of downloads today. Try again tomorrow.";
  return "Couldn't download that exam. Try again.";
}

export function questionCountText(n: number): string {
  if (n >= 1000) return `${grouped(Math.floor(n / 1000) * 1000)}+`;
  return grouped(n);
}

export interface ExamRowProps {
  exam: ExamEntry;
  progress: ExamProgress | undefined;
  busy: boolean;
  disabled: boolean;
  online: boolean;
  onDownload: (exam: ExamEntry) => void;
}

export function ExamRow({ exam, progress, busy, disabled, online, onDownload }: ExamRowProps) {
  const state = installState(exam);
  const meta = [
    exam.short_name && exam.short_name !== exam.name ? exam.short_name : exam.code.toUpperCase(),
    exam.question_count && exam.question_count > 0 ? `${questionCountText(exam.question_count)} questions` : null,
    `v${exam.major}.${exam.minor}`,
  ].filter(Boolean);
  const word = PHASE_WORDS[progress?.phase ?? "downloading"];
  const pct = Math.round(progressFraction(progress) * 100);
  return (
    <li className={s.row}>
      <Icon name={state === "none" ? "download" : "check"} />
      <div className={s.body}>
        <div className={s.name}>{exam.name}</div>
        <div className={s.meta}>{meta.join(" · ")}</div>
      </div>
      {busy ? (
        <div className={s.meter} role="status" aria-label={`${word} ${exam.name}`}>
          <div className={s.track}>
            <div className={s.fill} style={{ width: `${pct}%` }} />
          </div>
          <span>{word}…</span>
        </div>
      ) : state === "current" ? (
        <span className="kicker">ON THIS COMPUTER</span>
      ) : (
        <button
          type="button"
          className={state === "update" ? "btn" : "btn-ghost"}
          disabled={disabled || !online}
          onClick={() => onDownload(exam)}
        >
          {state === "update" ? "Update" : "Download"}
        </button>
      )}
    </li>
  );
}

export function ExamsScreen() {
  const list = useExamList();
  const progress = useExamProgress();
  const toast = useToast();
  const [busy, setBusy] = useState<string | null>(null);

  const download = async (exam: ExamEntry) => {
    setBusy(exam.code);
    try {
      const summary = await downloadExam(exam.code);
      const k = summary.changed_keys;
      toast(
        k > 0
          ? `${exam.name} updated. ${k} answer ${k === 1 ? "key was" : "keys were"} corrected.`
          : `${exam.name} is ready on this computer.`,
      );
    } catch (e) {
      toast(downloadErrorText(typeof e === "string" ? e : "error"), "bad");
    } finally {
      setBusy(null);
    }
  };

  if (list.isPending) return <ExamsSkeleton />;
  if (list.isError || !list.data) {
    return (
      <div className="page">
        <div className="card">
          <p>We couldn't load your exams.</p>
          <button type="button" className="btn" onClick={() => void list.refetch()}>
            Try again
          </button>
        </div>
      </div>
    );
  }
  const { online, exams, installed_only } = list.data;
  const downloaded = exams.filter((e) => e.installed !== null);
  const others = exams.filter((e) => e.installed === null);
  const row = (e: ExamEntry) => (
    <ExamRow
      key={e.id + e.code}
      exam={e}
      progress={progress[e.code]}
      busy={busy === e.code}
      disabled={busy !== null}
      online={online}
      onDownload={(x) => void download(x)}
    />
  );
  return (
    <div className="page">
      <h1 className="serif page-title">
        Exams on <em>this computer.</em>
      </h1>
      <p className="lede">Download an exam once and study it offline. Everything stays sealed on this computer.</p>
      {!online && (
        <div className="notice" role="note">
          You're offline. Exams already here still open; downloads wait until you're back.
        </div>
      )}
      <div data-skel-page="exams">
        <section className={s.section}>
          <header className={s.head}>
            <h2>Downloaded</h2>
            <span>
              {downloaded.length} of {exams.length}
            </span>
          </header>
          {downloaded.length === 0 ? (
            <p className={s.empty}>Nothing downloaded yet. Pick an exam below to study it here.</p>
          ) : (
            <ul className={s.list}>{downloaded.map(row)}</ul>
          )}
        </section>
        {others.length > 0 && (
          <section className={s.section}>
            <header className={s.head}>
              <h2>Your other exams</h2>
            </header>
            <ul className={s.list}>{others.map(row)}</ul>
          </section>
        )}
        {installed_only.length > 0 && (
          <p className={s.empty}>
            Also on this computer, no longer among your exams:{" "}
            {installed_only.map(([code]) => code.toUpperCase()).join(", ")}.
          </p>
        )}
      </div>
    </div>
  );
}

