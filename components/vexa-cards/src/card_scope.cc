#include "vexa/cards/card_scope.h"

#include "vexa/store/id_rows.h"
#include "vexa/base/json_access.h"
#include "vexa/store/column_reads.h"
#include "vexa/base/unicode.h"
#include "vexa/store/row_store.h"
#include "vexa/cards/folders.h"
#include "vexa/base/scheme_url.h"
#include "vexa/records/wire.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace vexa::cards {
namespace {

constexpr std::string_view kDecksSql =
    "SELECT id, COALESCE(json_extract(data, '$.title'), ''), json_extract(data, '$.folderId')\n"
    "FROM rows WHERE kind = 'flashcardDecks' ORDER BY id";

constexpr std::string_view kDeckFoldersSql =
    "SELECT id, json_extract(data, '$.parentId'), COALESCE(json_extract(data, '$.name'), '')\n"
    "FROM rows WHERE kind = 'libraryFolders' AND json_extract(data, '$.kind') = 'deck' ORDER BY id";

// The summary members of each card come out of one multi-path json_extract as a small JSON
// array [deckId, sortOrder, state, due, firstReviewedAt, stability] (numbers keep their written
// form, so 2.0 stays a real), which costs a third of reading them one by one. The types are
// then judged in C++ exactly as json_type would: a text deckId, integer sortOrder and state,
// numeric due, firstReviewedAt and stability.
#define VEXA_CARD_SUMMARY_COLUMNS                                                                  \
  "SELECT rows.id, json_extract(rows.data, '$.deckId', '$.sortOrder', '$.state', '$.due', "        \
  "'$.firstReviewedAt', '$.stability')\n"

// Every live card of every deck, in card id order.
constexpr std::string_view kAllCardSummariesSql =
    VEXA_CARD_SUMMARY_COLUMNS "FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL ORDER BY id";

// The live cards of a few decks (?1: a JSON array of distinct deck ids), each deck looked up
// through the flashcard deck index that the store creates at every open. Without stored
// statistics the planner would rather walk the primary key, so the index is named; a store
// without it fails to prepare this statement and the scan above is used instead.
constexpr std::string_view kDeckCardSummariesSql =
    VEXA_CARD_SUMMARY_COLUMNS
    "FROM json_each(?1) AS wanted CROSS JOIN rows INDEXED BY rows_flashcards_deck WHERE rows.kind = "
    "'flashcards' AND json_extract(rows.data, '$.deckId') = wanted.value AND rows.deleted_at IS "
    "NULL ORDER BY rows.id";
#undef VEXA_CARD_SUMMARY_COLUMNS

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

// The data of the cards whose ids are in ?1 (a JSON array), by primary key.
constexpr std::string_view kCardsByIdSql =
    "SELECT rows.id, rows.data FROM json_each(?1) AS wanted CROSS JOIN rows WHERE rows.kind = "
    "'flashcards' AND rows.id = wanted.value";

// Scopes of up to this many decks read their cards through the deck index; larger ones scan.
constexpr std::size_t kIndexedDeckLimit = 50;

using store::column_text_only;

std::optional<double> number_column(store::Statement& s, int col) {
  const int type = sqlite3_column_type(s.raw(), col);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
  return sqlite3_column_double(s.raw(), col);
}

std::optional<std::int64_t> integer_column(store::Statement& s, int col) {
  if (sqlite3_column_type(s.raw(), col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(s.raw(), col);
}

// A number column as an integer: integers unchanged, reals cut toward zero and saturated.
std::optional<std::int64_t> time_column(store::Statement& s, int col) {
  const int type = sqlite3_column_type(s.raw(), col);
  if (type == SQLITE_INTEGER) return sqlite3_column_int64(s.raw(), col);
  if (type == SQLITE_FLOAT) return base::saturating_int64(sqlite3_column_double(s.raw(), col));
  return std::nullopt;
}

// Fills a summary from the extracted member array; false when the text does not read back.
// A card whose deckId is not a text gets an empty deck id (no scope covers it).
bool summary_from_members(std::string_view text, CardSummary& s) {
  auto parsed = json::parse_json(text);
  if (!parsed || !parsed->is_array() || parsed->get_array().size() != 6) return false;
  const json::array& m = parsed->get_array();
  if (m[0].is_string()) s.deck_id = std::string(m[0].get_string());
  // json_type 'integer' and a value SQLite keeps as an integer: int64 only.
  if (m[1].is_int64()) s.sort_order = m[1].get_int64();
  if (m[2].is_int64()) s.state = m[2].get_int64();
  s.due_ms = base::json_i64(&m[3]).value_or(0);
  s.first_reviewed_at = base::json_i64(&m[4]);
  s.stability = base::json_double(&m[5]);
  return true;
}

// The same card read member by member; false when its deckId is not a text.
StoreResult<bool> summary_from_columns(Connection& connection, CardSummary& s) {
  auto stmt = connection.prepare(kOneCardSummarySql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, std::string_view(s.id)); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  auto deck = store::column_text_only(*stmt, 0);
  if (!deck) return false;
  s.deck_id = std::move(*deck);
  s.sort_order = integer_column(*stmt, 1).value_or(0);
  s.state = integer_column(*stmt, 2).value_or(1);
  s.due_ms = time_column(*stmt, 3).value_or(0);
  s.first_reviewed_at = time_column(*stmt, 4);
  s.stability = number_column(*stmt, 5);
  return true;
}

}  // namespace

json::object card_scope_json(const CardScope& scope) {
  json::object o;
  switch (scope.kind) {
    case CardScope::Kind::All:
      o["kind"] = "all";
      break;
    case CardScope::Kind::Deck:
      o["kind"] = "deck";
      o["id"] = scope.id;
      break;
    case CardScope::Kind::Folder:
      o["kind"] = "folder";
      o["id"] = scope.id;
      break;
  }
  return o;
}

StoreResult<std::optional<DeckIndex>> load_deck_index(Connection& connection, const CardScope& scope) {
  auto dead = load_dead_sets(connection);
  if (!dead) return std::unexpected(dead.error());
  return load_deck_index(connection, scope, *dead);
}

StoreResult<std::optional<DeckIndex>> load_deck_index(Connection& connection, const CardScope& scope,
                                                      const DeadSets& dead) {
  struct Deck {
    std::string id;
    std::optional<std::string> folder_id;
  };
  DeckIndex index;
  std::vector<Deck> decks;
  {
    auto stmt = connection.prepare(kDecksSql);
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto id = stmt->column_text(0);
      if (!id) return std::unexpected(id.error());
      if (dead.decks.contains(*id)) continue;
      std::string title = store::column_text_only(*stmt, 1).value_or(std::string());
      decks.push_back({std::string(*id), store::column_text_only(*stmt, 2)});
      index.deck_titles.emplace(decks.back().id, base::truncate_scalars(title, kMaxLabelScalars));
    }
  }
  switch (scope.kind) {
    case CardScope::Kind::All:
      for (const Deck& d : decks) index.deck_ids.push_back(d.id);
      index.label = "All decks";
      return std::optional<DeckIndex>(std::move(index));
    case CardScope::Kind::Deck: {
      auto it = index.deck_titles.find(scope.id);
      if (it == index.deck_titles.end()) return std::optional<DeckIndex>();
      index.deck_ids.push_back(scope.id);
      index.label = it->second;
      return std::optional<DeckIndex>(std::move(index));
    }
    case CardScope::Kind::Folder:
      break;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> folders;
  std::optional<std::string> label;
  {
    auto stmt = connection.prepare(kDeckFoldersSql);
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto id = stmt->column_text(0);
      if (!id) return std::unexpected(id.error());
      if (dead.folders.contains(*id)) continue;
      if (*id == scope.id) label = base::truncate_scalars(store::column_text_only(*stmt, 2).value_or(""), kMaxLabelScalars);
      folders.emplace_back(std::string(*id), store::column_text_only(*stmt, 1));
    }
  }
  if (!label) return std::optional<DeckIndex>();
  index.label = std::move(*label);

  const auto parents = resolve_folder_parents(folders);
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const auto& [id, parent] : parents) {
    if (parent) children[*parent].push_back(id);
  }
  std::unordered_set<std::string> covered;
  std::vector<std::string> stack{scope.id};
  while (!stack.empty()) {
    std::string f = std::move(stack.back());
    stack.pop_back();
    if (!covered.insert(f).second) continue;
    if (auto it = children.find(f); it != children.end()) {
      for (const std::string& c : it->second) stack.push_back(c);
    }
  }
  for (const Deck& d : decks) {
    if (d.folder_id && covered.contains(*d.folder_id)) index.deck_ids.push_back(d.id);
  }
  return std::optional<DeckIndex>(std::move(index));
}

