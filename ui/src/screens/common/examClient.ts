// The client side of the exam content commands: the exam list, a download, and the live
// install progress ("exam-progress" events). Shared by the Exams screen and the first-run screen.

import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { follow, inShell, invoke } from "../../frame/bridge";
import { queryClient } from "../../frame/query";

export interface ExamEntry {
  id: string;
  code: string;
  name: string;
  short_name: string | null;
  description: string | null;
  version: number;
  major: number;
  minor: number;
  question_count: number | null;
  pvp_enabled?: boolean;
  installed: number | null;
}

export interface ExamList {
  online: boolean;
  exams: ExamEntry[];
  installed_only: [string, number][];
}

export interface InstallSummary {
  code: string;
  version: number;
  questions: number;
  handouts: number;
  images: number;
  changed_keys: number;
}

export type Phase = "downloading" | "verifying" | "extracting" | "installing" | "done";

export interface ExamProgress {
  code: string;
  phase: Phase;
  fraction: number;
}

export const PHASE_WORDS: Record<Phase, string> = {
  downloading: "Downloading",
  verifying: "Checking",
  extracting: "Unpacking",
  installing: "Installing",
  done: "Finishing",
};

const PREVIEW_LIST: ExamList = {
  online: true,
  exams: [
    { id: "exam-demo", code: "demo", name: "Demo licensure exam", short_name: "Demo", description: null, version: 3,
      major: 3, minor: 0, question_count: 1200, installed: 2 },
    { id: "exam-nle", code: "nle", name: "Nursing licensure exam", short_name: "NLE", description: null, version: 7,
      major: 7, minor: 1, question_count: 15018, installed: null },
  ],
  installed_only: [],
};

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function useExamList() {
  return useQuery({
    queryKey: ["exams"],
    queryFn: async () => (inShell() ? invoke<ExamList>("exams_list") : PREVIEW_LIST),
    staleTime: 60_000,
    retry: false,
  });
}

/** Installs or updates an exam; rejects with the command's error code. The list is refetched either way. */
export async function downloadExam(code: string): Promise<InstallSummary> {
  try {
    if (!inShell()) {
      await wait(1500);
      return { code, version: 0, questions: 0, handouts: 0, images: 0, changed_keys: 0 };
    }
    return await invoke<InstallSummary>("exam_download", { code });
  } finally {
    await queryClient.invalidateQueries({ queryKey: ["exams"] });
  }
}

/** The latest progress per exam code, while the screen is shown. */
export function useExamProgress(): Record<string, ExamProgress> {
  const [byCode, setByCode] = useState<Record<string, ExamProgress>>({});
  useEffect(
    () => follow<ExamProgress>("exam-progress", (p) => setByCode((prev) => ({ ...prev, [p.code]: p }))),
    [],
  );
  return byCode;
}

export function progressFraction(progress: ExamProgress | null | undefined): number {
  if (!progress) return 0;
  const f = Math.min(1, Math.max(0, Number.isFinite(progress.fraction) ? progress.fraction : 0));
  switch (progress.phase) {
    case "downloading":
      return 0.05;
    case "verifying":
      return 0.1 + 0.1 * f;
    case "extracting":
      return 0.2 + 0.5 * f;
    case "installing":
      return 0.7 + 0.28 * f;
    case "done":
      return 1;
    default:
      return 0;
  }
}

export function installState(exam: Pick<ExamEntry, "installed" | "version">): "none" | "update" | "current" {
  if (exam.installed === null) return "none";
  return exam.installed < exam.version ? "update" : "current";
}
