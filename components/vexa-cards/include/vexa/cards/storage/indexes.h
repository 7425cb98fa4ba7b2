// The extra indexes the card engine's queries need, for the store's extra-index hook.
#pragma once

#include <span>
#include <string_view>

namespace vexa::cards {

// The name of the deck index below, for the statements that name it with INDEXED BY (a macro so
// that it joins their texts at compile time).
#define VEXA_DECK_CARDS_INDEX "rows_flashcards_deck"

// The cards of one deck, latest update last: sittings and cram pages read one deck's cards, and
// the dead sets take a deck's latest card update from its end (named with INDEXED BY).
inline constexpr std::string_view kDeckCardsIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_DECK_CARDS_INDEX " ON rows(json_extract(data, '$.deckId'), kind, "
    "json_extract(data, '$.updatedAt')) WHERE kind = 'flashcards'";

// The name of the cards' mirror table (vexa/store/kind_mirror.h): per card its deck id (when a
// text), deletedAt, updatedAt and the summary members as one JSON array, so that deck figures read
// a few pages instead of every card's texts; and the members the due rule judges as plain columns
// (reviewed, state, due, sortOrder), indexed over the live cards, so that a due count is one walk
// of a small index and a review sitting reads its candidates in study order.
#define VEXA_CARD_FACTS_TABLE "card_facts_v2"
// Its indexes over the live cards: learning and review candidates by state then due, the due
// rule's columns by deck (due counts), and the never-reviewed cards by deck and sortOrder.
#define VEXA_CARD_DUE_INDEX VEXA_CARD_FACTS_TABLE "_due"
#define VEXA_CARD_DECK_DUE_INDEX VEXA_CARD_FACTS_TABLE "_deck_due"
#define VEXA_CARD_FRESH_INDEX VEXA_CARD_FACTS_TABLE "_fresh"

// The deck index, then the card mirror's table, indexes and triggers.
std::span<const std::string_view> storage_indexes();

}  // namespace vexa::cards
