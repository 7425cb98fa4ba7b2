// The announcements entry of the sidebar and the dialog that shows announcements one by one.
// Unseen announcements open once per page life; the entry reopens all of them. An announcement
// counts as seen once the learner could read it: when they page on from it or close the dialog.

import { useEffect, useRef, useState } from "react";
import { Modal } from "../../components/dialogs";
import { Icon } from "../../components/Icon";
import { Link } from "../../components/nav";
import { LazyRichText } from "../../components/richtext-lazy";
import { bannerUrl, isUnseen, markSeen, type Severity, type ShownAnnouncement } from "./logic";
import styles from "./announcements.module.css";

const CHIP: Record<Severity, { word: string; tone: string }> = {
  info: { word: "Notice", tone: styles.info },
  warning: { word: "Important", tone: styles.warn },
  critical: { word: "Urgent", tone: styles.bad },
};

// Announcements opened automatically during this page's life: "<userId>:<id>:<version>".
const autoOpened = new Set<string>();

export function AnnouncementsEntry({ items, storageBase, userId }: { items: ShownAnnouncement[]; storageBase: string; userId: string }) {
  const [unread, setUnread] = useState<Set<string>>(new Set());
  const [open, setOpen] = useState<ShownAnnouncement[] | null>(null);
  const listKey = items.map((i) => `${i.id}:${i.version}`).join("|");
  // What this entry opened by itself and the learner has not closed yet.
  const autoPending = useRef<string[]>([]);
  const entry = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const unseen = items.filter((i) => isUnseen(userId, i));
    setUnread(new Set(unseen.map((i) => i.id)));
    const fresh = unseen.filter((i) => !autoOpened.has(`${userId}:${i.id}:${i.version}`));
    const keys = fresh.map((i) => `${userId}:${i.id}:${i.version}`);
    for (const k of keys) autoOpened.add(k);
    autoPending.current = keys;
    if (fresh.length > 0) setOpen(fresh);
    return () => {
      // Taken away before the learner closed it (the screen changed under it, as when home sends
      // a new user on to the setup): it opens by itself again on the next screen with this entry.
      for (const k of autoPending.current) autoOpened.delete(k);
      autoPending.current = [];
    };
    // The list is compared by its keys.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listKey, userId]);

  if (items.length === 0) return null;
  const hasUnread = unread.size > 0;
  return (
    <>
      <button ref={entry} type="button" className="nav-link side-notices" aria-haspopup="dialog" onClick={() => setOpen(items)}>
        <span className={styles.bell}>
          <Icon name="bell" size={18} />
          {hasUnread && <span className={styles.dot} aria-hidden="true" />}
        </span>
        <span>Announcements</span>
        {hasUnread && <span className="sr-only"> (unread)</span>}
      </button>
      {open && (
        <AnnouncementDialog
          items={open}
          storageBase={storageBase}
          onSeen={(item) => {
            markSeen(userId, item);
            setUnread((u) => {
              if (!u.has(item.id)) return u;
              const next = new Set(u);
              next.delete(item.id);
              return next;
            });
          }}
          onClose={() => {
            autoPending.current = [];
            setOpen(null);
          }}
          // Opened by itself, the dialog had no control to give the focus back to: it goes to
          // this entry, from which the announcements open again.
          returnFocus={() => entry.current}
        />
      )}
    </>
  );
}

export function AnnouncementDialog({
  items,
  storageBase,
  onSeen,
  onClose,
  returnFocus,
}: {
  items: ShownAnnouncement[];
  storageBase: string;
  onSeen: (item: ShownAnnouncement) => void;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
}) {
  const [index, setIndex] = useState(0);
  const advance = useRef<HTMLButtonElement>(null);
  const item = items[Math.min(index, items.length - 1)];
  const last = index >= items.length - 1;

  // The item on screen is seen once the learner leaves it: paging on, or closing the dialog. A
  // dialog taken away with its screen reports nothing.
  const current = useRef({ index, item });
  current.current = { index, item };
  const show = (k: number) => {
    const { index: at, item: shown } = current.current;
    const to = Math.max(0, Math.min(k, items.length - 1));
    if (to === at) return;
    if (shown) onSeen(shown);
    setIndex(to);
  };
  const close = () => {
    if (current.current.item) onSeen(current.current.item);
    onClose();
  };
  const keys = useRef({ show });
  keys.current = { show };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "ArrowRight") keys.current.show(current.current.index + 1);
      else if (e.key === "ArrowLeft") keys.current.show(current.current.index - 1);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  if (!item) return null;
  const chip = CHIP[item.severity];
  return (
    <Modal className={`dialog ann ${styles.dialog}`} labelledBy="ann-title" onClose={close} initialFocus={() => advance.current} returnFocus={returnFocus}>
        <button type="button" className={styles.close} aria-label="Close" onClick={close}>
          <Icon name="close" size={18} />
        </button>
        {item.bannerPath && <img className={styles.banner} src={bannerUrl(storageBase, item.bannerPath)} alt="" />}
        <span className={`${styles.chip} ${chip.tone}`}>{chip.word}</span>
        <h2 id="ann-title" className="dialog-title serif">
          {item.title}
        </h2>
        {item.body.trim() !== "" && <LazyRichText className="ann-md" text={item.body} />}
        {item.ctas.length > 0 && (
          <div className={styles.ctas}>
            {item.ctas.map((c, k) =>
              c.url.startsWith("/") ? (
                <Link key={k} href={c.url} className={k === 0 ? "btn" : "btn-ghost"} onClick={close}>
                  {c.label}
                </Link>
              ) : (
                <a key={k} href={c.url} className={k === 0 ? "btn" : "btn-ghost"} target="_blank" rel="noopener noreferrer">
                  {c.label}
                </a>
              ),
            )}
          </div>
        )}
        <div className={`dialog-actions ${styles.footer}`}>
          {items.length > 1 && (
            <div className={styles.pager} role="group" aria-label={`${index + 1} of ${items.length}`}>
              {items.map((a, k) => (
                <button
                  key={`${a.id}:${k}`}
                  type="button"
                  className={k === index ? `${styles.pageDot} ${styles.current}` : styles.pageDot}
                  aria-label={`Announcement ${k + 1}`}
                  aria-current={k === index ? "true" : undefined}
                  onClick={() => show(k)}
                />
              ))}
            </div>
          )}
          {index > 0 && (
            <button type="button" className="btn-ghost" onClick={() => show(index - 1)}>
              Back
            </button>
          )}
          <button
            ref={advance}
            type="button"
            className={item.ctas.length > 0 ? "btn-ghost" : "btn"}
            onClick={() => (last ? close() : show(index + 1))}
          >
            {last ? "Got it" : "Next"}
          </button>
        </div>
    </Modal>
  );
}
