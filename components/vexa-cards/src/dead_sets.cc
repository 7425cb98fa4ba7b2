// The dead sets of the library, with the verdicts of the synced-record rules' liveness
// (`vexa::records::liveness_of`) over the same library items.
//
// The full liveness read takes the latest card update of every deck, which scans every card
// of the library (tens of milliseconds per ten thousand cards on the encrypted store) at
// every grading and every sitting. The verdicts consult a deck's latest card update only when
// the deck itself carries a deletedAt, or when its folder lies under a deleted folder (a
// deleted folder's subtree time). So this reader asks only for those decks, through the
// deck index of flashcards, and gives the verdicts exactly the values they look at: the
// same dead sets at a cost that grows with what was deleted, not with the library.
#include "vexa/cards/library.h"

#include "vexa/store/column_reads.h"
#include "vexa/records/liveness.h"

#include <sqlite3.h>

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace vexa::cards {
namespace {

// The latest updatedAt of one deck's not-deleted cards, read from the end of the flashcard
// deck index (one step for a deck whose newest card is live). Named with INDEXED BY because
// the planner has no statistics; a store without the index falls back to the grouped read.
constexpr std::string_view kLatestCardUpdateOfDeckSql =
    "SELECT MAX(json_extract(data, '$.updatedAt')) FROM rows INDEXED BY rows_flashcards_deck "
    "WHERE kind = 'flashcards' AND json_extract(data, '$.deckId') = ?1 AND deleted_at IS NULL AND "
    "json_type(data, '$.deckId') = 'text'";

// The same for the decks in ?1 (a JSON array of distinct ids), in one grouped read.
constexpr std::string_view kLatestCardUpdatesOfDecksSql =
    "SELECT json_extract(rows.data, '$.deckId') AS d, MAX(json_extract(rows.data, '$.updatedAt')) "
    "FROM json_each(?1) AS wanted CROSS JOIN rows WHERE rows.kind = 'flashcards' AND "
    "json_extract(rows.data, '$.deckId') = wanted.value AND rows.deleted_at IS NULL AND "
    "json_type(rows.data, '$.deckId') = 'text' GROUP BY d";

using store::column_text_only;

// A number column kept when finite (cut toward zero, saturated); anything else is absent.
std::optional<std::int64_t> time_column(store::Statement& s, int col) {
  switch (sqlite3_column_type(s.raw(), col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(s.raw(), col);
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(s.raw(), col);
      if (!std::isfinite(d)) return std::nullopt;
      if (d >= 9223372036854775808.0) return INT64_MAX;
      if (d < -9223372036854775808.0) return INT64_MIN;
      return static_cast<std::int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

// Folders that lie under a deleted folder (or are one), following the stored parent links.
// Cutting cycles only removes links, so this covers every subtree the verdicts can walk.
std::unordered_set<std::string> folders_under_deleted(const std::vector<records::LibraryItem>& items) {
  std::unordered_map<std::string, const records::LibraryItem*> folders;
  for (const auto& item : items) {
    if (item.kind == records::kLibraryFoldersKind) folders.emplace(item.id, &item);
  }
  std::unordered_map<std::string, bool> memo;
  std::unordered_set<std::string> out;
  for (const auto& [id, folder] : folders) {
    std::vector<std::string> walk;
    std::unordered_set<std::string> on_walk;
    bool under = false;
    std::optional<std::string> at = id;
    while (at) {
      if (auto m = memo.find(*at); m != memo.end()) {
        under = m->second;
        break;
      }
      if (!on_walk.insert(*at).second) break;  // a loop without a deleted folder
      auto f = folders.find(*at);
      if (f == folders.end()) break;
      walk.push_back(*at);
      if (f->second->deleted_at) {
        under = true;
        break;
      }
      at = f->second->parent;
    }
    for (const std::string& w : walk) {
      memo[w] = under;
      if (under) out.insert(w);
    }
  }
  return out;
}

}  // namespace

StoreResult<DeadSets> load_dead_sets(Connection& connection) {
  std::vector<records::LibraryItem> items;
  bool any_deleted = false;
  {
    auto stmt = connection.prepare(records::kLibraryItemsSql);
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      records::LibraryItem item;
      item.kind = store::column_text_only(*stmt, 0).value_or("");
      item.id = store::column_text_only(*stmt, 1).value_or("");
      item.parent = store::column_text_only(*stmt, item.kind == records::kLibraryFoldersKind ? 2 : 3);
      item.deleted_at = time_column(*stmt, 4);
      item.updated_at = time_column(*stmt, 5);
      any_deleted = any_deleted || item.deleted_at.has_value();
      items.push_back(std::move(item));
    }
  }
  DeadSets dead;
  if (!any_deleted) return dead;

  const std::unordered_set<std::string> under_deleted = folders_under_deleted(items);
  json::array wanted;
  for (const auto& item : items) {
    if (item.kind != records::kFlashcardDecksKind) continue;
    if (item.deleted_at || (item.parent && under_deleted.contains(*item.parent))) {
      wanted.emplace_back(item.id);
    }
  }
  std::unordered_map<std::string, std::int64_t> latest;
  // One deck's maximum: absent, a number, or a failure for a text maximum.
  auto take = [&](std::string deck, store::Statement& stmt, int col) -> StoreResult<void> {
    const int type = sqlite3_column_type(stmt.raw(), col);
    if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
      // Text sorts above numbers: one card with a text updatedAt poisons the maximum.
      return std::unexpected(
          StoreError::conversion("a card's updatedAt is not a number (deck " + deck + ")"));
    }
    if (auto t = time_column(stmt, col)) latest.emplace(std::move(deck), *t);
    return {};
  };
  if (!wanted.empty()) {
    if (auto one = connection.prepare(kLatestCardUpdateOfDeckSql)) {
      for (const json::value& deck : wanted) {
        const std::string id(deck.get_string());
        if (auto r = one->reset(); !r) return std::unexpected(r.error());
        if (auto r = one->bind(1, std::string_view(id)); !r) return std::unexpected(r.error());
        auto row = one->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
          if (auto t = take(id, *one, 0); !t) return std::unexpected(t.error());
        }
      }
    } else {
      auto stmt = connection.prepare(kLatestCardUpdatesOfDecksSql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto r = stmt->bind(1, json::write_json(wanted)); !r) return std::unexpected(r.error());
      for (;;) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto deck = store::column_text_only(*stmt, 0);
        if (!deck) continue;
        if (auto t = take(*deck, *stmt, 1); !t) return std::unexpected(t.error());
      }
    }
  }
  const records::LibraryLiveness verdicts = records::liveness_of(items, latest);
  dead.folders.insert(verdicts.dead_folders.begin(), verdicts.dead_folders.end());
  dead.decks.insert(verdicts.dead_decks.begin(), verdicts.dead_decks.end());
  dead.quizzes.insert(verdicts.dead_quizzes.begin(), verdicts.dead_quizzes.end());
  return dead;
}

}  // namespace vexa::cards
