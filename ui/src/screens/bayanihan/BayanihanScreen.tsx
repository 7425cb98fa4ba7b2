// "/bayanihan": the community catalogue of the active exam. Learners browse shared decks, deck
// packs, practice quizzes and mock exams by subject, search, open a listing, add it to their
// library (or update their copy), report it and manage what they published. Everything here is
// online; which listings the library already holds comes from the local library.

import { useState, type FormEvent } from "react";
import { Dialog, ConfirmDialog, Spinner } from "../../components/dialogs";
import { HoverLink, Link, useNav, useQueryParams } from "../../components/nav";
import { Icon } from "../../components/Icon";
import { InlineSkeleton, PageSkeleton } from "../../components/skeleton";
import { LoadError } from "../../components/LoadError";
import { StatTile } from "../../components/StatTile";
import { useToast } from "../../components/toast";
import { callRoute, errorText, useRoute } from "../../frame/route";
import { libraryErrorText } from "../common/library";
import {
  countText, coverState, libraryHref, placeLine, queryHref, readQuery, shortDate, showTop, statusText, typeLabel,
  type CatalogQuery, type CoverState, type Listing,
} from "./logic";
import s from "./bayanihan.module.css";

interface Main {
  ok: boolean;
  code?: string;
  data?: {
    top?: Listing[];
    shelves?: { subject_name: string; total: number; items: Listing[] }[];
    items?: Listing[];
    next_cursor?: string | null;
    listings?: Listing[];
  };
}

interface BayanihanReply {
  exam: { id: string; code: string; name: string; shortName: string } | null;
  held: Record<string, number>;
  tab?: string;
  main?: Main;
}

interface ListingReply {
  ok: boolean;
  code?: string;
  data?: Listing;
}

const actionError = (error: string, reason?: string) => libraryErrorText(error, reason, errorText);

export function BayanihanScreen() {
  const params = useQueryParams();
  const query = readQuery(params);
  const body = { tab: query.tab, q: query.q, subject: query.subject, type: query.type, cursor: query.cursor };
  const read = useRoute<BayanihanReply>("local/bayanihan", body, { keepPrevious: true });
  if (read.isPending) return <PageSkeleton page="bayanihan" />;
  if (!read.data) return <LoadError onRetry={() => void read.refetch()} />;
  const reply = read.data;
  if (!reply.exam) {
    return (
      <div className="page">
        <h1 className="serif page-title">Bayanihan</h1>
        <p className="lede">Download a board exam first {"\u2014"} Bayanihan shares decks and tests among learners of the same exam.</p>
        <Link className="btn" href="/exams">Your exams</Link>
      </div>
    );
  }
  return <Catalogue reply={reply} query={query} loading={read.isPlaceholderData} retry={() => void read.refetch()} />;
}

function Catalogue({ reply, query, loading, retry }: { reply: BayanihanReply; query: CatalogQuery; loading: boolean; retry: () => void }) {
  const exam = reply.exam!;
  const nav = useNav();
  const [text, setText] = useState(query.q ?? "");
  const [type, setType] = useState<string>(query.type ?? "");
  const search = (e: FormEvent) => {
    e.preventDefault();
    nav.push(queryHref({ tab: "browse", q: text.trim().slice(0, 80) || null, type: (type || null) as CatalogQuery["type"] }));
  };
  const tabs: [CatalogQuery["tab"], string][] = [["browse", "Browse"], ["library", "In my library"], ["mine", "My published"]];
  return (
    <div className="page">
      <Link className="crumb" href="/study">Study</Link>
      <div className={s.head}>
        <div>
          <h1 className="serif page-title">Bayanihan</h1>
          <p className="lede">Decks and tests shared by {exam.shortName} learners.</p>
        </div>
        <Link href="/library">Your Library</Link>
      </div>
      <nav className={s.tabs} aria-label="Catalogue">
        {tabs.map(([key, label]) => (
          <Link key={key} href={queryHref({ tab: key })} aria-current={query.tab === key ? "page" : undefined} className={query.tab === key ? s.tabOn : s.tab}>
            {label}
          </Link>
        ))}
      </nav>
      {query.tab === "browse" && (
        <form className={s.search} onSubmit={search} role="search">
          <input className="input" aria-label="Search titles" placeholder="Search titles" maxLength={80} value={text} onChange={(e) => setText(e.target.value)} />
          <select className="input" aria-label="Type" value={type} onChange={(e) => setType(e.target.value)}>
            <option value="">All types</option>
            <option value="flashcard">Decks</option>
            <option value="deck_pack">Deck packs</option>
            <option value="quiz">Tests</option>
            <option value="mock_exam">Mock exams</option>
          </select>
          <button type="submit" className="btn">Search</button>
        </form>
      )}
      {query.subject && (
        <div className={s.chip}>
          {query.subject} <Link href={queryHref({ tab: "browse", q: query.q, type: query.type })}>Clear</Link>
        </div>
      )}
      <div className={query.listing ? s.split : undefined}>
        <div className={s.main}>
          <MainColumn reply={reply} query={query} loading={loading} retry={retry} />
        </div>
        {query.listing && <ListingPane id={query.listing} held={reply.held} query={query} />}
      </div>
    </div>
  );
}