StoreResult<std::vector<CardSummary>> load_card_summaries(Connection& connection,
                                                          const std::vector<std::string>& deck_ids) {
  std::vector<CardSummary> out;
  if (deck_ids.empty()) return out;
  bool indexed = deck_ids.size() <= kIndexedDeckLimit;
  auto stmt = connection.prepare(indexed ? kDeckCardSummariesSql : kAllCardSummariesSql);
  if (!stmt && indexed) {
    indexed = false;
    stmt = connection.prepare(kAllCardSummariesSql);
  }
  if (!stmt) return std::unexpected(stmt.error());
  std::unordered_set<std::string_view> wanted(deck_ids.begin(), deck_ids.end());
  if (indexed) {
    if (auto b = store::bind_ids(*stmt, 1, deck_ids); !b) return std::unexpected(b.error());
  }
  for (;;) {
    auto row = store::next_id_text(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    CardSummary s;
    s.id = std::string((*row)->id);
    if (!summary_from_members((*row)->text, s)) {
      auto one = summary_from_columns(connection, s);
      if (!one) return std::unexpected(one.error());
      if (!*one) continue;
    }
    if (!wanted.contains(s.deck_id)) continue;
    out.push_back(std::move(s));
  }
  return out;
}

StoreResult<std::optional<json::object>> load_undeleted_card(Connection& connection,
                                                             std::string_view id) {
  auto row = store::get_row(connection, records::kFlashcardsKind, id);
  if (!row) return std::unexpected(row.error());
  if (!*row || !(*row)->data.is_object()) return std::optional<json::object>();
  json::object& data = (*row)->data.get_object();
  if (auto it = data.find("deletedAt"); it != data.end() && !it->value().is_null()) {
    return std::optional<json::object>();
  }
  return std::optional<json::object>(std::move(data));
}

StoreResult<std::map<std::string, json::object, std::less<>>> load_undeleted_cards(
    Connection& connection, const std::vector<std::string>& ids) {
  std::map<std::string, json::object, std::less<>> out;
  if (ids.empty()) return out;
  auto stmt = connection.prepare(kCardsByIdSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = store::bind_ids(*stmt, 1, ids); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = store::next_id_text(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto data = json::parse_json((*row)->text);
    if (!data) return std::unexpected(StoreError::json());
    if (!data->is_object()) continue;
    json::object& o = data->get_object();
    if (auto it = o.find("deletedAt"); it != o.end() && !it->value().is_null()) continue;
    out.emplace(std::string((*row)->id), std::move(o));
  }
  return out;
}

std::vector<std::string> card_picture_paths(const json::object& data) {
  auto files = records::referenced_files(records::kFlashcardsKind, data);
  if (!files) return {};
  return std::move(files->second);
}

json::object card_json(std::string_view id, std::string_view deck_id,
                       const std::map<std::string, std::string, std::less<>>& deck_titles,
                       const json::object& data, ImageMap& images) {
  for (const std::string& path : card_picture_paths(data)) {
    std::string url = base::scheme_base(base::kBlobScheme);
    url += "/deck/";
    url += path;
    images[path] = url;
  }
  auto string_or = [&](std::string_view key, json::value fallback) -> json::value {
    auto it = data.find(key);
    if (it != data.end() && it->value().is_string()) return it->value();
    return fallback;
  };
  json::object o;
  o["id"] = id;
  o["deckId"] = deck_id;
  auto title = deck_titles.find(deck_id);
  o["deckTitle"] = title == deck_titles.end() ? std::string_view() : std::string_view(title->second);
  o["front"] = string_or("front", "");
  o["back"] = string_or("back", "");
  auto type = data.find("cardType");
  const bool occlusion = type != data.end() && type->value().is_string() &&
                         type->value().get_string() == "occlusion";
  o["cardType"] = occlusion ? "occlusion" : "normal";
  o["occlusionImagePath"] = string_or("occlusionImagePath", nullptr);
  o["occlusionMaskJson"] = string_or("occlusionMaskJson", nullptr);
  o["targetMaskId"] = string_or("targetMaskId", nullptr);
  return o;
}

std::string_view flashcard_direction(const json::value* value) {
  if (value != nullptr && value->is_string()) {
    const auto& s = value->get_string();
    if (s == "mixed") return "mixed";
    if (s == "reverse") return "reverse";
  }
  return "forward";
}


}  // namespace vexa::cards
