// The header of a test's or deck's pane and its "More actions" menu: rename, subject, move,
// publish to or withdraw from Bayanihan, delete.

import { useState, type ReactNode } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { ConfirmDialog } from "../../components/dialogs";
import { plural } from "../../components/format";
import { useNav } from "../../components/nav";
import { FitTop } from "../../components/StatTile";
import { useToast } from "../../components/toast";
import { callRoute, errorText } from "../../frame/route";
import { libraryErrorText } from "../common/library";
import { MoveDialog, NameDialog, PublishDialog, SubjectDialog, TITLE_MAX } from "./dialogs";
import { folderOptions } from "./folders";
import { useLibraryOp } from "./op";
import type { FolderItem, Item, LibraryExam } from "./types";
import s from "./library.module.css";

export function DetailHeader({ kicker, title, sub, tags, menu }: { kicker: string; title: string; sub: string; tags: string[]; menu: ReactNode }) {
  return (
    <>
      <FitTop />
      <header className={s.detailHead}>
        <div className={s.detailTitle}>
          <div className="kicker">{kicker}</div>
          <h2>{title || "Untitled"}</h2>
          <div className={s.meta}>{sub}</div>
          {tags.length > 0 && <div className={s.tags}>{tags.map((t) => <span key={t} className="tag">{t}</span>)}</div>}
        </div>
        {menu}
      </header>
    </>
  );
}

/** The header line of a test's or deck's pane: subject, then a topic other than "General". */
export const subLine = (item: Item) =>
  (item.subjectName || "General") + (item.topicName && item.topicName !== "General" ? ` · ${item.topicName}` : "");

/** The badges of a test's or deck's pane. */
export const detailTags = (item: Item) =>
  [item.isNew && "NEW", item.published && "SHARED", item.sourceListingId && "FROM BAYANIHAN"].filter((t): t is string => !!t);

type Dialog = "rename" | "subject" | "move" | "publish" | "unpublish" | "delete" | null;

export function ItemMenu({ kind, item, folders, exam, publishedCurrent, itemCount }: {
  kind: "test" | "deck"; item: Item; folders: FolderItem[]; exam: LibraryExam | null; publishedCurrent: boolean; itemCount: number;
}) {
  const op = useLibraryOp();
  const nav = useNav();
  const toast = useToast();
  const queryClient = useQueryClient();
  const [open, setOpen] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [sending, setSending] = useState(false);
  const choose = (d: Dialog) => {
    setOpen(false);
    setDialog(d);
  };
  const close = () => setDialog(null);
  const published = !!item.published;
  const republish = published && !publishedCurrent;

  // The Bayanihan routes are not library operations: the same texts and refresh, by hand.
  const bayanihan = async (path: string, body: object, success: string) => {
    setSending(true);
    const res = await callRoute(path, body);
    setSending(false);
    if (!res.ok) return toast(libraryErrorText(res.error, res.reason, errorText), "bad");
    toast(success);
    close();
    await queryClient.invalidateQueries({ queryKey: ["local"] });
  };

  return (
    <div className={s.menuWrap}>
      <button type="button" className="btn btn-ghost btn-sm" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((v) => !v)}>More actions</button>
      {open && (
        <div role="menu" aria-label="More actions" className={s.menu} onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
          <button role="menuitem" type="button" onClick={() => choose("rename")}>Rename</button>
          <button role="menuitem" type="button" onClick={() => choose("subject")}>Change subject</button>
          <button role="menuitem" type="button" onClick={() => choose("move")}>Move to folder</button>
          {published ? (
            <>
              {republish && <button role="menuitem" type="button" onClick={() => choose("publish")}>Republish</button>}
              <button role="menuitem" type="button" onClick={() => choose("unpublish")}>Unpublish</button>
            </>
          ) : (
            <button role="menuitem" type="button" disabled={itemCount === 0} onClick={() => choose("publish")}>Publish to Bayanihan</button>
          )}
          <button role="menuitem" type="button" onClick={() => choose("delete")}>Delete</button>
        </div>
      )}
      {dialog === "rename" && (
        <NameDialog title={kind === "test" ? "Rename test" : "Rename deck"} label="Title" initial={item.title} max={TITLE_MAX} confirm="Save" busy={op.busy}
          onClose={close} onConfirm={async (title) => (await op({ op: "item.rename", kind, id: item.id, title }, "Renamed.")) && close()} />
      )}
      {dialog === "subject" && (
        <SubjectDialog subjects={exam?.subjects ?? []} current={item.subjectName} busy={op.busy} onClose={close}
          onSave={async (c) => (await op({ op: "item.subject", kind, id: item.id, subjectId: c.id, subjectName: c.name }, "Subject changed.")) && close()} />
      )}
      {dialog === "move" && (
        <MoveDialog title="Move to folder" options={folderOptions(folders, kind)} current={item.folderId ?? null} busy={op.busy} onClose={close}
          onMove={async (folderId) => (await op({ op: "item.move", kind, ids: [item.id], folderId }, "Moved.")) && close()} />
      )}
      {dialog === "publish" && (
        <PublishDialog title={item.title} count={itemCount} noun={kind === "test" ? "Questions" : "Cards"} catalog={exam?.code?.toUpperCase() ?? null}
          republish={republish} busy={sending} onClose={close}
          onPublish={(description) => void bayanihan("/api/vexa/bayanihan/publish",
            { kind, id: item.id, ...(description ? { description } : {}), examCode: exam?.code ?? null },
            republish ? "Republished." : "Published to Bayanihan.")} />
      )}
      {dialog === "unpublish" && (
        <ConfirmDialog title="Unpublish?" message="It leaves the Bayanihan catalog. Copies people already downloaded stay theirs." danger confirmLabel="Unpublish"
          busy={sending} onClose={close}
          onConfirm={() => {
            const listingId = item.published?.listingId;
            if (listingId) void bayanihan("/api/vexa/bayanihan/unpublish", { listingId }, "Removed from Bayanihan.");
          }} />
      )}
      {dialog === "delete" && (
        <ConfirmDialog title={kind === "test" ? "Delete this test?" : "Delete this deck?"} danger confirmLabel="Delete" busy={op.busy} onClose={close}
          message={kind === "test" ? "It's removed from every device." : `It and its ${plural(itemCount, "card", "cards")} are removed from every device.`}
          onConfirm={async () => {
            if (await op({ op: "item.delete", kind, ids: [item.id] }, "Deleted.")) {
              close();
              nav.push(`/library?shelf=${kind === "test" ? "tests" : "decks"}`);
            }
          }} />
      )}
    </div>
  );
}