function MainColumn({ reply, query, loading, retry }: { reply: BayanihanReply; query: CatalogQuery; loading: boolean; retry: () => void }) {
  const exam = reply.exam!;
  const main = reply.main;
  if (loading) return <InlineSkeleton rows={6} label="Loading the catalog" />;
  if (!main || !main.ok) {
    return (
      <section className={s.panel}>
        {main?.code === "offline" ? (
          <>
            <div className="kicker">OFFLINE</div>
            <p>Bayanihan needs a connection. Connect to the internet, then try again.</p>
          </>
        ) : (
          <p>The catalog isn't available right now. Try again in a moment.</p>
        )}
        <button type="button" className="btn" onClick={retry}>Try again</button>
      </section>
    );
  }
  const data = main.data ?? {};
  const held = reply.held;
  if (query.tab === "mine") {
    const own = data.listings ?? [];
    if (own.length === 0) {
      return <Empty kicker="NOTHING PUBLISHED YET" text="Publish a deck or test from its menu in your Library, and it appears here with its download count." href="/library" cta="Open your Library" />;
    }
    return <Grid items={own} held={held} query={query} own subjectCaptions />;
  }
  if (query.tab === "library") {
    const items = data.items ?? [];
    if (items.length === 0) {
      return <Empty kicker="NOTHING ADDED YET" text="Decks and tests you add from Browse are kept here, and updates show up on their covers." href="/bayanihan" cta="Browse the catalog" />;
    }
    return <Grid items={items} held={held} query={query} subjectCaptions />;
  }
  if (query.q || query.subject || query.type || query.cursor) {
    const items = data.items ?? [];
    if (items.length === 0) {
      return <Empty kicker="NO MATCHES" text="Nothing matches. Try a different word, type or subject." href="/bayanihan" cta="Clear search" />;
    }
    return (
      <>
        <Grid items={items} held={held} query={query} subjectCaptions={!query.subject} />
        {data.next_cursor && (
          <Link className="btn-ghost" href={queryHref({ ...query, cursor: data.next_cursor })}>More</Link>
        )}
      </>
    );
  }
  const shelves = data.shelves ?? [];
  const top = data.top ?? [];
  if (shelves.length === 0 && top.length === 0) {
    return <Empty kicker="NOTHING HERE YET" text={`No one has shared a deck or test for ${exam.shortName} yet. Be the first \u2014 publish one from your Library.`} href="/library" cta="Open your Library" />;
  }
  return (
    <>
      {showTop(shelves) && top.length > 0 && (
        <section aria-label="Most downloaded">
          <h2 className={s.shelfTitle}>Most downloaded</h2>
          <ol className={s.top}>
            {top.map((l, i) => (
              <li key={l.id}>
                <span className={s.rank}>{i + 1}</span>
                <Cover listing={l} state={coverState(l, held)} query={query} subjectCaption />
              </li>
            ))}
          </ol>
        </section>
      )}
      {shelves.map((shelf) => (
        <section key={shelf.subject_name} aria-label={shelf.subject_name}>
          <div className={s.shelfHead}>
            <h2 className={s.shelfTitle}>{shelf.subject_name}</h2>
            <Link href={queryHref({ tab: "browse", subject: shelf.subject_name })}>See all {shelf.total}</Link>
          </div>
          <Grid items={shelf.items} held={held} query={query} />
        </section>
      ))}
    </>
  );
}

function Empty({ kicker, text, href, cta }: { kicker: string; text: string; href: string; cta: string }) {
  return (
    <section className={s.panel}>
      <div className="kicker">{kicker}</div>
      <p>{text}</p>
      <Link className="btn" href={href}>{cta}</Link>
    </section>
  );
}

function Grid({ items, held, query, own = false, subjectCaptions = false }: { items: Listing[]; held: Record<string, number>; query: CatalogQuery; own?: boolean; subjectCaptions?: boolean }) {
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

function Cover({ listing, state, query, own = false, subjectCaption = false }: { listing: Listing; state: CoverState; query: CatalogQuery; own?: boolean; subjectCaption?: boolean }) {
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
      <HoverLink
        href={queryHref(query, listing.id)}
        preventScrollReset
        className={s.coverLink}
        aria-label={`${typeLabel(listing.listing_type)}: ${listing.title}, ${countText(listing)}, ${status}`}
      >
        {listing.listing_type === "mock_exam" && <span className={s.band}>TIMED</span>}
        {listing.listing_type === "deck_pack" && <span className={s.band}>DECK PACK</span>}
        <span className={s.coverTitle}>{listing.title}</span>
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

function ListingPane({ id, held, query }: { id: string; held: Record<string, number>; query: CatalogQuery }) {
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
    if (r.data.status === "added" || r.data.status === "updated") {
      toast(r.data.status === "added" ? "Added to your Library." : "Updated in your Library.");
      const href = update ? null : libraryHref(r.data.kind, r.data.id);
      if (href) nav.push(href);
      else nav.refresh();
    }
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
            <input type="radio" name="listing-report" value={key} checked={reason === key} onChange={() => setReason(key)} />
            <span className="reason-label">{label}</span>
          </label>
        ))}
      </div>
      <label className="field">
        <span>Details (optional)</span>
        <textarea className="input" maxLength={1000} rows={3} value={comment} onChange={(e) => setComment(e.target.value)} />
      </label>
    </Dialog>
  );
}
