// The library's synced rows as the card engine reads them: kinds libraryFolders, flashcardDecks,
// aiQuizzes and flashcards of the row store's table `rows`, whose data is the phone app's JSON.
// The card engine owns these kinds; every statement over them is here. Writes go through the
// row store (vexa/store/row_store.h).
//
// Many reads take the kinds' mirrors (storage/indexes.h) rather than the rows: they hold the same
// members as json_extract gives them. Everything runs inside the caller's store job and
// transaction and only reads, but for store_test_points. Members are read leniently (a member of
// the wrong type reads as absent) except where a function says otherwise.
#pragma once

#include "vexa/records/liveness.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::cards {

// Every folder, deck and test (kinds libraryFolders, flashcardDecks, aiQuizzes; tests, then decks,
// then folders, each in ascending id order) with its parent (a folder's parentId, else the
// folderId), deletedAt and updatedAt as finite number times, from the items' mirrors.
store::StoreResult<std::vector<records::LibraryItem>> read_library_items(store::Connection& connection);

// Deck id -> the greatest updatedAt of its not-deleted cards, for cards whose deckId is a text
// and whose greatest updatedAt is a finite number. A text (or blob) updatedAt of a deck's cards
// sorts above every number and fails the read ("a card's updatedAt is not a number (deck <id>)").
using LatestCardUpdates = std::unordered_map<std::string, std::int64_t>;

// Over every card of the library (one walk of the card mirror's deck index).
store::StoreResult<LatestCardUpdates> latest_card_updates(store::Connection& connection);

// Over the cards of the given decks (distinct ids) only: one step each from the end of the card
// mirror's deck index (storage/indexes.h).
store::StoreResult<LatestCardUpdates> latest_card_updates_of_decks(store::Connection& connection,
                                                                   const std::vector<std::string>& deck_ids);

// The full liveness read: every library item and, when any of them carries a deletedAt, every
// deck's latest card update, judged by records::liveness_of.
store::StoreResult<records::LibraryLiveness> library_liveness(store::Connection& connection);

// Walks the (id, data text) pairs of one kind in ascending id order; the texts are views valid
// during the call. The first failure of the walk or of `visit` ends it.
using RowTextVisit = std::function<store::StoreResult<void>(std::string_view id, std::string_view data)>;
store::StoreResult<void> for_each_row_of_kind(store::Connection& connection, std::string_view kind,
                                              const RowTextVisit& visit);

// Walks the (id, data text) pairs of the flashcards whose ids are given (any order), by primary key.
store::StoreResult<void> for_each_card_of_ids(store::Connection& connection, const std::vector<std::string>& ids,
                                              const RowTextVisit& visit);

// Every deck in ascending id order: title ("" when not a text) and folderId (absent when not a text).
struct StoredDeck {
  std::string id;
  std::string title;
  std::optional<std::string> folder_id;
};
store::StoreResult<std::vector<StoredDeck>> read_decks(store::Connection& connection);

// Every folder of kind "deck" in ascending id order: parentId (absent when not a text) and name
// ("" when not a text).
struct StoredDeckFolder {
  std::string id;
  std::optional<std::string> parent_id;
  std::string name;
};
store::StoreResult<std::vector<StoredDeckFolder>> read_deck_folders(store::Connection& connection);

// The tests whose data is an object, in ascending id order, from the test mirror: the listing
// members (kTestListingMembers, storage/indexes.h) as one JSON array text, and pointsPossible when
// a reader has stored it (none inside for a test without a questions text).
struct TestListing {
  std::string id;
  std::string members;
  std::optional<std::optional<std::int64_t>> points;
};
store::StoreResult<std::vector<TestListing>> read_test_listings(store::Connection& connection);

// Stores judged pointsPossible values on the test mirror (derived data; a savepoint inside the
// caller's job). A row written since its value was judged keeps none.
store::StoreResult<void> store_test_points(store::Connection& connection,
                                           const std::vector<std::pair<std::string, std::optional<std::int64_t>>>& points);

struct CardSummary {
  std::optional<std::int64_t> first_reviewed_at;
  std::optional<double> stability;
  std::string id;
  std::string deck_id;
  std::int64_t sort_order = 0;
  std::int64_t state = 1;
  std::int64_t due_ms = 0;
};

// The not-deleted cards of the decks, in ascending card id, from the card mirror: up to 50 decks
// through its deck index, more by reading every card's row of it.
store::StoreResult<std::vector<CardSummary>> load_card_summaries(store::Connection& connection,
                                                                 const std::vector<std::string>& deck_ids);
// The same cards one at a time, without keeping them (the summary is valid during the visit).
store::StoreResult<void> for_each_card_summary(store::Connection& connection, const std::vector<std::string>& deck_ids,
                                               const std::function<void(const CardSummary&)>& visit);

// --- The sittings' candidates over the card mirror's due indexes ---

// The candidates of one group of the due rule, in study order: reviewed state 1 or 3 cards due by
// the bound (learn_at), or state 2 cards due by it (review_at), both by due then card id; or the
// never-reviewed cards by deck id, sortOrder, card id (the bound unused).
enum class DueGroup { Learning, Review, Fresh };

// Over every deck: `visit` gets the card id and its deck id (empty when not a text; views valid
// during the visit) and returns false to stop.
using DueCandidateVisit = std::function<bool(std::string_view id, std::string_view deck_id)>;
store::StoreResult<void> walk_due_group(store::Connection& connection, DueGroup group, std::int64_t bound,
                                        const DueCandidateVisit& visit);

// Over the given decks (distinct ids) only, each through the per-deck indexes: the first `limit`
// card ids in study order.
store::StoreResult<std::vector<std::string>> due_candidates_of_decks(store::Connection& connection, DueGroup group,
                                                                     std::int64_t bound,
                                                                     const std::vector<std::string>& deck_ids,
                                                                     std::size_t limit);

// The summaries of the live cards whose ids are given (any order; missing ones left out).
store::StoreResult<std::vector<CardSummary>> card_summaries_of_ids(store::Connection& connection,
                                                                   const std::vector<std::string>& ids);

// --- Reads of one deck's cards ---

// The (id, data text) pairs of the not-deleted cards of one deck, by the card mirror's deck index,
// in no particular order.
store::StoreResult<void> for_each_card_of_deck(store::Connection& connection, std::string_view deck_id,
                                               const RowTextVisit& visit);

// Every card row of a deck, deleted ones included: how many, and the greatest sortOrder read as a
// number (cut toward zero; -1 when there is none).
struct DeckCardStats {
  std::int64_t max_sort_order = -1;
  std::int64_t count = 0;
};
store::StoreResult<DeckCardStats> deck_card_stats(store::Connection& connection, std::string_view deck_id);

// Per deck of `deck_ids` (distinct): its not-deleted cards and the latest time over all its card
// rows, deleted ones included (the larger of updatedAt and deletedAt where numbers, else 0).
// Decks without card rows are absent. One indexed read for all the decks.
struct DeckCardTally {
  std::int64_t live_cards = 0;
  std::int64_t latest = 0;
};
store::StoreResult<std::unordered_map<std::string, DeckCardTally>> deck_card_tallies(
    store::Connection& connection, const std::vector<std::string>& deck_ids);

// --- The account's picture references ---

// Whether the picture store holds a file reference for (store name, path).
store::StoreResult<bool> picture_ref_known(store::Connection& connection, std::string_view store_name,
                                           std::string_view path);


}  // namespace vexa::cards
