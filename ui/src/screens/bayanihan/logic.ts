// The catalogue screen's rules that do not depend on React: the address query, the listing
// texts and which state a listing's cover shows.

export type Tab = "browse" | "library" | "mine";
export type ListingType = "flashcard" | "deck_pack" | "quiz" | "mock_exam";

export interface Listing {
  id: string;
  title: string;
  description?: string | null;
  listing_type: string;
  subject_name?: string | null;
  topic_name?: string | null;
  item_count?: number | null;
  deck_count?: number | null;
  version?: number | null;
  download_count?: number | null;
  author_display_name?: string | null;
  created_at?: string | number | null;
  status?: string | null;
}

export interface CatalogQuery {
  tab: Tab;
  q: string | null;
  subject: string | null;
  type: ListingType | null;
  cursor: string | null;
  listing: string | null;
}

const TYPES: ListingType[] = ["flashcard", "deck_pack", "quiz", "mock_exam"];
const LISTING_ID = /^[0-9a-fA-F-]{36}$/;

function field(params: URLSearchParams, key: string): string | null {
  const v = (params.get(key) ?? "").slice(0, 120);
  return v === "" ? null : v;
}

/** The screen's address query; values cut to 120 characters, empty ones absent. */
export function readQuery(params: URLSearchParams): CatalogQuery {
  const tab = field(params, "tab");
  const type = field(params, "type");
  const listing = field(params, "listing");
  return {
    tab: tab === "library" || tab === "mine" ? tab : "browse",
    q: field(params, "q"),
    subject: field(params, "subject"),
    type: type && (TYPES as string[]).includes(type) ? (type as ListingType) : null,
    cursor: field(params, "cursor"),
    listing: listing && LISTING_ID.test(listing) ? listing : null,
  };
}

/** The address of a query (without the listing unless given). */
export function queryHref(q: Partial<CatalogQuery>, listing?: string | null): string {
  const p = new URLSearchParams();
  if (q.tab && q.tab !== "browse") p.set("tab", q.tab);
  if (q.q) p.set("q", q.q);
  if (q.subject) p.set("subject", q.subject);
  if (q.type) p.set("type", q.type);
  if (q.cursor) p.set("cursor", q.cursor);
  if (listing) p.set("listing", listing);
  const text = p.toString();
  return text ? `/bayanihan?${text}` : "/bayanihan";
}

export const TYPE_LABELS: Record<string, string> = {
  flashcard: "Flashcard deck",
  quiz: "Practice quiz",
  mock_exam: "Mock exam",
  deck_pack: "Deck pack",
};

export const typeLabel = (t: string) => TYPE_LABELS[t] ?? "Listing";

const count = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;
const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function countText(l: Listing): string {
  if (l.listing_type === "deck_pack") return `${count(n(l.deck_count), "deck")} \u00b7 ${count(n(l.item_count), "card")}`;
  if (l.listing_type === "flashcard") return count(n(l.item_count), "card");
  return count(n(l.item_count), "question");
}

export type CoverState = "available" | "update" | "owned";

export function coverState(l: Listing, held: Record<string, number>): CoverState {
  if (!Object.hasOwn(held, l.id)) return "available";
  return held[l.id] < n(l.version) ? "update" : "owned";
}

/** The status line under a cover. */
export function statusText(l: Listing, state: CoverState, own: boolean): string {
  if (own) {
    const status = l.status ?? "active";
    return status !== "active" ? `v${n(l.version)} \u00b7 ${status}` : `v${n(l.version)} \u00b7 ${count(n(l.download_count), "download")}`;
  }
  if (state === "update") return "Update available";
  if (state === "owned") return "In your library";
  return count(n(l.download_count), "download");
}

/** The subject and topic line of the listing pane; nothing when both are generic. */
export function placeLine(l: Listing): string | null {
  const parts: string[] = [];
  if (l.subject_name && l.subject_name !== "General") parts.push(l.subject_name);
  const topic = (l.topic_name ?? "").trim();
  if (topic && !["general", "others", "other"].includes(topic.toLowerCase())) parts.push(topic);
  return parts.length ? parts.join(" \u00b7 ") : null;
}

/** Where the library opens an item that the catalogue added. */
export function libraryHref(kind: unknown, id: unknown): string | null {
  if (typeof id !== "string") return null;
  if (kind === "pack") return `/library?shelf=decks&folder=${encodeURIComponent(id)}`;
  if (kind === "test") return `/library?shelf=tests&sel=${encodeURIComponent(id)}`;
  if (kind === "deck") return `/library?shelf=decks&sel=${encodeURIComponent(id)}`;
  return null;
}

export function shortDate(v: unknown): string | null {
  const t = typeof v === "number" ? v : typeof v === "string" ? Date.parse(v) : NaN;
  if (!Number.isFinite(t)) return null;
  return new Date(t).toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });
}

/** Shelves hold enough listings to show the "Most downloaded" row. */
export function showTop(shelves: { total?: number | null }[]): boolean {
  return shelves.reduce((sum, s) => sum + n(s.total), 0) >= 5;
}

/** The catalogue tab's reply from the backend, as "local/bayanihan" passes it on. */
export interface Main {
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

/** "local/bayanihan": the active exam, which listings the library holds (by version) and the tab's reply. */
export interface BayanihanReply {
  exam: { id: string; code: string; name: string; shortName: string } | null;
  held: Record<string, number>;
  tab?: string;
  main?: Main;
}
