// "/library": the learner's own practice tests and flashcard decks, their folder trees, and the
// selected item's or folder's pane. Every read is "local/library"; every change one library
// operation, after which every screen read is refreshed.

import { useState } from "react";
import { useSearchParams } from "react-router";
import { useQueryClient } from "@tanstack/react-query";
import { ConfirmDialog } from "../../components/dialogs";
import { Link, NotFoundError, useNav } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useToast } from "../../components/toast";
import { callRoute, errorText, useRoute } from "../../frame/route";
import { isItemId } from "../common/ids";
import { ReadFailure } from "../common/ReadFailure";
import { libraryErrorText } from "../test/logic";
import { DeckEditor } from "./DeckEditor";
import { CreateItemDialog, FOLDER_NAME_MAX, MoveDialog, NameDialog, SubjectDialog, TITLE_MAX } from "./dialogs";
import { folderOptions, folderSubtree } from "./folders";
import { TestEditor } from "./TestEditor";
import type { DeckItem, FolderItem, LibraryExam, LibraryReply, Shelf, TestItem } from "./types";
import s from "./library.module.css";

/** Runs one library operation; success shows its toast and refreshes, a failure its error text. */
export function useLibraryOp() {
  const toast = useToast();
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const run = async (body: object, success?: string): Promise<{ id?: string } | null> => {
    setBusy(true);
    const res = await callRoute<{ id?: string }>("/api/vexa/library/op", body);
    setBusy(false);
    await queryClient.invalidateQueries({ queryKey: ["local"] });
    if (!res.ok) {
      toast(libraryErrorText(res.error, res.reason, errorText), "bad");
      return null;
    }
    if (success) toast(success);
    return res.data;
  };
  return Object.assign(run, { busy });
}

