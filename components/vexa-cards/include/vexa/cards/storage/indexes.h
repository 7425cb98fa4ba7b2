// The extra indexes and derived tables the card engine's queries need, for the store's
// extra-index hook.
#pragma once

#include <span>
#include <string_view>

namespace vexa::cards {

// The name of the deck index below, for the statements that name it with INDEXED BY (a macro so
// that it joins their texts at compile time).
#define VEXA_DECK_CARDS_INDEX "rows_flashcards_deck"

// Every card row of one deck, deleted ones included, latest update last: a deck's card statistics
// and the card tallies of decks read it (named with INDEXED BY).
inline constexpr std::string_view kDeckCardsIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_DECK_CARDS_INDEX " ON rows(json_extract(data, '$.deckId'), kind, "
    "json_extract(data, '$.updatedAt')) WHERE kind = 'flashcards'";

// The name of the cards' mirror table (vexa/store/kind_mirror.h): per card its deck id (when a
// text), deletedAt, updatedAt and the summary members as one JSON array, so that summaries read a
// few pages instead of every card's texts; and what the due rule and the deck figures judge as
// plain columns, indexed over the live cards:
//   reviewed    1 when firstReviewedAt is a number
//   sort_order  sortOrder when stored as a 64-bit integer, else 0
//   figure      the deck figure the card counts in: 0 new, 1 learning, 2 almost, 3 mastered
//   learn_at    for a reviewed card in state 1 or 3 (a state that is no integer reads 1): its
//               due time (a number cut toward zero and saturated, else 0); else NULL
//   learn_lib   1 when the deck figures count it due by learn_at too (its state really is the
//               integer 1 or 3 and its due a number)
//   review_at   for a card in state 2: its due time as above; else NULL
//   review_lib  1 when the deck figures count it due by review_at too (reviewed, due a number)
// A card is due now when never reviewed, or by learn_at <= now, or by review_at <= the end of the
// study day (storage/deck_figures.h keeps these counts per deck).
#define VEXA_CARD_FACTS_TABLE "card_facts_v3"
// Its indexes: every card by deck with the greatest updatedAt of its live cards at the end of each
// deck's live range (summaries, one deck's cards, the dead sets' latest card updates); and over the
// live cards, learning and review candidates by due then id (all decks and per deck), and the
// never-reviewed cards by deck, sortOrder and id.
#define VEXA_CARD_LEARN_INDEX VEXA_CARD_FACTS_TABLE "_learn"
#define VEXA_CARD_REVIEW_INDEX VEXA_CARD_FACTS_TABLE "_review"
#define VEXA_CARD_DECK_LEARN_INDEX VEXA_CARD_FACTS_TABLE "_deck_learn"
#define VEXA_CARD_DECK_REVIEW_INDEX VEXA_CARD_FACTS_TABLE "_deck_review"
#define VEXA_CARD_FRESH_INDEX VEXA_CARD_FACTS_TABLE "_fresh"

// The mirrors of the library items (kinds libraryFolders, flashcardDecks, aiQuizzes): per item the
// members the liveness rules, the deck index of a card scope and the folder tree judge (parent:
// a folder's parentId, a deck's or test's folderId; deleted_at; updated_at; a deck's title; a
// folder's name and kind), stored as json_extract gives them, so that those reads take a small row
// per item instead of every test's questions.
// The test mirror also keeps whether the data is an object, the members a test's listing item
// shows (kTestListingMembers, as one JSON array) and its pointsPossible, which only the readers
// can judge (own_test_questions): NULL until a reader stores it, -1 for a test without a questions
// text; every write of the row leaves it NULL again.
#define VEXA_FOLDER_FACTS_TABLE "folder_facts_v1"
#define VEXA_DECK_FACTS_TABLE "deck_facts_v1"
#define VEXA_TEST_FACTS_TABLE "test_facts_v1"

// The members of a test that its listing item shows, in the order of the mirror's array.
inline constexpr std::string_view kTestListingMembers[] = {
    "title",          "subjectId", "subjectName",        "topicName",        "isNew",    "createdAt",
    "updatedAt",      "folderId",  "examCode",           "sourceListingId",  "sourceVersion",
    "publishedListingId", "publishedVersion", "testType", "questionCount", "attemptCount", "bestCorrect"};

// The deck index, then the card mirror's table, indexes and triggers, then the deck figures'
// tables and triggers (storage/deck_figures.h), then the library items' mirrors.
std::span<const std::string_view> storage_indexes();

}  // namespace vexa::cards
