#include "vexa/cards/storage/library_rows.h"

#include "vexa/base/flat_json.h"
#include "vexa/base/json_access.h"
#include "vexa/cards/storage/indexes.h"
#include "vexa/records/kinds.h"
#include "vexa/store/column_reads.h"
#include "vexa/store/id_rows.h"
#include "vexa/store/statement_helpers.h"
#include "vexa/store/store.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace vexa::cards {
namespace {

using store::Connection;
using store::Statement;
using store::StoreError;
using store::StoreResult;

// From the library items' mirrors, kind by kind in id order.
constexpr std::string_view kLibraryItemsSql =
    "SELECT 'aiQuizzes', id, parent, deleted_at, updated_at FROM " VEXA_TEST_FACTS_TABLE " UNION ALL SELECT "
    "'flashcardDecks', id, parent, deleted_at, updated_at FROM " VEXA_DECK_FACTS_TABLE " UNION ALL SELECT "
    "'libraryFolders', id, parent, deleted_at, updated_at FROM " VEXA_FOLDER_FACTS_TABLE;

// The greatest updatedAt of each deck's live cards, from the end of each deck's live range of the
// card mirror's deck index (its deck id is set only for a text deckId).
constexpr std::string_view kLatestCardUpdatesSql =
    "SELECT deck_id, MAX(updated_at) FROM " VEXA_CARD_FACTS_TABLE " WHERE deleted_at IS NULL AND valid = 1 AND "
    "deck_id IS NOT NULL GROUP BY deck_id";
// One deck's: one step from the end of its live range.
constexpr std::string_view kLatestCardUpdateOfDeckSql =
    "SELECT MAX(updated_at) FROM " VEXA_CARD_FACTS_TABLE " WHERE deck_id = ?1 AND deleted_at IS NULL AND valid = 1";

constexpr std::string_view kRowsOfKindSql = "SELECT id, data FROM rows WHERE kind = ?1 ORDER BY id";

constexpr std::string_view kDecksSql =
    "SELECT id, COALESCE(title, ''), parent FROM " VEXA_DECK_FACTS_TABLE " ORDER BY id";

constexpr std::string_view kTestListingsSql =
    "SELECT id, listing, points FROM " VEXA_TEST_FACTS_TABLE " WHERE is_object = 1 ORDER BY id";
// -1 stands for "no questions text".
constexpr std::string_view kStoreTestPointsSql = "UPDATE " VEXA_TEST_FACTS_TABLE " SET points = ?2 WHERE id = ?1";

constexpr std::string_view kDeckFoldersSql =
    "SELECT id, parent, COALESCE(name, '') FROM " VEXA_FOLDER_FACTS_TABLE " WHERE folder_kind = 'deck' ORDER BY id";

// The summary members of each card come from the card mirror, which keeps them per card as one
// small JSON array [deckId, sortOrder, state, due, firstReviewedAt, stability] made by a multi-path
// json_extract (numbers keep their written form, so 2.0 stays a real); their types are then judged
// in C++ exactly as json_type would: a text deckId, integer sortOrder and state, numeric due,
// firstReviewedAt and stability.
//
// Every live card of every deck, in card id order.
constexpr std::string_view kAllCardSummariesSql =
    "SELECT id, members FROM " VEXA_CARD_FACTS_TABLE " WHERE valid = 1 AND deleted_at IS NULL ORDER BY id";

// The live cards of a few decks (?1: a JSON array of distinct deck ids), each deck one range of
// the mirror's deck index (its deck id is set only for a text deckId).
constexpr std::string_view kDeckCardSummariesSql =
    "SELECT f.id, f.members FROM json_each(?1) AS wanted CROSS JOIN " VEXA_CARD_FACTS_TABLE " AS f WHERE "
    "f.deck_id = wanted.value AND f.deleted_at IS NULL AND f.valid = 1 ORDER BY f.id";

// One card's members read one by one, for the rare card whose extracted array does not read
// back (a number beyond the double range).
constexpr std::string_view kOneCardSummarySql =
    "SELECT json_extract(data, '$.deckId'),\n"
    "CASE WHEN json_type(data, '$.sortOrder') = 'integer' THEN json_extract(data, '$.sortOrder') END,\n"
    "CASE WHEN json_type(data, '$.state') = 'integer' THEN json_extract(data, '$.state') END,\n"
    "CASE WHEN json_type(data, '$.due') IN ('integer', 'real') THEN json_extract(data, '$.due') END,\n"
    "CASE WHEN json_type(data, '$.firstReviewedAt') IN ('integer', 'real') THEN "
    "json_extract(data, '$.firstReviewedAt') END,\n"
    "CASE WHEN json_type(data, '$.stability') IN ('integer', 'real') THEN "
    "json_extract(data, '$.stability') END\n"
    "FROM rows WHERE kind = 'flashcards' AND id = ?1 AND json_type(data, '$.deckId') = 'text'";

// The candidates of each group in study order (?1 the bound), over every deck.
constexpr std::string_view kLearningDueSql =
    "SELECT id, deck_id FROM " VEXA_CARD_FACTS_TABLE " INDEXED BY " VEXA_CARD_LEARN_INDEX " WHERE learn_at <= ?1 AND "
    "deleted_at IS NULL AND valid = 1 ORDER BY learn_at, id";
constexpr std::string_view kReviewDueSql =
    "SELECT id, deck_id FROM " VEXA_CARD_FACTS_TABLE " INDEXED BY " VEXA_CARD_REVIEW_INDEX " WHERE review_at <= ?1 AND "
    "deleted_at IS NULL AND valid = 1 ORDER BY review_at, id";
constexpr std::string_view kFreshSql =
    "SELECT id, deck_id FROM " VEXA_CARD_FACTS_TABLE " INDEXED BY " VEXA_CARD_FRESH_INDEX " WHERE reviewed = 0 AND "
    "deleted_at IS NULL AND valid = 1 ORDER BY deck_id, sort_order, id";
// The same over the decks in ?1 (a JSON array), each deck one range of a per-deck index: the first
// ?2 in study order (?3 the bound).
#define VEXA_DECK_CANDIDATES(INDEX) \
  "SELECT f.id FROM json_each(?1) AS wanted CROSS JOIN " VEXA_CARD_FACTS_TABLE " AS f INDEXED BY " INDEX " WHERE "
constexpr std::string_view kDeckLearningDueSql =
    VEXA_DECK_CANDIDATES(VEXA_CARD_DECK_LEARN_INDEX) "f.deck_id = wanted.value AND f.learn_at <= ?3 AND f.deleted_at "
    "IS NULL AND f.valid = 1 ORDER BY f.learn_at, f.id LIMIT ?2";
constexpr std::string_view kDeckReviewDueSql =
    VEXA_DECK_CANDIDATES(VEXA_CARD_DECK_REVIEW_INDEX) "f.deck_id = wanted.value AND f.review_at <= ?3 AND "
    "f.deleted_at IS NULL AND f.valid = 1 ORDER BY f.review_at, f.id LIMIT ?2";
constexpr std::string_view kDeckFreshSql =
    VEXA_DECK_CANDIDATES(VEXA_CARD_FRESH_INDEX) "f.reviewed = 0 AND f.deck_id = wanted.value AND f.deleted_at IS NULL "
    "AND f.valid = 1 ORDER BY f.deck_id, f.sort_order, f.id LIMIT ?2";
#undef VEXA_DECK_CANDIDATES
// The summary members of the live cards whose ids are in ?1 (a JSON array).
constexpr std::string_view kCardSummariesOfIdsSql =
    "SELECT f.id, f.members FROM json_each(?1) AS wanted CROSS JOIN " VEXA_CARD_FACTS_TABLE " AS f WHERE "
    "f.id = wanted.value AND f.deleted_at IS NULL AND f.valid = 1";

// The data of the cards whose ids are in ?1 (a JSON array), by primary key.
constexpr std::string_view kCardsByIdSql =
    "SELECT rows.id, rows.data FROM json_each(?1) AS wanted CROSS JOIN rows WHERE rows.kind = "
    "'flashcards' AND rows.id = wanted.value";


// One deck's not-deleted cards: the card mirror's deck index names them (its deleted_at is
// stored, while the rows' is computed from each row's data), then each row is fetched by its key.
constexpr std::string_view kDeckCardsSql =
    "SELECT r.id, r.data FROM " VEXA_CARD_FACTS_TABLE " AS f CROSS JOIN rows AS r WHERE f.deck_id = ?1 AND "
    "f.deleted_at IS NULL AND f.valid = 1 AND r.kind = 'flashcards' AND r.id = f.id";

constexpr std::string_view kDeckCardStatsSql =
    "SELECT COALESCE(MAX(json_extract(data, '$.sortOrder')), -1), count(*) FROM rows INDEXED BY " VEXA_DECK_CARDS_INDEX
    " WHERE kind = 'flashcards' AND json_extract(data, '$.deckId') = ?1";

#define VEXA_DECK_TALLY_COLUMNS                                                                        \
  "SELECT wanted.value, SUM(rows.deleted_at IS NULL), MAX(MAX(CASE WHEN json_type(rows.data, "          \
  "'$.updatedAt') IN ('integer', 'real') THEN json_extract(rows.data, '$.updatedAt') ELSE 0 END, CASE " \
  "WHEN json_type(rows.data, '$.deletedAt') IN ('integer', 'real') THEN json_extract(rows.data, "       \
  "'$.deletedAt') ELSE 0 END)) FROM json_each(?1) AS wanted CROSS JOIN rows "
constexpr std::string_view kDeckTalliesSql =
    VEXA_DECK_TALLY_COLUMNS "INDEXED BY " VEXA_DECK_CARDS_INDEX " WHERE rows.kind = 'flashcards' AND "
    "json_extract(rows.data, '$.deckId') = wanted.value GROUP BY wanted.value";
#undef VEXA_DECK_TALLY_COLUMNS

constexpr std::string_view kPictureRefKnownSql =
    "SELECT count(*) FROM premium_file_refs WHERE store = ?1 AND path = ?2";



// Scopes of up to this many decks read their cards through the deck index; larger ones scan.
constexpr std::size_t kIndexedDeckLimit = 50;

// One deck's greatest card update in column `column`: absent, a finite number, or a failure for
// a text (text sorts above numbers: one card with a text updatedAt poisons the maximum).
StoreResult<void> take_latest(std::string deck, const Statement& s, int column, LatestCardUpdates& latest) {
  const store::ColumnType type = store::column_type(s, column);
  if (type == store::ColumnType::Text || type == store::ColumnType::Blob) {
    return std::unexpected(StoreError::conversion("a card's updatedAt is not a number (deck " + deck + ")"));
  }
  if (auto t = store::column_finite_number(s, column)) latest.emplace(std::move(deck), *t);
  return {};
}

// The grouped reads: rows of (deck id, greatest update). Their statements keep only cards whose
// deckId is a text, so every row names its deck.
StoreResult<void> read_grouped_latest(Statement& s, LatestCardUpdates& latest) {
  return store::for_each_row(s, [&](Statement& row) -> StoreResult<void> {
    auto deck = store::column_text_only(row, 0);
    if (!deck) return {};
    return take_latest(std::move(*deck), row, 1, latest);
  });
}

// Fills a summary from the extracted member array; false when the text does not read back.
// A card whose deckId is not a text gets an empty deck id (no scope covers it).
bool summary_from_members(std::string_view text, CardSummary& s) {
  std::array<json::MemberElement, 6> m;
  json::value keep;
  if (json::read_member_array(text, m, keep) != m.size()) return false;
  if (m[0].text) s.deck_id.assign(*m[0].text);
  // json_type 'integer' and a value SQLite keeps as an integer: int64 only.
  if (m[1].other.is_int64()) s.sort_order = m[1].other.get_int64();
  if (m[2].other.is_int64()) s.state = m[2].other.get_int64();
  s.due_ms = base::json_i64(&m[3].other).value_or(0);
  s.first_reviewed_at = base::json_i64(&m[4].other);
  s.stability = base::json_double(&m[5].other);
  return true;
}

// The same card read member by member; false when its deckId is not a text.
StoreResult<bool> summary_from_columns(Connection& connection, CardSummary& s) {
  auto stmt = connection.prepare(kOneCardSummarySql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, std::string_view(s.id)); !b) return std::unexpected(b.error());
  auto found = store::first_row(*stmt, [&](Statement& row) -> StoreResult<bool> {
    auto deck = store::column_text_only(row, 0);
    if (!deck) return false;
    s.deck_id = std::move(*deck);
    s.sort_order = store::column_integer_only(row, 1).value_or(0);
    s.state = store::column_integer_only(row, 2).value_or(1);
    s.due_ms = store::column_number(row, 3).value_or(0);
    s.first_reviewed_at = store::column_number(row, 4);
    s.stability = store::column_real(row, 5);
    return true;
  });
  if (!found) return std::unexpected(found.error());
  return found->value_or(false);
}

}  // namespace