type Item = TestItem | DeckItem;
const kindOf = (shelf: Shelf) => (shelf === "decks" ? "deck" : "test");
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function LibraryScreen() {
  const [params] = useSearchParams();
  const nav = useNav();
  const shelf: Shelf = params.get("shelf") === "decks" ? "decks" : "tests";
  const selParam = params.get("sel");
  const sel = isItemId(selParam) ? selParam : null;
  const folderParam = params.get("folder");
  const read = useRoute<LibraryReply>("local/library", sel ? { shelf, sel } : { shelf }, { keepPrevious: true });
  const op = useLibraryOp();
  const [creating, setCreating] = useState(false);
  const [newFolder, setNewFolder] = useState(false);

  if (!read.data) {
    if (read.isPending) return <PageSkeleton page="library" />;
    return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Your library" back={{ href: "/", label: "Back to Today" }} />;
  }
  const { index } = read.data;
  const kind = kindOf(shelf);
  const exam: LibraryExam | null = index.exams?.find((e) => e.id === read.data!.examId) ?? index.exams?.[0] ?? null;
  const folder = folderParam ? index.folders.find((f) => f.id === folderParam) : undefined;
  if (folderParam && !folder) throw new NotFoundError();
  const items: Item[] = shelf === "decks" ? index.decks : index.tests;
  const folders = index.folders.filter((f) => f.kind === kind);
  const shelfHref = (extra = "") => `/library?shelf=${shelf}${extra}`;

  const create = async (item: object) => {
    const made = await op({ op: `${kind}.create`, ...item, folderId: null, examCode: exam?.code ?? null });
    if (made?.id) {
      setCreating(false);
      nav.push(shelfHref(`&sel=${made.id}`));
    }
  };

  return (
    <div className={s.page} data-skel-page="library">
      <header className={s.head}>
        <div className="kicker">LIBRARY</div>
        <h1>Your library</h1>
        <div role="tablist" aria-label="Shelf" className={s.tabs}>
          <button role="tab" aria-selected={shelf === "tests"} onClick={() => nav.push("/library?shelf=tests")}>Practice tests</button>
          <button role="tab" aria-selected={shelf === "decks"} onClick={() => nav.push("/library?shelf=decks")}>Flashcard decks</button>
        </div>
      </header>
      <div className={s.columns}>
        <section className={s.list} aria-label={shelf === "decks" ? "Decks" : "Practice tests"}>
          <div className={s.actions}>
            <button type="button" className="btn" onClick={() => setCreating(true)}>{shelf === "decks" ? "New deck" : "New test"}</button>
            <button type="button" className="btn btn-ghost" onClick={() => setNewFolder(true)}>New folder</button>
          </div>
          {items.length === 0 && folders.length === 0 && <p className={s.empty}>{shelf === "decks" ? "No decks yet." : "No practice tests yet."}</p>}
          {folders.some((f) => f.parentId === null) && (
            <ul aria-label="Folders" className={s.tree}>
              {folders.filter((f) => f.parentId === null).map((f) => (
                <FolderRow key={f.id} folder={f} folders={folders} items={items} shelf={shelf} sel={sel} depth={0} trail={new Set()} />
              ))}
            </ul>
          )}
          {folders.length > 0 && items.some((i) => !i.folderId) && <div className="kicker">UNFILED</div>}
          <ul>
            {items.filter((i) => !i.folderId || !folders.some((f) => f.id === i.folderId)).map((item) => (
              <ItemRow key={item.id} item={item} shelf={shelf} sel={sel} depth={0} />
            ))}
          </ul>
        </section>
        <section className={s.detail}>
          {(read.data.deck || read.data.test) && (
            <ItemMenu
              key={(read.data.deck?.deck ?? read.data.test?.test)!.id}
              kind={kind}
              item={(shelf === "decks" ? index.decks : index.tests).find((i) => i.id === (read.data!.deck?.deck ?? read.data!.test?.test)!.id)}
              folders={index.folders}
              exam={exam}
              onDeleted={() => nav.push(shelfHref())}
            />
          )}
          {shelf === "decks" && read.data.deck && <DeckEditor key={read.data.deck.deck.id} detail={read.data.deck} onDeleted={() => nav.push(shelfHref())} />}
          {shelf === "tests" && read.data.test && <TestEditor key={read.data.test.test.id} detail={read.data.test} onDeleted={() => nav.push(shelfHref())} />}
          {!read.data.deck && !read.data.test && folder && <FolderPane key={folder.id} folder={folder} index={index} shelf={shelf} />}
          {!read.data.deck && !read.data.test && !folder && (
            <p className={s.empty}>
              {sel ? "That item is gone — it may have been deleted on another device." : shelf === "decks" ? "Pick a deck" : "Pick a test"}{" "}
              {sel ? <Link href={shelfHref()}>Back to the list</Link> : "Its details, contents and actions open here."}
            </p>
          )}
        </section>
      </div>
      {creating && <CreateItemDialog kind={kind} subjects={exam?.subjects ?? []} busy={op.busy} onCreate={(item) => void create(item)} onClose={() => setCreating(false)} />}
      {newFolder && (
        <NameDialog title="New folder" label="Folder name" max={FOLDER_NAME_MAX} confirm="Create" busy={op.busy} onClose={() => setNewFolder(false)}
          onConfirm={async (name) => (await op({ op: "folder.create", kind, name, parentId: null }, "Folder created.")) && setNewFolder(false)} />
      )}
    </div>
  );
}

function ItemRow({ item, shelf, sel, depth }: { item: Item; shelf: Shelf; sel: string | null; depth: number }) {
  return (
    <li>
      <Link href={`/library?shelf=${shelf}&sel=${item.id}`} className={item.id === sel ? s.current : s.row} aria-current={item.id === sel ? "true" : undefined}
        style={{ paddingLeft: 14 + 20 * depth }}>
        <span className={s.title}>{item.title || "Untitled"}</span>
        <span className={s.meta}>
          {"cardCount" in item
            ? `${item.cardCount} card${item.cardCount === 1 ? "" : "s"} · ${item.due} due`
            : `${item.questionCount} question${item.questionCount === 1 ? "" : "s"}`}
        </span>
      </Link>
    </li>
  );
}

