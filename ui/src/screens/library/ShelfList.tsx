// The list side of the library: subject chips and search over one shelf, its folder tree with
// subtree counts, and the unfiled items grouped into this week's and earlier ones.

import { useState } from "react";
import { Icon } from "../../components/Icon";
import { Link, useNav } from "../../components/nav";
import { CreateItemDialog, FOLDER_NAME_MAX, NameDialog } from "./dialogs";
import { folderSubtree } from "./folders";
import { ageText, groupByWeek, isDeck, itemMatches, itemMeta, shelfSubjects } from "./logic";
import { useLibraryOp } from "./op";
import type { FolderItem, Item, LibraryExam, LibraryIndex, Shelf } from "./types";
import s from "./library.module.css";

const kindOf = (shelf: Shelf) => (shelf === "decks" ? "deck" : "test");

export function ShelfList({ index, shelf, selected, exam }: { index: LibraryIndex; shelf: Shelf; selected: string | null; exam: LibraryExam | null }) {
  const nav = useNav();
  const op = useLibraryOp();
  const kind = kindOf(shelf);
  const items: Item[] = shelf === "decks" ? index.decks : index.tests;
  const folders = index.folders.filter((f) => f.kind === kind);
  const [subject, setSubject] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [dialog, setDialog] = useState<"create" | "folder" | null>(null);
  const close = () => setDialog(null);
  const subjects = shelfSubjects(items);
  // A chip whose subject left the shelf (renamed or moved elsewhere) filters nothing.
  const activeSubject = subject !== null && subjects.includes(subject) ? subject : null;
  const searching = search.trim() !== "";
  const shown = items.filter((i) => itemMatches(i, activeSubject, search));
  const due = shelf === "decks" ? index.decks.reduce((n, d) => n + d.due, 0) : 0;
  const known = new Set(folders.map((f) => f.id));
  const unfiled = shown.filter((i) => !i.folderId || !known.has(i.folderId));
  const groups = groupByWeek(unfiled, Date.now());

  const create = async (item: object) => {
    const made = await op({ op: `${kind}.create`, ...item, folderId: null, examCode: exam?.code ?? null });
    if (made?.id) {
      close();
      nav.push(`/library?shelf=${shelf}&sel=${made.id}`);
    }
  };

  return (
    <section className={s.list} aria-label={shelf === "decks" ? "Decks" : "Practice tests"}>
      <div className={s.actions}>
        <button type="button" className="btn btn-sm" onClick={() => setDialog("create")}>{shelf === "decks" ? "New deck" : "New test"}</button>
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => setDialog("folder")}>New folder</button>
        {shelf === "decks" && due > 0 && <Link href="/flashcards/review" className="btn btn-ghost btn-sm">Review all · {due}</Link>}
      </div>
      {items.length === 0 && folders.length === 0 ? (
        <div className={s.empty}>
          <p className={s.emptyTitle}>{shelf === "decks" ? "No decks yet." : "No practice tests yet."}</p>
          <p>
            {shelf === "decks"
              ? "Make one here, have the Tutor build one on your phone, or get one from Bayanihan."
              : "Build one here, save one from the Tutor on your phone, or get one from Bayanihan."}
          </p>
        </div>
      ) : (
        <>
          <label className={s.search}>
            <span className="sr-only">Search</span>
            <Icon name="search" size={16} />
            <input type="search" className="input" aria-label="Search" placeholder={shelf === "decks" ? "Search decks" : "Search tests"}
              value={search} onChange={(e) => setSearch(e.target.value)} />
          </label>
          {subjects.length > 1 && (
            <div className={s.chips} role="group" aria-label="Subjects">
              <button type="button" className="chip" aria-pressed={activeSubject === null} onClick={() => setSubject(null)}>All</button>
              {subjects.map((name) => (
                <button key={name} type="button" className="chip" aria-pressed={activeSubject === name}
                  onClick={() => setSubject(activeSubject === name ? null : name)}>{name}</button>
              ))}
            </div>
          )}
          {searching ? (
            shown.length === 0 ? (
              <p className={s.empty}>Nothing matches that search. Try a different title or topic.</p>
            ) : (
              <ul aria-label="Search results">{shown.map((i) => <ItemRow key={i.id} item={i} shelf={shelf} sel={selected} depth={0} />)}</ul>
            )
          ) : (
            <>
              {folders.some((f) => f.parentId === null) && (
                <ul aria-label="Folders" className={s.tree}>
                  {folders.filter((f) => f.parentId === null).map((f) => (
                    <FolderRow key={f.id} folder={f} folders={folders} items={items} shown={shown} shelf={shelf} sel={selected} depth={0} trail={new Set()} />
                  ))}
                </ul>
              )}
              {folders.length > 0 && unfiled.length > 0 && <div className={`kicker ${s.groupKicker}`}>UNFILED</div>}
              {([["This week", groups.thisWeek], ["Earlier", groups.earlier]] as const).map(([label, list]) =>
                list.length > 0 ? (
                  <div key={label} className={s.group}>
                    <div className={s.groupHead}><span>{label}</span><span className={s.count}>{list.length}</span></div>
                    <ul aria-label={label}>{list.map((i) => <ItemRow key={i.id} item={i} shelf={shelf} sel={selected} depth={0} />)}</ul>
                  </div>
                ) : null,
              )}
            </>
          )}
        </>
      )}
      {dialog === "create" && <CreateItemDialog kind={kind} subjects={exam?.subjects ?? []} busy={op.busy} onCreate={(item) => void create(item)} onClose={close} />}
      {dialog === "folder" && (
        <NameDialog title="New folder" label="Folder name" max={FOLDER_NAME_MAX} confirm="Create" busy={op.busy} onClose={close}
          onConfirm={async (name) => (await op({ op: "folder.create", kind, name, parentId: null }, "Folder created.")) && close()} />
      )}
    </section>
  );
}

