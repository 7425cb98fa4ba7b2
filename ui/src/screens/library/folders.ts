// The folder tree of a shelf: subtrees, the indented choices of a move, and the subject choices
// of an item. Pure functions over the "local/library" index.

import type { FolderItem } from "./types";

/** Folders deeper than this are not offered as move targets. */
export const MAX_FOLDER_DEPTH = 12;
export const GENERAL = "General";

/** The folder and every folder below it (loops written elsewhere end the walk). */
export function folderSubtree(folders: FolderItem[], id: string): Set<string> {
  const out = new Set([id]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const f of folders) {
      if (f.parentId !== null && out.has(f.parentId) && !out.has(f.id)) {
        out.add(f.id);
        grew = true;
      }
    }
  }
  return out;
}

export interface FolderOption {
  id: string;
  name: string;
  depth: number;
}

/** The folders of a kind depth-first from the shelf root, without `exclude` and their subtrees. */
export function folderOptions(folders: FolderItem[], kind: "test" | "deck", exclude?: Set<string>): FolderOption[] {
  const ofKind = folders.filter((f) => f.kind === kind);
  const out: FolderOption[] = [];
  const visit = (parent: string | null, depth: number) => {
    if (depth > MAX_FOLDER_DEPTH) return;
    for (const f of ofKind) {
      if (f.parentId !== parent || exclude?.has(f.id)) continue;
      out.push({ id: f.id, name: f.name, depth });
      visit(f.id, depth + 1);
    }
  };
  visit(null, 1);
  return out;
}

/** A name with white space collapsed and trimmed, when it is a valid new name. */
export function cleanName(value: string, initial: string, max: number): string | null {
  const name = value.replace(/\s+/g, " ").trim();
  if (name.length < 1 || name.length > max || name === initial.trim()) return null;
  return name;
}

export interface SubjectChoice {
  id: string | null;
  name: string;
}

/** The exam's subjects, then "General" (no subject). */
export function subjectChoices(subjects: { id: string; name: string }[]): SubjectChoice[] {
  return [...subjects.filter((s) => s.name !== GENERAL).map((s) => ({ id: s.id, name: s.name })), { id: null, name: GENERAL }];
}