function FolderRow({ folder, folders, items, shelf, sel, depth, trail }: {
  folder: FolderItem; folders: FolderItem[]; items: Item[]; shelf: Shelf; sel: string | null; depth: number; trail: Set<string>;
}) {
  const subtree = folderSubtree(folders, folder.id);
  const inSubtree = items.filter((i) => i.folderId && subtree.has(i.folderId));
  const [open, setOpen] = useState(() => !!sel && inSubtree.some((i) => i.id === sel));
  const due = inSubtree.reduce((n, i) => n + ("due" in i ? i.due : 0), 0);
  const noun = shelf === "decks" ? ["DECK", "DECKS"] : ["TEST", "TESTS"];
  // Folder loops written by other devices are shown once.
  const below = new Set(trail).add(folder.id);
  return (
    <li>
      <div className={s.folderRow} style={{ paddingLeft: 14 + 20 * depth }}>
        <button type="button" className={s.folderToggle} aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          <span aria-hidden="true" className={open ? s.chevronOpen : s.chevron}>›</span>
          <span className={s.title}>{folder.name}</span>
          <span className={s.meta}>
            {inSubtree.length} {inSubtree.length === 1 ? noun[0] : noun[1]}{due > 0 ? ` · ${due} DUE TODAY` : ""}
          </span>
        </button>
        <Link href={`/library?shelf=${shelf}&folder=${folder.id}`} aria-label={`Open folder ${folder.name}`}>Open</Link>
      </div>
      {open && (
        <ul>
          {folders.filter((f) => f.parentId === folder.id && !below.has(f.id)).map((f) => (
            <FolderRow key={f.id} folder={f} folders={folders} items={items} shelf={shelf} sel={sel} depth={depth + 1} trail={below} />
          ))}
          {items.filter((i) => i.folderId === folder.id).map((i) => <ItemRow key={i.id} item={i} shelf={shelf} sel={sel} depth={depth + 1} />)}
        </ul>
      )}
    </li>
  );
}

type ItemDialog = "rename" | "subject" | "move" | "delete" | null;