StoreResult<std::vector<records::LibraryItem>> read_library_items(Connection& connection) {
  auto stmt = connection.prepare(kLibraryItemsSql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<records::LibraryItem> items;
  auto read = store::for_each_row(*stmt, [&](Statement& s) -> StoreResult<void> {
    records::LibraryItem item;
    item.kind = store::column_text_only(s, 0).value_or("");
    item.id = store::column_text_only(s, 1).value_or("");
    item.parent = store::column_text_only(s, 2);
    item.deleted_at = store::column_finite_number(s, 3);
    item.updated_at = store::column_finite_number(s, 4);
    items.push_back(std::move(item));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return items;
}

StoreResult<LatestCardUpdates> latest_card_updates(Connection& connection) {
  auto stmt = connection.prepare(kLatestCardUpdatesSql);
  if (!stmt) return std::unexpected(stmt.error());
  LatestCardUpdates latest;
  if (auto read = read_grouped_latest(*stmt, latest); !read) return std::unexpected(std::move(read.error()));
  return latest;
}

StoreResult<LatestCardUpdates> latest_card_updates_of_decks(Connection& connection,
                                                            const std::vector<std::string>& deck_ids) {
  LatestCardUpdates latest;
  if (deck_ids.empty()) return latest;
  auto one = connection.prepare(kLatestCardUpdateOfDeckSql);
  if (!one) return std::unexpected(one.error());
  for (const std::string& id : deck_ids) {
    if (auto r = one->reset(); !r) return std::unexpected(r.error());
    if (auto r = one->bind(1, std::string_view(id)); !r) return std::unexpected(r.error());
    auto row = one->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      if (auto t = take_latest(id, *one, 0, latest); !t) return std::unexpected(t.error());
    }
  }
  return latest;
}

StoreResult<records::LibraryLiveness> library_liveness(Connection& connection) {
  auto items = read_library_items(connection);
  if (!items) return std::unexpected(std::move(items.error()));
  const bool any_deleted = std::any_of(items->begin(), items->end(),
                                       [](const records::LibraryItem& item) { return item.deleted_at.has_value(); });
  if (!any_deleted) return records::LibraryLiveness{};
  auto latest = latest_card_updates(connection);
  if (!latest) return std::unexpected(std::move(latest.error()));
  return records::liveness_of(*items, *latest);
}

StoreResult<void> for_each_row_of_kind(Connection& connection, std::string_view kind, const RowTextVisit& visit) {
  auto stmt = connection.prepare(kRowsOfKindSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, kind); !b) return std::unexpected(b.error());
  return store::for_each_id_text(*stmt, visit);
}

StoreResult<void> for_each_card_of_ids(Connection& connection, const std::vector<std::string>& ids,
                                       const RowTextVisit& visit) {
  auto stmt = connection.prepare(kCardsByIdSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = store::bind_ids(*stmt, 1, ids); !b) return std::unexpected(b.error());
  return store::for_each_id_text(*stmt, visit);
}

StoreResult<std::vector<StoredDeck>> read_decks(Connection& connection) {
  auto stmt = connection.prepare(kDecksSql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<StoredDeck> decks;
  auto read = store::for_each_row(*stmt, [&](Statement& s) -> StoreResult<void> {
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    decks.push_back(StoredDeck{std::string(*id), store::column_text_only(s, 1).value_or(std::string()),
                               store::column_text_only(s, 2)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return decks;
}

StoreResult<std::vector<TestListing>> read_test_listings(Connection& connection) {
  auto stmt = connection.prepare(kTestListingsSql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<TestListing> tests;
  auto read = store::for_each_row(*stmt, [&](Statement& s) -> StoreResult<void> {
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    TestListing test{std::string(*id), store::column_text_only(s, 1).value_or(std::string()), std::nullopt};
    if (auto points = store::column_integer_only(s, 2)) {
      test.points = *points < 0 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(*points);
    }
    tests.push_back(std::move(test));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return tests;
}

StoreResult<void> store_test_points(Connection& connection,
                                    const std::vector<std::pair<std::string, std::optional<std::int64_t>>>& points) {
  if (points.empty()) return {};
  return store::run_in_savepoint(connection, "test_points", [&](Connection& c) -> StoreResult<void> {
    auto stmt = c.prepare(kStoreTestPointsSql);
    if (!stmt) return std::unexpected(stmt.error());
    for (const auto& [id, value] : points) {
      if (auto r = store::run_with(*stmt, std::string_view(id), value.value_or(-1)); !r) return r;
    }
    return {};
  });
}

StoreResult<std::vector<StoredDeckFolder>> read_deck_folders(Connection& connection) {
  auto stmt = connection.prepare(kDeckFoldersSql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<StoredDeckFolder> folders;
  auto read = store::for_each_row(*stmt, [&](Statement& s) -> StoreResult<void> {
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    folders.push_back(StoredDeckFolder{std::string(*id), store::column_text_only(s, 1),
                                       store::column_text_only(s, 2).value_or(std::string())});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return folders;
}

StoreResult<void> for_each_card_summary(Connection& connection, const std::vector<std::string>& deck_ids,
                                        const std::function<void(const CardSummary&)>& visit) {
  if (deck_ids.empty()) return {};
  const bool indexed = deck_ids.size() <= kIndexedDeckLimit;
  auto stmt = connection.prepare(indexed ? kDeckCardSummariesSql : kAllCardSummariesSql);
  if (!stmt) return std::unexpected(stmt.error());
  std::unordered_set<std::string_view> wanted(deck_ids.begin(), deck_ids.end());
  if (indexed) {
    if (auto b = store::bind_ids(*stmt, 1, deck_ids); !b) return std::unexpected(b.error());
  }
  // One summary reused for every card: its texts keep their buffers from row to row.
  CardSummary s;
  return store::for_each_id_text(*stmt, [&](std::string_view id, std::string_view members) -> StoreResult<void> {
    s.id.assign(id);
    s.deck_id.clear();
    s.sort_order = 0;
    s.state = 1;
    s.due_ms = 0;
    s.first_reviewed_at.reset();
    s.stability.reset();
    if (!summary_from_members(members, s)) {
      auto one = summary_from_columns(connection, s);
      if (!one) return std::unexpected(one.error());
      if (!*one) return {};
    }
    if (wanted.contains(s.deck_id)) visit(s);
    return {};
  });
}

StoreResult<void> walk_due_group(Connection& connection, DueGroup group, std::int64_t bound,
                                 const DueCandidateVisit& visit) {
  const std::string_view sql = group == DueGroup::Learning ? kLearningDueSql
                               : group == DueGroup::Review ? kReviewDueSql
                                                           : kFreshSql;
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = *stmt;
  if (group != DueGroup::Fresh) {
    if (auto b = s.bind_all(bound); !b) return std::unexpected(b.error());
  }
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    std::string_view deck;
    if (store::column_type(s, 1) == store::ColumnType::Text) {
      auto text = s.column_text(1);
      if (!text) return std::unexpected(text.error());
      deck = *text;
    }
    if (!visit(*id, deck)) return {};
  }
}

StoreResult<std::vector<std::string>> due_candidates_of_decks(Connection& connection, DueGroup group,
                                                              std::int64_t bound, const std::vector<std::string>& deck_ids,
                                                              std::size_t limit) {
  std::vector<std::string> ids;
  if (deck_ids.empty() || limit == 0) return ids;
  const std::string_view sql = group == DueGroup::Learning ? kDeckLearningDueSql
                               : group == DueGroup::Review ? kDeckReviewDueSql
                                                           : kDeckFreshSql;
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = store::bind_ids(*stmt, 1, deck_ids); !b) return std::unexpected(b.error());
  if (auto b = stmt->bind(2, static_cast<std::int64_t>(limit)); !b) return std::unexpected(b.error());
  if (group != DueGroup::Fresh) {
    if (auto b = stmt->bind(3, bound); !b) return std::unexpected(b.error());
  }
  auto read = store::for_each_row(*stmt, [&](Statement& s) -> StoreResult<void> {
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    ids.emplace_back(*id);
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return ids;
}

StoreResult<std::vector<CardSummary>> card_summaries_of_ids(Connection& connection,
                                                            const std::vector<std::string>& ids) {
  std::vector<CardSummary> out;
  if (ids.empty()) return out;
  auto stmt = connection.prepare_cached(kCardSummariesOfIdsSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = store::bind_ids(**stmt, 1, ids); !b) return std::unexpected(b.error());
  auto read = store::for_each_id_text(**stmt, [&](std::string_view id, std::string_view members) -> StoreResult<void> {
    CardSummary s;
    s.id.assign(id);
    if (!summary_from_members(members, s)) {
      auto one = summary_from_columns(connection, s);
      if (!one) return std::unexpected(one.error());
      if (!*one) return {};
    }
    out.push_back(std::move(s));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

StoreResult<std::vector<CardSummary>> load_card_summaries(Connection& connection,
                                                          const std::vector<std::string>& deck_ids) {
  std::vector<CardSummary> out;
  auto read = for_each_card_summary(connection, deck_ids, [&](const CardSummary& s) { out.push_back(s); });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

StoreResult<void> for_each_card_of_deck(Connection& connection, std::string_view deck_id, const RowTextVisit& visit) {
  auto stmt = connection.prepare(kDeckCardsSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, deck_id); !b) return std::unexpected(b.error());
  return store::for_each_id_text(*stmt, visit);
}

StoreResult<DeckCardStats> deck_card_stats(Connection& connection, std::string_view deck_id) {
  auto stmt = connection.prepare(kDeckCardStatsSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, deck_id); !b) return std::unexpected(b.error());
  auto row = store::first_row(*stmt, [](Statement& s) -> StoreResult<DeckCardStats> {
    DeckCardStats stats;
    stats.max_sort_order = store::column_number(s, 0).value_or(0);
    stats.count = store::column_number(s, 1).value_or(0);
    return stats;
  });
  if (!row) return std::unexpected(row.error());
  return row->value_or(DeckCardStats{});
}

StoreResult<std::unordered_map<std::string, DeckCardTally>> deck_card_tallies(Connection& connection,
                                                                              const std::vector<std::string>& deck_ids) {
  std::unordered_map<std::string, DeckCardTally> out;
  if (deck_ids.empty()) return out;
  auto stmt = connection.prepare(kDeckTalliesSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = store::bind_ids(*stmt, 1, deck_ids); !b) return std::unexpected(b.error());
  auto read = store::for_each_row(*stmt, [&](Statement& s) -> StoreResult<void> {
    auto deck = store::column_text_only(s, 0);
    if (!deck) return {};
    out[*deck] = DeckCardTally{store::column_number(s, 1).value_or(0), store::column_number(s, 2).value_or(0)};
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

StoreResult<bool> picture_ref_known(Connection& connection, std::string_view store_name, std::string_view path) {
  auto stmt = connection.prepare_cached(kPictureRefKnownSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(store_name, path); !b) return std::unexpected(b.error());
  auto row = store::first_row(**stmt, [](Statement& s) -> StoreResult<bool> {
    return store::column_number(s, 0).value_or(0) > 0;
  });
  if (!row) return std::unexpected(row.error());
  return row->value_or(false);
}


}  // namespace vexa::cards
