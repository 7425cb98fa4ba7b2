// "/tutor" and "/tutor/:id": the conversations with Velune in a sidebar beside the stage.

import { useEffect, useRef, useState } from "react";
import { useParams } from "react-router";
import { ConfirmDialog } from "../../components/dialogs";
import { Icon } from "../../components/Icon";
import { LoadError } from "../../components/LoadError";
import { Link, NotFoundError, useNav, usePathname, useQueryParams } from "../../components/nav";
import { PageSkeleton, InlineSkeleton } from "../../components/skeleton";
import { useToast } from "../../components/toast";
import { useRoute, type RouteError } from "../../frame/route";
import { isUuid } from "../common/ids";
import { tutorErrorText, tutorRoute } from "./client";
import { TutorStage } from "./stage";
import { modeIcon, useDismiss } from "./thread";
import type { ConversationSummary, ConversationView, TutorHome } from "./types";
import s from "./tutor.module.css";

const PANEL_KEY = "vexa.tutor.panel";
const TITLE_MAX = 60;
const OFFLINE_TEXT = "Velune answers online. Connect to the internet and try again — your study here works offline.";

function panelOpenAtStart(): boolean {
  try {
    return window.localStorage.getItem(PANEL_KEY) !== "closed";
  } catch {
    return true;
  }
}

/** The read failure of a tutor screen: 404 is "Nothing here.", offline has its own words. */
export function TutorReadError({ error, onRetry }: { error: RouteError; onRetry: () => void }) {
  if (error.status === 404) throw new NotFoundError();
  if (error.code === "offline") return <LoadError onRetry={onRetry} message={OFFLINE_TEXT} />;
  return <LoadError onRetry={onRetry} />;
}

const titleOf = (c: ConversationSummary) => c.title || "New conversation";

function Sidebar({ home, currentId, open, onToggle }: { home: TutorHome; currentId: string | null; open: boolean; onToggle: () => void }) {
  const nav = useNav();
  const toast = useToast();
  const [search, setSearch] = useState<string | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [chosen, setChosen] = useState<Set<string>>(() => new Set());
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<string[] | null>(null);
  const [deleting, setDeleting] = useState(false);
  const menuBox = useRef<HTMLDivElement>(null);

  useDismiss(menuFor !== null, menuBox, () => setMenuFor(null));

  const modes = home.modes ?? [];
  const needle = (search ?? "").trim().toLowerCase();
  const all = (home.conversations ?? []).filter((c) => !needle || titleOf(c).toLowerCase().includes(needle));
  const starred = all.filter((c) => c.starred);
  const recents = all.filter((c) => !c.starred);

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

  const row = (c: ConversationSummary) => {
    const mode = modes.find((m) => m.key === c.modeKey);
    if (selecting && !c.starred) {
      return (
        <label key={c.id} className={s.row}>
          <input
            type="checkbox"
            checked={chosen.has(c.id)}
            onChange={() =>
              setChosen((cur) => {
                const next = new Set(cur);
                if (next.has(c.id)) next.delete(c.id);
                else next.add(c.id);
                return next;
              })
            }
          />
          <span>{titleOf(c)}</span>
        </label>
      );
    }
    return (
      <div key={c.id} className={c.id === currentId ? `${s.row} ${s.current}` : s.row}>
        {renaming === c.id ? (
          <input
            aria-label="Conversation name"
            maxLength={TITLE_MAX}
            defaultValue={c.title ?? ""}
            autoFocus
            onKeyDown={(e) => {
              if (e.key === "Enter") void rename(c, e.currentTarget.value);
              if (e.key === "Escape") setRenaming(null);
            }}
            onBlur={(e) => renaming === c.id && void rename(c, e.currentTarget.value)}
          />
        ) : (
          <Link href={`/tutor/${c.id}`} aria-current={c.id === currentId ? "page" : undefined}>
            <Icon name={modeIcon(mode?.icon)} size={16} />
            <span>{titleOf(c)}</span>
          </Link>
        )}
        <button type="button" className={s.iconButton} aria-label={`More for ${titleOf(c)}`} aria-expanded={menuFor === c.id} onClick={() => setMenuFor(menuFor === c.id ? null : c.id)}>
          <Icon name="more" size={16} />
        </button>
        {menuFor === c.id && (
          <div className={`${s.popover} ${s.right} ${s.rowMenu}`} role="menu" ref={menuBox}>
            <button type="button" role="menuitem" className={s.menuItem} onClick={() => void star(c)}>{c.starred ? "Unstar" : "Star"}</button>
            <button type="button" role="menuitem" className={s.menuItem} onClick={() => { setMenuFor(null); setRenaming(c.id); }}>Rename</button>
            <button type="button" role="menuitem" className={s.menuItem} onClick={() => { setMenuFor(null); setConfirm([c.id]); }}>Delete</button>
          </div>
        )}
      </div>
    );
  };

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
          busy={deleting}
          onConfirm={() => void remove(confirm)}
          onClose={() => setConfirm(null)}
        />
      )}
    </aside>
  );
}

