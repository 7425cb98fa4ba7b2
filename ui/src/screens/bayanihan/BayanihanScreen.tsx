// "/bayanihan": the community catalogue of the active exam. Learners browse shared decks, deck
// packs, practice quizzes and mock exams by subject, search, open a listing, add it to their
// library (or update their copy), report it and manage what they published. Everything here is
// online; which listings the library already holds comes from the local library.

import { useState, type FormEvent } from "react";
import { Link, useNav, useQueryParams } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { LoadError } from "../../components/LoadError";
import { useTextLimit } from "../../components/TextLimit";
import { useRoute } from "../../frame/route";
import { MainColumn } from "./CatalogueMain";
import { ListingPane } from "./ListingPane";
import { queryHref, readQuery, type BayanihanReply, type CatalogQuery } from "./logic";
import s from "./bayanihan.module.css";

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
  const draft = useSearchDraft(query);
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
      {query.tab === "browse" && <SearchForm draft={draft} />}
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

/** The search being written, kept while the learner visits the other tabs; sent through the address. */
function useSearchDraft(query: CatalogQuery) {
  const nav = useNav();
  const [text, setText] = useState(query.q ?? "");
  const [type, setType] = useState<string>(query.type ?? "");
  const search = (e: FormEvent) => {
    e.preventDefault();
    nav.push(queryHref({ tab: "browse", q: text.trim().slice(0, 80) || null, type: (type || null) as CatalogQuery["type"] }));
  };
  return { text, setText, type, setType, search };
}

/** The title search and the type filter of Browse. */
function SearchForm({ draft }: { draft: ReturnType<typeof useSearchDraft> }) {
  const { text, setText, type, setType, search } = draft;
  const limit = useTextLimit(80, text);
  return (
    <form className={s.search} onSubmit={search} role="search">
      <span className={s.searchText}>
        <input className="input" aria-label="Search titles" placeholder="Search titles" {...limit.field} value={text} onChange={(e) => setText(e.target.value)} />
        {limit.note}
      </span>
      <select className="input" aria-label="Type" value={type} onChange={(e) => setType(e.target.value)}>
        <option value="">All types</option>
        <option value="flashcard">Decks</option>
        <option value="deck_pack">Deck packs</option>
        <option value="quiz">Tests</option>
        <option value="mock_exam">Mock exams</option>
      </select>
      <button type="submit" className="btn">Search</button>
    </form>
  );
}
