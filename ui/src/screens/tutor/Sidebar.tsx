// The tutor's sidebar: new chat, search, the starred and recent conversations with each row's
// menu (star, rename, delete), and select mode to delete several recents at once. Closed, it
// keeps three buttons.

import { useEffect, useState } from "react";
import { ConfirmDialog } from "../../components/dialogs";
import { useEditorFocus } from "../../components/focus";
import { Icon } from "../../components/Icon";
import { useMenuButton } from "../../components/menu";
import { Link } from "../../components/nav";
import { useTextLimit } from "../../components/TextLimit";
import { modeIcon } from "./Popovers";
import type { ConversationSummary, TutorHome } from "./types";
import { TITLE_MAX, titleOf, useConversationList, type ConversationList } from "./useConversationList";
import s from "./tutor.module.css";

export function Sidebar({ home, currentId, open, onToggle }: { home: TutorHome; currentId: string | null; open: boolean; onToggle: () => void }) {
  const list = useConversationList(home, currentId);
  const { search, setSearch, needle, all, selecting, setSelecting, chosen, setChosen, confirm, setConfirm } = list;
  const starred = all.filter((c) => c.starred);
  const recents = all.filter((c) => !c.starred);
  const row = (c: ConversationSummary) => <ConversationRow key={c.id} c={c} home={home} currentId={currentId} list={list} />;

  if (!open) {
    return (
      <aside className={`${s.sidebar} ${s.sidebarClosed}`} aria-label="Conversations">
        <div className={s.sideTop}>
          <button type="button" className={s.iconButton} aria-label="Open sidebar" onClick={onToggle}><Icon name="chevron" size={18} /></button>
          <Link href="/tutor" className={s.iconButton} aria-label="New chat"><Icon name="plus" size={18} /></Link>
          <button type="button" className={s.iconButton} aria-label="Search chats" onClick={() => { onToggle(); setSearch(""); }}><Icon name="search" size={18} /></button>
        </div>
      </aside>
    );
  }
  return (
    <aside className={s.sidebar} aria-label="Conversations">
      <div className={s.sideTop}>
        <button type="button" className={s.iconButton} aria-label="Close sidebar" onClick={onToggle}><Icon name="chevron" size={18} /></button>
        <Link href="/tutor" className={s.ghost}><Icon name="plus" size={16} /> New chat</Link>
        {search === null ? (
          <button type="button" className={s.iconButton} aria-label="Search chats" onClick={() => setSearch("")}><Icon name="search" size={18} /></button>
        ) : (
          <input
            type="search"
            aria-label="Search chats"
            autoFocus
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => e.key === "Escape" && setSearch(null)}
            onBlur={(e) => e.currentTarget.value === "" && setSearch(null)}
          />
        )}
      </div>
      <div className={s.sideList}>
        {all.length === 0 ? (
          <p className={s.empty}>{needle ? `No chats match “${(search ?? "").trim()}”.` : "Your chats with Velune will be listed here."}</p>
        ) : (
          <>
            {starred.length > 0 && <div className={s.groupTitle}>Starred</div>}
            {starred.map(row)}
            {recents.length > 0 && (
              <div className={s.groupTitle}>
                Recents
                <button type="button" className={s.copy} onClick={() => { setSelecting(!selecting); setChosen(new Set()); }}>{selecting ? "Cancel" : "Select"}</button>
              </div>
            )}
            {recents.map(row)}
          </>
        )}
      </div>
      {selecting && (
        <div className={s.sideFoot}>
          <span>{chosen.size === 0 ? "Pick chats to delete" : `${chosen.size} selected`}</span>
          <button type="button" className={s.ghost} disabled={chosen.size === 0} onClick={() => setConfirm([...chosen])}>Delete</button>
        </div>
      )}
      {confirm && (
        <ConfirmDialog
          title={confirm.length === 1 ? "Delete this chat?" : `Delete ${confirm.length} chats?`}
          message="They're removed from every device signed in to your account."
          confirmLabel="Delete"
          danger
          busy={list.deleting}
          onConfirm={() => void list.remove(confirm)}
          onClose={() => setConfirm(null)}
        />
      )}
    </aside>
  );
}

/** One conversation: a check box in select mode (recents only), else its link or rename field and its menu. */
function ConversationRow({ c, home, currentId, list }: { c: ConversationSummary; home: TutorHome; currentId: string | null; list: ConversationList }) {
  const { menuFor, setMenuFor, renaming, setRenaming, rename } = list;
  const mode = (home.modes ?? []).find((m) => m.key === c.modeKey);
  const menuOpen = menuFor === c.id;
  const menu = useMenuButton(menuOpen, (open) => setMenuFor(open ? c.id : null));
  // The rename field takes the place of the row's link; once it closes (renamed or cancelled)
  // the focus goes back to the row's menu button, where the rename began.
  useEditorFocus(renaming === c.id, () => {}, menu.button.ref);
  // The menu opens in the list under its row: a row at the list's foot brings it into view.
  useEffect(() => {
    if (menuOpen) menu.menu.ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [menuOpen, menu.menu.ref]);
  if (list.selecting && !c.starred) {
    return (
      <label className={s.row}>
        <input type="checkbox" checked={list.chosen.has(c.id)} onChange={() => list.toggleChosen(c.id)} />
        <span>{titleOf(c)}</span>
      </label>
    );
  }
  return (
    <div className={c.id === currentId ? `${s.row} ${s.current}` : s.row} {...menu.area}>
      {renaming === c.id ? (
        <RenameField initial={c.title ?? ""} onRename={(title) => renaming === c.id && void rename(c, title)} onCancel={() => setRenaming(null)} />
      ) : (
        <Link href={`/tutor/${c.id}`} aria-current={c.id === currentId ? "page" : undefined}>
          <Icon name={modeIcon(mode?.icon)} size={16} />
          <span>{titleOf(c)}</span>
        </Link>
      )}
      <button type="button" className={s.iconButton} aria-label={`More for ${titleOf(c)}`} {...menu.button}>
        <Icon name="more" size={16} />
      </button>
      {menuOpen && (
        <div className={`${s.popover} ${s.rowMenu}`} {...menu.menu}>
          <button type="button" role="menuitem" tabIndex={-1} className={s.menuItem} onClick={() => void list.star(c)}>{c.starred ? "Unstar" : "Star"}</button>
          <button type="button" role="menuitem" tabIndex={-1} className={s.menuItem} onClick={() => setRenaming(c.id)}>Rename</button>
          <button type="button" role="menuitem" tabIndex={-1} className={s.menuItem} onClick={() => list.setConfirm([c.id])}>Delete</button>
        </div>
      )}
    </div>
  );
}

/** A conversation's name being edited: Enter or leaving the field renames, Escape cancels. */
function RenameField({ initial, onRename, onCancel }: { initial: string; onRename: (title: string) => void; onCancel: () => void }) {
  const [title, setTitle] = useState(initial);
  const limit = useTextLimit(TITLE_MAX, title);
  return (
    <span className={s.renameField}>
      <input
        aria-label="Conversation name"
        {...limit.field}
        value={title}
        autoFocus
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" && e.key !== "Escape") return;
          // The key ends here: the focus goes back to the menu button at once, which must not
          // take the rest of this key press (Enter would open the menu again).
          e.preventDefault();
          if (e.key === "Enter") onRename(e.currentTarget.value);
          else onCancel();
        }}
        onBlur={(e) => onRename(e.currentTarget.value)}
      />
      {limit.note}
    </span>
  );
}