function TutorLayout({ home, currentId, children }: { home: TutorHome; currentId: string | null; children: (openOverlay: () => void) => React.ReactNode }) {
  const [open, setOpen] = useState(panelOpenAtStart);
  const [overlay, setOverlay] = useState(false);
  const toggle = () =>
    setOpen((o) => {
      try {
        window.localStorage.setItem(PANEL_KEY, o ? "closed" : "open");
      } catch {
        /* storage refused: the choice lasts for this page */
      }
      return !o;
    });
  return (
    <div className={s.screen} data-skel-page="tutor">
      <Sidebar home={home} currentId={currentId} open={open} onToggle={toggle} />
      {children(() => setOverlay(true))}
      {overlay && (
        <div className={s.overlay}>
          <div className={`${s.sidebar} ${s.sidebarOverlay}`}>
            <Sidebar home={home} currentId={currentId} open onToggle={() => setOverlay(false)} />
          </div>
          <button type="button" className={s.backdrop} aria-label="Close conversations" onClick={() => setOverlay(false)} />
        </div>
      )}
    </div>
  );
}

export function TutorHomeScreen() {
  const home = useRoute<TutorHome>("local/tutor", {}, { keepPrevious: true });
  const query = useQueryParams();
  if (home.data) {
    return (
      <TutorLayout home={home.data} currentId={null}>
        {(openOverlay) => <TutorStage key="new" home={home.data} view={null} initialMode={query.get("mode")} onConversations={openOverlay} />}
      </TutorLayout>
    );
  }
  if (home.isPending) return <PageSkeleton page="tutor" />;
  return <TutorReadError error={home.error as RouteError} onRetry={() => void home.refetch()} />;
}

function ConversationReads({ id }: { id: string }) {
  const home = useRoute<TutorHome>("local/tutor", {}, { keepPrevious: true });
  const conv = useRoute<ConversationView>("local/tutor/conversation", { id }, { keepPrevious: true });
  const query = useQueryParams();
  const nav = useNav();
  const path = usePathname();
  const [quizReturn] = useState(() => {
    const quizId = query.get("quiz");
    const toolCallId = query.get("call");
    return quizId && toolCallId ? { quizId, toolCallId } : null;
  });
  useEffect(() => {
    if (quizReturn) nav.replace(path);
    // Removed once, when the screen first shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const view = conv.data && conv.data.conversation?.id === id ? conv.data : null;
  if (home.data && view) {
    return (
      <TutorLayout home={home.data} currentId={id}>
        {(openOverlay) => <TutorStage key={id} home={home.data} view={view} onConversations={openOverlay} quizReturn={quizReturn} />}
      </TutorLayout>
    );
  }
  if (home.data && !view && (conv.isPending || conv.isFetching)) {
    return (
      <TutorLayout home={home.data} currentId={id}>
        {() => (
          <section className={s.stage} aria-busy="true">
            <InlineSkeleton rows={4} label="Opening the conversation…" />
            <p className="sr-only" role="status">Opening the conversation…</p>
          </section>
        )}
      </TutorLayout>
    );
  }
  if (home.isPending || conv.isPending) return <PageSkeleton page="tutor" />;
  const error = (home.error ?? conv.error) as RouteError | null;
  if (!error) return <PageSkeleton page="tutor" />;
  return <TutorReadError error={error} onRetry={() => { void home.refetch(); void conv.refetch(); }} />;
}

export function TutorConversationScreen() {
  const { id } = useParams();
  if (!isUuid(id)) throw new NotFoundError();
  return <ConversationReads key={id} id={id} />;
}
