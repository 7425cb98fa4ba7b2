// The conversation list's state and actions: search by title, one row's menu or rename at a
// time, star, rename and delete (one chat, or several picked in select mode after a confirm).

import { useState } from "react";
import { useNav } from "../../components/nav";
import { useToast } from "../../components/toast";
import { tutorErrorText, tutorRoute } from "./client";
import type { ConversationSummary, TutorHome } from "./types";

export const TITLE_MAX = 60;

export const titleOf = (c: ConversationSummary) => c.title || "New conversation";

export function useConversationList(home: TutorHome, currentId: string | null) {
  const nav = useNav();
  const toast = useToast();
  const [search, setSearch] = useState<string | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [chosen, setChosen] = useState<Set<string>>(() => new Set());
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<string[] | null>(null);
  const [deleting, setDeleting] = useState(false);

  const needle = (search ?? "").trim().toLowerCase();
  const all = (home.conversations ?? []).filter((c) => !needle || titleOf(c).toLowerCase().includes(needle));

  const afterChange = async (id: string) => {
    if (id === currentId) await tutorRoute("thread", { id, exam: home.exam?.id ?? home.examId ?? null });
    nav.refresh();
  };
  const star = async (c: ConversationSummary) => {
    setMenuFor(null);
    const r = await tutorRoute("op", { op: "star", id: c.id, starred: !c.starred });
    if (!r.ok) toast(tutorErrorText(r.error), "bad");
    else await afterChange(c.id);
  };
  const rename = async (c: ConversationSummary, value: string) => {
    setRenaming(null);
    const title = Array.from(value.trim()).slice(0, TITLE_MAX).join("");
    if (!title || title === (c.title ?? "")) return;
    const r = await tutorRoute("op", { op: "rename", id: c.id, title });
    if (!r.ok) toast(tutorErrorText(r.error), "bad");
    else await afterChange(c.id);
  };
  const remove = async (ids: string[]) => {
    setDeleting(true);
    const r = await tutorRoute("op", { op: "delete", ids });
    setDeleting(false);
    if (!r.ok) {
      toast(tutorErrorText(r.error), "bad");
      return;
    }
    toast(ids.length === 1 ? "Chat deleted." : "Chats deleted.");
    setConfirm(null);
    setSelecting(false);
    setChosen(new Set());
    if (currentId && ids.includes(currentId)) nav.push("/tutor");
    else nav.refresh();
  };
  const toggleChosen = (id: string) =>
    setChosen((cur) => {
      const next = new Set(cur);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return {
    search, setSearch, needle, all,
    selecting, setSelecting, chosen, setChosen, toggleChosen,
    menuFor, setMenuFor, renaming, setRenaming,
    confirm, setConfirm, deleting,
    star, rename, remove,
  };
}

export type ConversationList = ReturnType<typeof useConversationList>;
