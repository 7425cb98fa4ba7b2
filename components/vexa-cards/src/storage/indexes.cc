// The card engine's additions to the store's schema, in the order they are run at open.
#include "vexa/cards/storage/indexes.h"

#include "vexa/cards/storage/deck_figures.h"
#include "vexa/store/kind_mirror.h"

#include <string>
#include <vector>

namespace vexa::cards {
namespace {

// The earlier forms of the mirror: their triggers would keep them for nothing.
constexpr std::string_view kDropEarlierMirrors[] = {
    "DROP TRIGGER IF EXISTS card_facts_v1_insert", "DROP TRIGGER IF EXISTS card_facts_v1_update",
    "DROP TRIGGER IF EXISTS card_facts_v1_delete", "DROP TABLE IF EXISTS card_facts_v1",
    "DROP TRIGGER IF EXISTS card_facts_v2_insert", "DROP TRIGGER IF EXISTS card_facts_v2_update",
    "DROP TRIGGER IF EXISTS card_facts_v2_delete", "DROP TABLE IF EXISTS card_facts_v2",
};

// The members as the summary readers judge them: state only when stored as a 64-bit integer,
// due cut toward zero and saturated when a number (else 0), reviewed when firstReviewedAt is a
// number. json_type says 'integer' for integers beyond 64 bits too, which SQLite reads as reals.
#define VEXA_STATE_INT                                                                                   \
  "(CASE WHEN json_type(@data, '$.state') = 'integer' AND typeof(json_extract(@data, '$.state')) = "     \
  "'integer' THEN json_extract(@data, '$.state') END)"
#define VEXA_STATE "IFNULL(" VEXA_STATE_INT ", 1)"
#define VEXA_DUE_IS_NUMBER "IFNULL(json_type(@data, '$.due') IN ('integer', 'real'), 0)"
#define VEXA_DUE \
  "(CASE WHEN " VEXA_DUE_IS_NUMBER " THEN CAST(json_extract(@data, '$.due') AS INTEGER) ELSE 0 END)"
#define VEXA_REVIEWED "IFNULL(json_type(@data, '$.firstReviewedAt') IN ('integer', 'real'), 0)"
// Mastered from a stability of kMasteredStabilityDays (library_items.h) on.
#define VEXA_MASTERED                                                                                   \
  "IFNULL(json_type(@data, '$.stability') IN ('integer', 'real') AND json_extract(@data, '$.stability') " \
  ">= 21.0, 0)"

constexpr std::string_view kMirrorValues =
    "CASE WHEN json_type(@data, '$.deckId') = 'text' THEN json_extract(@data, '$.deckId') END, "
    "json_extract(@data, '$.deletedAt'), json_extract(@data, '$.updatedAt'), "
    "json_extract(@data, '$.deckId', '$.sortOrder', '$.state', '$.due', '$.firstReviewedAt', '$.stability'), "
    VEXA_REVIEWED ", "
    "CASE WHEN typeof(json_extract(@data, '$.sortOrder')) = 'integer' AND json_type(@data, '$.sortOrder') = "
    "'integer' THEN json_extract(@data, '$.sortOrder') ELSE 0 END, "
    "CASE WHEN " VEXA_STATE_INT " = 2 THEN 2 + " VEXA_MASTERED " WHEN " VEXA_REVIEWED " THEN 1 ELSE 0 END, "
    "CASE WHEN " VEXA_REVIEWED " AND " VEXA_STATE " IN (1, 3) THEN " VEXA_DUE " END, "
    "IFNULL(" VEXA_STATE_INT " IN (1, 3), 0) AND " VEXA_DUE_IS_NUMBER ", "
    "CASE WHEN " VEXA_STATE " = 2 THEN " VEXA_DUE " END, "
    VEXA_REVIEWED " AND IFNULL(" VEXA_STATE_INT " = 2, 0) AND " VEXA_DUE_IS_NUMBER;
#undef VEXA_STATE_INT
#undef VEXA_STATE
#undef VEXA_DUE_IS_NUMBER
#undef VEXA_DUE
#undef VEXA_REVIEWED
#undef VEXA_MASTERED

// Every index over the live cards carries the columns its reads name (the partial indexes' own
// terms included), so that those reads never visit the table.
#define VEXA_LIVE "deleted_at IS NULL AND valid = 1"
constexpr std::string_view kLearnIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_CARD_LEARN_INDEX " ON " VEXA_CARD_FACTS_TABLE
    "(learn_at, id, deck_id, learn_lib, deleted_at, valid) WHERE learn_at IS NOT NULL AND " VEXA_LIVE;
constexpr std::string_view kReviewIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_CARD_REVIEW_INDEX " ON " VEXA_CARD_FACTS_TABLE
    "(review_at, id, deck_id, review_lib, deleted_at, valid) WHERE review_at IS NOT NULL AND " VEXA_LIVE;
constexpr std::string_view kDeckLearnIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_CARD_DECK_LEARN_INDEX " ON " VEXA_CARD_FACTS_TABLE
    "(deck_id, learn_at, id, learn_lib, deleted_at, valid) WHERE learn_at IS NOT NULL AND " VEXA_LIVE;
constexpr std::string_view kDeckReviewIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_CARD_DECK_REVIEW_INDEX " ON " VEXA_CARD_FACTS_TABLE
    "(deck_id, review_at, id, review_lib, deleted_at, valid) WHERE review_at IS NOT NULL AND " VEXA_LIVE;
constexpr std::string_view kFreshIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_CARD_FRESH_INDEX " ON " VEXA_CARD_FACTS_TABLE
    "(reviewed, deck_id, sort_order, id, deleted_at, valid) WHERE reviewed = 0 AND " VEXA_LIVE;
#undef VEXA_LIVE

}  // namespace

std::span<const std::string_view> storage_indexes() {
  static const std::vector<std::string> mirror = store::kind_mirror_schema({
      .table = VEXA_CARD_FACTS_TABLE,
      .kind = "flashcards",
      .columns = "deck_id TEXT, deleted_at INTEGER, updated_at, members TEXT, reviewed INTEGER, sort_order INTEGER, "
                 "figure INTEGER, learn_at INTEGER, learn_lib INTEGER, review_at INTEGER, review_lib INTEGER",
      .names = "deck_id, deleted_at, updated_at, members, reviewed, sort_order, figure, learn_at, learn_lib, "
               "review_at, review_lib",
      .values = kMirrorValues,
      .indexes = {{"deck", "deck_id, deleted_at, valid, updated_at"}},
  });
  // Columns without affinity keep the members as json_extract gives them (a text time stays a text).
  static const std::vector<std::string> folders = store::kind_mirror_schema({
      .table = VEXA_FOLDER_FACTS_TABLE,
      .kind = "libraryFolders",
      .columns = "parent, deleted_at, updated_at, name, folder_kind",
      .names = "parent, deleted_at, updated_at, name, folder_kind",
      .values = "json_extract(@data, '$.parentId'), json_extract(@data, '$.deletedAt'), json_extract(@data, "
                "'$.updatedAt'), json_extract(@data, '$.name'), json_extract(@data, '$.kind')",
  });
  static const std::vector<std::string> decks = store::kind_mirror_schema({
      .table = VEXA_DECK_FACTS_TABLE,
      .kind = "flashcardDecks",
      .columns = "parent, deleted_at, updated_at, title",
      .names = "parent, deleted_at, updated_at, title",
      .values = "json_extract(@data, '$.folderId'), json_extract(@data, '$.deletedAt'), json_extract(@data, "
                "'$.updatedAt'), json_extract(@data, '$.title')",
  });
  static const std::string test_values = [] {
    std::string values =
        "json_extract(@data, '$.folderId'), json_extract(@data, '$.deletedAt'), json_extract(@data, '$.updatedAt'), "
        "json_type(@data) = 'object', json_extract(@data";
    for (std::string_view member : kTestListingMembers) (((values += ", '$.") += member) += "'");
    return values + ")";
  }();
  static const std::vector<std::string> tests = store::kind_mirror_schema({
      .table = VEXA_TEST_FACTS_TABLE,
      .kind = "aiQuizzes",
      .columns = "parent, deleted_at, updated_at, is_object INTEGER, listing TEXT, points INTEGER",
      .names = "parent, deleted_at, updated_at, is_object, listing",
      .values = test_values,
  });
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> statements{kDeckCardsIndex};
    statements.insert(statements.end(), std::begin(kDropEarlierMirrors), std::end(kDropEarlierMirrors));
    const auto figures = deck_figures_schema();
    // The figures learn before the mirror is refilled whether their triggers were there to see it.
    statements.insert(statements.end(), figures.before_mirror.begin(), figures.before_mirror.end());
    statements.insert(statements.end(), mirror.begin(), mirror.end());
    for (std::string_view index : {kLearnIndex, kReviewIndex, kDeckLearnIndex, kDeckReviewIndex, kFreshIndex}) {
      statements.push_back(index);
    }
    statements.insert(statements.end(), figures.after_mirror.begin(), figures.after_mirror.end());
    for (const auto* items : {&folders, &decks, &tests}) statements.insert(statements.end(), items->begin(), items->end());
    return statements;
  }();
  return all;
}

}  // namespace vexa::cards
