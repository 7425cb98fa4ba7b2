// The catalogue's main column for the tab and query in the address: one's published listings,
// what the library holds, search results with more to come, or the most downloaded and a shelf
// per subject; each with its empty and failure states.

import { InlineSkeleton } from "../../components/skeleton";
import { Link } from "../../components/nav";
import { Cover, Grid } from "./Covers";
import { coverState, queryHref, showTop, type BayanihanReply, type CatalogQuery } from "./logic";
import s from "./bayanihan.module.css";

export function MainColumn({ reply, query, loading, retry }: { reply: BayanihanReply; query: CatalogQuery; loading: boolean; retry: () => void }) {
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
    return <Grid items={own} held={held} query={query} own />;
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
