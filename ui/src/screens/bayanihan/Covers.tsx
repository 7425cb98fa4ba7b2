// The catalogue's covers: a listing's cover with its state (add it, an update waiting, in the
// library, or unpublish one's own) and the grid they sit in.

import { useState } from "react";
import { ConfirmDialog, Spinner } from "../../components/dialogs";
import { HoverLink, Link, useNav } from "../../components/nav";
import { Icon } from "../../components/Icon";
import { useToast } from "../../components/toast";
import { callRoute } from "../../frame/route";
import { actionError } from "./actionError";
import { countText, coverState, queryHref, statusText, typeLabel, type CatalogQuery, type CoverState, type Listing } from "./logic";
import s from "./bayanihan.module.css";

export function Grid({ items, held, query, own = false, subjectCaptions = false }: { items: Listing[]; held: Record<string, number>; query: CatalogQuery; own?: boolean; subjectCaptions?: boolean }) {
  return (
    <ul className={s.grid}>
      {items.map((l) => (
        <li key={l.id}>
          <Cover listing={l} state={coverState(l, held)} query={query} own={own} subjectCaption={subjectCaptions} />
        </li>
      ))}
    </ul>
  );
}

export function Cover({ listing, state, query, own = false, subjectCaption = false }: { listing: Listing; state: CoverState; query: CatalogQuery; own?: boolean; subjectCaption?: boolean }) {
  const toast = useToast();
  const nav = useNav();
  const [busy, setBusy] = useState(false);
  const [unpublishing, setUnpublishing] = useState(false);
  const subject = listing.subject_name ?? "General";
  const caption = subjectCaption && subject !== "General" ? subject : own ? "You" : listing.author_display_name ?? "";
  const status = statusText(listing, state, own);
  const stacked = listing.listing_type === "flashcard" || listing.listing_type === "deck_pack";
  const add = async () => {
    setBusy(true);
    const r = await callRoute<{ status?: string }>("/api/vexa/bayanihan/get", { listingId: listing.id, update: false });
    setBusy(false);
    if (!r.ok) return toast(actionError(r.error, r.reason), "bad");
    toast(r.data.status === "update_available" ? "You have an older copy \u2014 open it to update." : "Added to your Library.");
    nav.refresh();
  };
  return (
    <div className={`${s.cover} ${stacked ? s.stacked : ""}`} data-state={state}>
      {/* The band lies over the cover, outside its link: the link's words are its name's. */}
      {listing.listing_type === "mock_exam" && <span className={s.band}>TIMED</span>}
      {listing.listing_type === "deck_pack" && <span className={s.band}>DECK PACK</span>}
      <HoverLink
        href={queryHref(query, listing.id)}
        preventScrollReset
        className={s.coverLink}
        aria-label={`${typeLabel(listing.listing_type)}: ${listing.title}, ${countText(listing)}, ${status}`}
      >
        <span className={s.coverTitle}>{listing.title}</span>{" "}
        <span className={s.small}>{countText(listing)}</span>
      </HoverLink>
      <div className={s.caption}>{caption}</div>
      <div className={s.small}>{status}</div>
      {own ? (
        <button type="button" className="btn-ghost" onClick={() => setUnpublishing(true)}>Unpublish</button>
      ) : state === "available" ? (
        <button type="button" className="btn-ghost" disabled={busy} onClick={() => void add()}>
          {busy && <Spinner />}Add to my library
        </button>
      ) : state === "update" ? (
        <Link href={queryHref(query, listing.id)}>Update available</Link>
      ) : (
        // The status line above already says it in words: the mark is the check beside it.
        <span className={s.mark} role="img" aria-label="In your library" title="In your library"><Icon name="check" size={16} /></span>
      )}
      {unpublishing && (
        <ConfirmDialog
          title="Unpublish?"
          message={`\u201c${listing.title}\u201d leaves the Bayanihan catalog. Copies people already downloaded stay theirs.`}
          confirmLabel="Unpublish"
          danger
          busy={busy}
          onClose={() => setUnpublishing(false)}
          onConfirm={async () => {
            setBusy(true);
            const r = await callRoute("/api/vexa/bayanihan/unpublish", { listingId: listing.id });
            setBusy(false);
            setUnpublishing(false);
            if (!r.ok) return toast(actionError(r.error, r.reason), "bad");
            toast("Removed from Bayanihan.");
            nav.refresh();
          }}
        />
      )}
    </div>
  );
}
