// "/library": the learner's own practice tests and flashcard decks, their folder trees, and the
// selected item's or folder's pane. Every read is "local/library"; every change one library
// operation, after which every screen read is refreshed.

import { useEffect, useRef, useState } from "react";
import { useSearchParams } from "react-router";
import { ConfirmDialog } from "../../components/dialogs";
import { plural } from "../../components/format";
import { Link, NotFoundError, useNav } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { ReadFailure } from "../common/ReadFailure";
import { isItemId } from "../common/ids";
import { useRoute } from "../../frame/route";
import { DeckDetail } from "./DeckDetail";
import { FOLDER_NAME_MAX, MoveDialog, NameDialog } from "./dialogs";
import { folderOptions, folderSubtree } from "./folders";
import { useLibraryOp } from "./op";
import { ShelfList } from "./ShelfList";
import { TestDetail } from "./TestDetail";
import type { FolderItem, Item, LibraryExam, LibraryReply, Shelf } from "./types";
import s from "./library.module.css";

export function LibraryScreen() {
  const [params] = useSearchParams();
  const shelf: Shelf = params.get("shelf") === "decks" ? "decks" : "tests";
  const selParam = params.get("sel");
  const sel = isItemId(selParam) ? selParam : null;
  const folderParam = params.get("folder");
  const read = useRoute<LibraryReply>("local/library", sel ? { shelf, sel } : { shelf }, { keepPrevious: true });
  const reply = read.data;
  const testDetail = shelf === "tests" && reply?.test && reply.test.test.id === sel ? reply.test : null;
  const deckDetail = shelf === "decks" && reply?.deck && reply.deck.deck.id === sel ? reply.deck : null;
  const selected: Item | null = testDetail?.test ?? deckDetail?.deck ?? null;
  useOpenedOnce(selected, shelf === "decks" ? "deck" : "test");

  if (!reply) {
    if (read.isPending) return <PageSkeleton page="library" />;
    return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Your library" back={{ href: "/", label: "Back to Today" }} />;
  }
  const { index } = reply;
  const exam: LibraryExam | null = index.exams?.find((e) => e.id === reply.examId) ?? index.exams?.[0] ?? null;
  const folder = folderParam ? index.folders.find((f) => f.id === folderParam) : undefined;
  if (folderParam && !folder) throw new NotFoundError();
  const dueToday = index.decks.reduce((n, d) => n + d.due, 0);
  const count = shelf === "decks" ? index.decks.length : index.tests.length;

  return (
    <div className={s.page} data-skel-page="library">
      <header className={s.head}>
        <Link href="/study" className="crumb">Study</Link>
        <div className={s.headRow}>
          <div>
            <h1>Library</h1>
            <p className={s.lede}>Your study materials — the same on your phone.</p>
          </div>
          <Link href="/bayanihan" className="btn btn-ghost btn-sm">Bayanihan</Link>
        </div>
        <div role="group" aria-label="Shelf" className={s.tabs}>
          <Link href="/library?shelf=tests" preventScrollReset aria-current={shelf === "tests" ? "page" : undefined}>
            Practice Tests <span className={s.count}>{index.tests.length}</span>
          </Link>
          <Link href="/library?shelf=decks" preventScrollReset aria-current={shelf === "decks" ? "page" : undefined}>
            Decks <span className={s.count}>{index.decks.length}</span>
          </Link>
        </div>
        <div className={`kicker ${s.shelfLine}`}>
          {shelf === "decks"
            ? `${count} ${count === 1 ? "DECK" : "DECKS"} · ${dueToday} DUE TODAY`
            : `${count} ${count === 1 ? "PRACTICE TEST" : "PRACTICE TESTS"}`}
          {"  ·  RECENT FIRST"}
        </div>
      </header>
      <div className={s.columns}>
        <ShelfList key={shelf} index={index} shelf={shelf} selected={sel} exam={exam} />
        <section className={s.detail} aria-label="Details">
          {testDetail && <TestDetail key={testDetail.test.id} detail={testDetail} folders={index.folders} exam={exam} />}
          {deckDetail && <DeckDetail key={deckDetail.deck.id} detail={deckDetail} folders={index.folders} exam={exam} />}
          {!selected && folder && <FolderPane key={folder.id} folder={folder} index={index} shelf={shelf} />}
          {!selected && !folder && (
            <div className={s.placeholder}>
              {sel && !read.isFetching ? (
                <p>That item is gone — it may have been deleted on another device. <Link href={`/library?shelf=${shelf}`}>Back to the list</Link></p>
              ) : (
                <>
                  <h2>{shelf === "decks" ? "Pick a deck" : "Pick a test"}</h2>
                  <p>Its details, contents and actions open here.</p>
                </>
              )}
            </div>
          )}
        </section>
      </div>
    </div>
  );
}

/** A new item is marked opened once per selection; the refreshed reply (no longer new) sends nothing. */
function useOpenedOnce(item: Item | null, kind: "test" | "deck") {
  const op = useLibraryOp();
  const sent = useRef<string | null>(null);
  const id = item?.id ?? null;
  const isNew = !!item?.isNew;
  useEffect(() => {
    if (id === null) {
      sent.current = null;
      return;
    }
    if (sent.current === id) return;
    sent.current = id;
    if (isNew) void op({ op: "item.opened", kind, id });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, isNew, kind]);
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
