// The listing open beside the catalogue: what it holds, get it (or update the copy in the
// library, after saying what an update does), and report it.

import { useState } from "react";
import { Dialog, ConfirmDialog } from "../../components/dialogs";
import { Link, useNav } from "../../components/nav";
import { InlineSkeleton } from "../../components/skeleton";
import { StatTile } from "../../components/StatTile";
import { useTextLimit } from "../../components/TextLimit";
import { useToast } from "../../components/toast";
import { callRoute, useRoute } from "../../frame/route";
import { actionError } from "./actionError";
import { coverState, libraryHref, placeLine, queryHref, shortDate, typeLabel, type CatalogQuery, type Listing } from "./logic";
import s from "./bayanihan.module.css";

interface ListingReply {
  ok: boolean;
  code?: string;
  data?: Listing;
}

export function ListingPane({ id, held, query }: { id: string; held: Record<string, number>; query: CatalogQuery }) {
  const read = useRoute<ListingReply>("local/bayanihan/listing", { id });
  const close = queryHref(query);
  if (read.isPending) {
    return <aside className={s.pane}><InlineSkeleton rows={5} label="Opening the listing" /></aside>;
  }
  const reply = read.data;
  if (!reply || !reply.ok || !reply.data) {
    return (
      <aside className={s.pane}>
        <p>{reply?.code === "offline" ? "This listing shows when you're online." : "That listing isn't available anymore."}</p>
        <Link className="btn-ghost" href={close}>Close</Link>
      </aside>
    );
  }
  return <ListingDetails listing={reply.data} held={held} close={close} />;
}

function ListingDetails({ listing, held, close }: { listing: Listing; held: Record<string, number>; close: string }) {
  const toast = useToast();
  const nav = useNav();
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [reporting, setReporting] = useState(false);
  const state = coverState(listing, held);
  const version = listing.version ?? 0;
  const kind = listing.listing_type;
  const place = placeLine(listing);
  const get = async (update: boolean) => {
    setBusy(true);
    const r = await callRoute<{ status?: string; kind?: string; id?: string }>("/api/vexa/bayanihan/get", { listingId: listing.id, update });
    setBusy(false);
    setAsking(false);
    if (!r.ok) return toast(actionError(r.error, r.reason), "bad");
    if (r.data.status === "update_available") return setAsking(true);
    if (r.data.status === "added") toast("Added to your Library.");
    else if (r.data.status === "updated") toast("Updated in your Library.");
    // Whatever else the answer says, an item it names is in the library now: the learner who
    // asked for it (or for the copy already held) is taken to it, unless they asked to update.
    nav.refresh();
    const href = update ? null : libraryHref(r.data.kind, r.data.id);
    if (href) nav.push(href);
  };
  const getLabel = state === "owned" ? "In your Library \u00b7 Open" : state === "update" ? `Update to v${version}`
    : kind === "deck_pack" ? "Get deck pack" : kind === "flashcard" ? "Get deck" : "Get test";
  const updateText = kind === "deck_pack"
    ? `Brings your copy up to v${version}. Decks whose cards changed start their review progress over; the rest keep it. Decks and folders you deleted stay deleted.`
    : kind === "flashcard"
      ? `Replaces your copy with v${version}. Your review progress on this deck start over; it stays in the same folder.`
      : `Replaces your copy with v${version}. Your attempts on this test start over; it stays in the same folder.`;
  const date = shortDate(listing.created_at);
  return (
    <aside className={s.pane} aria-label={listing.title}>
      <div className="kicker">{typeLabel(kind).toUpperCase()}</div>
      <h2 className="serif">{listing.title}</h2>
      <p className={s.small}>{place ?? `Shared by ${listing.author_display_name ?? "a learner"}`}</p>
      {state !== "available" && <span className={s.tag}>{state === "update" ? "UPDATE AVAILABLE" : "IN YOUR LIBRARY"}</span>}
      <div className={s.row}>
        <button type="button" className="btn-ghost" onClick={() => setReporting(true)}>Report</button>
        <Link className="btn-ghost" href={close}>Close</Link>
      </div>
      <div className={s.tiles}>
        {kind === "deck_pack" && <StatTile value={listing.deck_count ?? 0} label="DECKS" />}
        <StatTile value={listing.item_count ?? 0} label={kind === "flashcard" || kind === "deck_pack" ? "CARDS" : "QUESTIONS"} />
        <StatTile value={listing.download_count ?? 0} label="DOWNLOADS" />
        <StatTile value={`v${version}`} label={state === "update" ? `YOU HAVE V${held[listing.id]}` : "VERSION"} />
      </div>
      <button
        type="button"
        className="btn"
        disabled={busy}
        onClick={() => {
          if (state === "owned") return void get(false);
          if (state === "update") return setAsking(true);
          void get(false);
        }}
      >
        {busy ? "Getting\u2026" : getLabel}
      </button>
      {listing.description && <p>{listing.description}</p>}
      <p className={s.small}>Shared by {listing.author_display_name ?? "a learner"}{date ? ` \u00b7 ${date}` : ""}. Check anything you're unsure of against your references.</p>
      {asking && (
        <ConfirmDialog title="Update your copy?" message={updateText} confirmLabel="Update" busy={busy} onClose={() => setAsking(false)} onConfirm={() => void get(true)} />
      )}
      {reporting && <ReportListing listingId={listing.id} onClose={() => setReporting(false)} />}
    </aside>
  );
}

const REASONS: [string, string][] = [
  ["inappropriate", "Inappropriate"], ["copyright", "Copyright"], ["low_quality", "Low quality"],
  ["broken_content", "Broken content"], ["spam", "Spam"], ["other", "Other"],
];

function ReportListing({ listingId, onClose }: { listingId: string; onClose: () => void }) {
  const toast = useToast();
  const [reason, setReason] = useState("low_quality");
  const [comment, setComment] = useState("");
  const commentLimit = useTextLimit(1000, comment);
  const [busy, setBusy] = useState(false);
  const send = async () => {
    setBusy(true);
    const trimmed = comment.trim();
    const r = await callRoute<{ status?: string }>("/api/vexa/bayanihan/report", trimmed ? { listingId, reason, comment: trimmed } : { listingId, reason });
    setBusy(false);
    if (!r.ok) {
      toast(r.status === 429 ? "You've sent a lot of reports today. Try again tomorrow." : actionError(r.error, r.reason), "bad");
      return;
    }
    toast(r.data.status === "already_reported" ? "You've already reported this one." : "Report sent. Thank you.");
    onClose();
  };
  return (
    <Dialog
      title="Report this listing"
      lede="Tell us what's wrong. Reports go to the VEXA team."
      busy={busy}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn-ghost" disabled={busy} onClick={onClose}>Cancel</button>
          <button type="button" className="btn" disabled={busy} onClick={() => void send()}>Send report</button>
        </>
      }
    >
      <div role="radiogroup" aria-label="Reason" className="report-reasons">
        {REASONS.map(([key, label]) => (
          <label key={key} className={reason === key ? "reason picked" : "reason"}>
            {/* The dialog opens on the chosen reason, as Tab reaches a radio group: a Space there keeps it. */}
            <input type="radio" name="listing-report" value={key} checked={reason === key} onChange={() => setReason(key)} data-autofocus={reason === key || undefined} />
            <span className="reason-label">{label}</span>
          </label>
        ))}
      </div>
      <label className="field">
        <span>Details (optional)</span>
        <textarea className="input" {...commentLimit.field} rows={3} value={comment} onChange={(e) => setComment(e.target.value)} />
      </label>
      {commentLimit.note}
    </Dialog>
  );
}