function ItemMenu({ kind, item, folders, exam, onDeleted }: {
  kind: "test" | "deck"; item: Item | undefined; folders: FolderItem[]; exam: LibraryExam | null; onDeleted: () => void;
}) {
  const op = useLibraryOp();
  const [open, setOpen] = useState(false);
  const [dialog, setDialog] = useState<ItemDialog>(null);
  if (!item) return null;
  const choose = (d: ItemDialog) => {
    setOpen(false);
    setDialog(d);
  };
  const close = () => setDialog(null);
  const count = "cardCount" in item ? item.cardCount : 0;
  return (
    <div className={s.menuWrap}>
      <button type="button" className="btn btn-ghost" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((v) => !v)}>More actions</button>
      {open && (
        <div role="menu" aria-label="More actions" className={s.menu}>
          <button role="menuitem" type="button" onClick={() => choose("rename")}>Rename</button>
          <button role="menuitem" type="button" onClick={() => choose("subject")}>Change subject</button>
          <button role="menuitem" type="button" onClick={() => choose("move")}>Move to folder</button>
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
      {dialog === "delete" && (
        <ConfirmDialog title={kind === "test" ? "Delete this test?" : "Delete this deck?"} danger confirmLabel="Delete" busy={op.busy} onClose={close}
          message={kind === "test" ? "It's removed from every device." : `It and its ${plural(count, "card", "cards")} are removed from every device.`}
          onConfirm={async () => {
            if (await op({ op: "item.delete", kind, ids: [item.id] }, "Deleted.")) {
              close();
              onDeleted();
            }
          }} />
      )}
    </div>
  );
}

type FolderDialog = "rename" | "subfolder" | "move" | "delete" | null;

function FolderPane({ folder, index, shelf }: { folder: FolderItem; index: LibraryReply["index"]; shelf: Shelf }) {
  const op = useLibraryOp();
  const nav = useNav();
  const [dialog, setDialog] = useState<FolderDialog>(null);
  const close = () => setDialog(null);
  const subtree = folderSubtree(index.folders, folder.id);
  const decks = index.decks.filter((d) => d.folderId && subtree.has(d.folderId));
  const tests = index.tests.filter((t) => t.folderId && subtree.has(t.folderId));
  const items: Item[] = folder.kind === "deck" ? decks : tests;
  const due = decks.reduce((n, d) => n + d.due, 0);
  const cards = decks.reduce((n, d) => n + d.cardCount, 0);
  const subfolders = subtree.size - 1;
  return (
    <article aria-label={`Folder ${folder.name}`}>
      <div className="kicker">FOLDER</div>
      <h2>{folder.name}</h2>
      <p className={s.meta}>
        {folder.kind === "deck" ? `${plural(decks.length, "deck", "decks")} · ${plural(due, "card", "cards")} due today` : plural(tests.length, "test", "tests")}
      </p>
      <div className={s.actions}>
        {folder.kind === "deck" && due > 0 && <Link href={`/flashcards/review?folder=${folder.id}`} className="btn">Review {due} due</Link>}
        {folder.kind === "deck" && cards > 0 && <Link href={`/flashcards/cram?folder=${folder.id}`} className="btn btn-ghost">Cram all {cards}</Link>}
        <button type="button" className="btn btn-ghost" onClick={() => setDialog("rename")}>Rename</button>
        <button type="button" className="btn btn-ghost" onClick={() => setDialog("subfolder")}>New subfolder</button>
        <button type="button" className="btn btn-ghost" onClick={() => setDialog("move")}>Move folder</button>
        <button type="button" className="btn btn-ghost" onClick={() => setDialog("delete")}>Delete</button>
      </div>
      <ul className={s.folderItems}>
        {items.map((i) => <li key={i.id}><Link href={`/library?shelf=${shelf}&sel=${i.id}`}>{i.title || "Untitled"}</Link></li>)}
      </ul>
      {dialog === "rename" && (
        <NameDialog title="Rename folder" label="Folder name" initial={folder.name} max={FOLDER_NAME_MAX} confirm="Save" busy={op.busy}
          onClose={close} onConfirm={async (name) => (await op({ op: "folder.rename", id: folder.id, name }, "Renamed.")) && close()} />
      )}
      {dialog === "subfolder" && (
        <NameDialog title="New subfolder" label="Folder name" max={FOLDER_NAME_MAX} confirm="Create" busy={op.busy} onClose={close}
          onConfirm={async (name) => (await op({ op: "folder.create", kind: folder.kind, name, parentId: folder.id }, "Folder created.")) && close()} />
      )}
      {dialog === "move" && (
        <MoveDialog title="Move folder" options={folderOptions(index.folders, folder.kind, subtree)} current={folder.parentId} busy={op.busy} onClose={close}
          onMove={async (parentId) => (await op({ op: "folder.move", id: folder.id, parentId }, "Moved.")) && close()} />
      )}
      {dialog === "delete" && (
        <ConfirmDialog title="Delete this folder?" danger confirmLabel="Delete" busy={op.busy} onClose={close}
          message={`This also deletes ${plural(subfolders, "folder", "folders")}, ${plural(decks.length, "deck", "decks")}, ${plural(tests.length, "test", "tests")} and ${plural(cards, "card", "cards")}.`}
          onConfirm={async () => {
            if (await op({ op: "folder.delete", id: folder.id }, "Folder deleted.")) {
              close();
              nav.push(`/library?shelf=${shelf}`);
            }
          }} />
      )}
    </article>
  );
}

export default LibraryScreen;
