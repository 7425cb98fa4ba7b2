// The card engine's additions to the store's schema, in the order they are run at open.
#include "vexa/cards/storage/indexes.h"

#include "vexa/store/kind_mirror.h"

#include <string>
#include <vector>

namespace vexa::cards {

std::span<const std::string_view> storage_indexes() {
  // Members judged by the summary readers: [deckId, sortOrder, state, due, firstReviewedAt,
  // stability] as SQLite's multi-path json_extract writes them (numbers keep their written form).
  static const std::vector<std::string> mirror = store::kind_mirror_schema({
      .table = VEXA_CARD_FACTS_TABLE,
      .kind = "flashcards",
      .columns = "deck_id TEXT, deleted_at INTEGER, updated_at, members TEXT",
      .names = "deck_id, deleted_at, updated_at, members",
      .values = "CASE WHEN json_type(@data, '$.deckId') = 'text' THEN json_extract(@data, '$.deckId') END, "
                "json_extract(@data, '$.deletedAt'), json_extract(@data, '$.updatedAt'), json_extract(@data, "
                "'$.deckId', '$.sortOrder', '$.state', '$.due', '$.firstReviewedAt', '$.stability')",
      .indexes = {{"deck", "deck_id, deleted_at"}},
  });
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> statements{kDeckCardsIndex};
    statements.insert(statements.end(), mirror.begin(), mirror.end());
    return statements;
  }();
  return all;
}

}  // namespace vexa::cards
