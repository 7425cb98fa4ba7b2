// The card engine's additions to the store's schema, in the order they are run at open.
#include "vexa/cards/storage/indexes.h"

#include "vexa/store/kind_mirror.h"

#include <string>
#include <vector>

namespace vexa::cards {
namespace {

// The first form of the mirror (without the due columns): its triggers would keep it for nothing.
constexpr std::string_view kDropFirstMirror[] = {
    "DROP TRIGGER IF EXISTS card_facts_v1_insert",
    "DROP TRIGGER IF EXISTS card_facts_v1_update",
    "DROP TRIGGER IF EXISTS card_facts_v1_delete",
    "DROP TABLE IF EXISTS card_facts_v1",
};

// The due rule's columns, judged as the summary readers judge the members: state and sortOrder
// only when stored as 64-bit integers (else 1 and 0), due cut toward zero and saturated when a
// number (else 0), reviewed when firstReviewedAt is a number. The indexes carry every column their
// reads name (the partial indexes' own terms included), so that those reads never visit the table.
constexpr std::string_view kDueIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_CARD_DUE_INDEX " ON " VEXA_CARD_FACTS_TABLE
    "(state, due_ms, reviewed, deck_id, deleted_at, valid) WHERE deleted_at IS NULL AND valid = 1";
constexpr std::string_view kDeckDueIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_CARD_DECK_DUE_INDEX " ON " VEXA_CARD_FACTS_TABLE
    "(deck_id, reviewed, state, due_ms, deleted_at, valid) WHERE deleted_at IS NULL AND valid = 1";
constexpr std::string_view kFreshIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_CARD_FRESH_INDEX " ON " VEXA_CARD_FACTS_TABLE
    "(reviewed, deck_id, sort_order, deleted_at, valid) WHERE deleted_at IS NULL AND valid = 1";

}  // namespace

std::span<const std::string_view> storage_indexes() {
  // Members judged by the summary readers: [deckId, sortOrder, state, due, firstReviewedAt,
  // stability] as SQLite's multi-path json_extract writes them (numbers keep their written form).
  static const std::vector<std::string> mirror = store::kind_mirror_schema({
      .table = VEXA_CARD_FACTS_TABLE,
      .kind = "flashcards",
      .columns = "deck_id TEXT, deleted_at INTEGER, updated_at, members TEXT, reviewed INTEGER, state INTEGER, "
                 "due_ms INTEGER, sort_order INTEGER",
      .names = "deck_id, deleted_at, updated_at, members, reviewed, state, due_ms, sort_order",
      .values = "CASE WHEN json_type(@data, '$.deckId') = 'text' THEN json_extract(@data, '$.deckId') END, "
                "json_extract(@data, '$.deletedAt'), json_extract(@data, '$.updatedAt'), json_extract(@data, "
                "'$.deckId', '$.sortOrder', '$.state', '$.due', '$.firstReviewedAt', '$.stability'), "
                "IFNULL(json_type(@data, '$.firstReviewedAt') IN ('integer', 'real'), 0), "
                "CASE WHEN typeof(json_extract(@data, '$.state')) = 'integer' AND json_type(@data, '$.state') = "
                "'integer' THEN json_extract(@data, '$.state') ELSE 1 END, "
                "CASE WHEN json_type(@data, '$.due') IN ('integer', 'real') THEN CAST(json_extract(@data, '$.due') "
                "AS INTEGER) ELSE 0 END, "
                "CASE WHEN typeof(json_extract(@data, '$.sortOrder')) = 'integer' AND json_type(@data, "
                "'$.sortOrder') = 'integer' THEN json_extract(@data, '$.sortOrder') ELSE 0 END",
      .indexes = {{"deck", "deck_id, deleted_at"}},
  });
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> statements{kDeckCardsIndex};
    statements.insert(statements.end(), std::begin(kDropFirstMirror), std::end(kDropFirstMirror));
    statements.insert(statements.end(), mirror.begin(), mirror.end());
    statements.push_back(kDueIndex);
    statements.push_back(kDeckDueIndex);
    statements.push_back(kFreshIndex);
    return statements;
  }();
  return all;
}

}  // namespace vexa::cards