function ItemRow({ item, shelf, sel, depth }: { item: Item; shelf: Shelf; sel: string | null; depth: number }) {
  const current = item.id === sel;
  return (
    <li>
      <Link href={`/library?shelf=${shelf}&sel=${item.id}`} className={current ? s.current : s.row} aria-current={current ? "true" : undefined}
        style={{ paddingLeft: 14 + 20 * depth }}>
        <Icon name={isDeck(item) ? "cards" : "test"} size={18} className={s.kindIcon} />
        <span className={s.rowMain}>
          <span className={s.rowTop}>
            <span className={s.title}>{item.title || "Untitled"}</span>
            {item.isNew && <span className="tag">NEW</span>}
            {item.published && <span className="tag">SHARED</span>}
            {isDeck(item) && item.due > 0 && <span className="tag">{item.due} DUE</span>}
          </span>
          <span className={s.subject}>{item.subjectName || "General"}</span>
          <span className={s.meta}>{itemMeta(item)}</span>
        </span>
        <span className={s.age}>{ageText(item.createdAt, Date.now())}</span>
      </Link>
    </li>
  );
}

function FolderRow({ folder, folders, items, shown, shelf, sel, depth, trail }: {
  folder: FolderItem; folders: FolderItem[]; items: Item[]; shown: Item[]; shelf: Shelf; sel: string | null; depth: number; trail: Set<string>;
}) {
  const subtree = folderSubtree(folders, folder.id);
  const inSubtree = items.filter((i) => i.folderId && subtree.has(i.folderId));
  const [open, setOpen] = useState(() => !!sel && inSubtree.some((i) => i.id === sel));
  const due = inSubtree.reduce((n, i) => n + (isDeck(i) ? i.due : 0), 0);
  const noun = shelf === "decks" ? ["DECK", "DECKS"] : ["TEST", "TESTS"];
  // Folder loops written by other devices are shown once.
  const below = new Set(trail).add(folder.id);
  return (
    <li>
      <div className={s.folderRow} style={{ paddingLeft: 14 + 20 * depth }}>
        <button type="button" className={s.folderToggle} aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          <span aria-hidden="true" className={open ? s.chevronOpen : s.chevron}>›</span>
          <Icon name="folder" size={18} className={s.kindIcon} />
          <span className={s.title}>{folder.name}</span>
          <span className={s.meta}>
            {inSubtree.length} {inSubtree.length === 1 ? noun[0] : noun[1]}{due > 0 ? ` · ${due} DUE TODAY` : ""}
          </span>
        </button>
        <Link href={`/library?shelf=${shelf}&folder=${folder.id}`} aria-label={`Open folder ${folder.name}`} className="text-link">Open</Link>
      </div>
      {open && (
        <ul>
          {folders.filter((f) => f.parentId === folder.id && !below.has(f.id)).map((f) => (
            <FolderRow key={f.id} folder={f} folders={folders} items={items} shown={shown} shelf={shelf} sel={sel} depth={depth + 1} trail={below} />
          ))}
          {shown.filter((i) => i.folderId === folder.id).map((i) => <ItemRow key={i.id} item={i} shelf={shelf} sel={sel} depth={depth + 1} />)}
        </ul>
      )}
    </li>
  );
}
