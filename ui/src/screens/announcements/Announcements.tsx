// The announcements entry of the sidebar and the dialog that shows announcements one by one.
// Unseen announcements open once per page life; the entry reopens all of them.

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

  useEffect(() => {
    const unseen = items.filter((i) => isUnseen(userId, i));
    setUnread(new Set(unseen.map((i) => i.id)));
    const fresh = unseen.filter((i) => !autoOpened.has(`${userId}:${i.id}:${i.version}`));
    for (const i of fresh) autoOpened.add(`${userId}:${i.id}:${i.version}`);
    if (fresh.length > 0) setOpen(fresh);
    // The list is compared by its keys.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listKey, userId]);

  if (items.length === 0) return null;
  const hasUnread = unread.size > 0;
  return (
    <>
      <button type="button" className="nav-link side-notices" aria-haspopup="dialog" onClick={() => setOpen(items)}>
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
          onClose={() => setOpen(null)}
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
}: {
  items: ShownAnnouncement[];
  storageBase: string;
  onSeen: (item: ShownAnnouncement) => void;
  onClose: () => void;
}) {
  const [index, setIndex] = useState(0);
  const advance = useRef<HTMLButtonElement>(null);
  const item = items[Math.min(index, items.length - 1)];
  const last = index >= items.length - 1;

  useEffect(() => {
    if (item) onSeen(item);
    // Reported once per item shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [item?.id, item?.version]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "ArrowRight") {
        setIndex((i) => Math.min(i + 1, items.length - 1));
      } else if (e.key === "ArrowLeft") {
        setIndex((i) => Math.max(i - 1, 0));
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [items.length]);

  if (!item) return null;
  const chip = CHIP[item.severity];
  return (
    <Modal className={`dialog ann ${styles.dialog}`} labelledBy="ann-title" onClose={onClose} initialFocus={() => advance.current}>
        <button type="button" className={styles.close} aria-label="Close" onClick={onClose}>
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
                <Link key={k} href={c.url} className={k === 0 ? "btn" : "btn-ghost"} onClick={onClose}>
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
                  onClick={() => setIndex(k)}
                />
              ))}
            </div>
          )}
          {index > 0 && (
            <button type="button" className="btn-ghost" onClick={() => setIndex(index - 1)}>
              Back
            </button>
          )}
          <button
            ref={advance}
            type="button"
            className={item.ctas.length > 0 ? "btn-ghost" : "btn"}
            onClick={() => (last ? onClose() : setIndex(index + 1))}
          >
            {last ? "Got it" : "Next"}
          </button>
        </div>
    </Modal>
  );
}
