// The decks' study figures and due counts, kept per deck beside the card mirror
// (storage/indexes.h) by triggers, so that the library screen, a deck's detail, the review
// sittings' totals and the home screen's due count read a row per deck instead of every card.
//
// Tables (derived data, rebuilt at open when missing or when their triggers were missing):
//   deck_figures_v1   per deck id (a text) with live cards: how many, how many in each figure,
//                     how many never reviewed, and the settled due counts below
//   card_due_days_v1  per bound (0: learn_at, due by now; 1: review_at, due by the end of the
//                     study day), due day and deck: the live cards whose due time falls on that
//                     day, and how many of them the deck figures count due (learn_lib, review_lib)
//   card_due_line_v1  per bound, the settled line: a day such that the deck figures' settled
//                     counts hold the due-day counts of every day before it
// Due days are whole UTC days since the epoch (floor division of the due time). A card is due by
// a bound's time T when its due day is before T's day, or on T's day at or before T; so once the
// line stands at T's day a due count is the settled count plus the cards of T's day up to T, read
// from the mirror's learn and review indexes. A reader whose day differs from the line's moves
// the line first: the sums of the days in between are added or taken off, a write of derived
// data once per study day, in a savepoint inside the reader's job. Every other write happens in
// the triggers, in the writer's transaction.
//
// Runs inside the caller's store job; the readers move the line and otherwise only read.
#pragma once

#include "vexa/base/text_map.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vexa::cards {

// The statements of the tables, triggers and rebuild, in two parts around the mirror's own: the
// first notes whether the triggers were there before the mirror's refill could run without them.
struct DeckFiguresSchema {
  std::span<const std::string_view> before_mirror;
  std::span<const std::string_view> after_mirror;
};
DeckFiguresSchema deck_figures_schema();

// The times the two groups of reviewed cards are due by: learning and relearning cards by now,
// review cards by the end of the study day.
struct DueBounds {
  std::int64_t learning_ms = 0;
  std::int64_t review_ms = 0;
};

// One deck's live cards; fresh + learning + almost + mastered = cards. `due` counts each due card
// once, judging state and due only when stored as an integer and a number (the deck figures);
// `sitting_due` counts a card once per group of the sittings' due rule it falls into (never
// reviewed; state 2 due by the end of the day; reviewed in state 1 or 3 due by now; a state that
// is no integer reads 1 and a due that is no number 0).
struct DeckFigures {
  std::int64_t cards = 0;
  std::int64_t fresh = 0;
  std::int64_t learning = 0;
  std::int64_t almost = 0;
  std::int64_t mastered = 0;
  std::int64_t due = 0;
  std::int64_t sitting_due = 0;
  bool operator==(const DeckFigures&) const = default;
};

// Deck id -> figures of every deck with live cards, or of `deck_id` only (absent without live
// cards). Dead decks are not left out: the caller knows the dead sets.
store::StoreResult<base::TextMap<DeckFigures>> load_deck_figures(store::Connection& connection, DueBounds bounds,
                                                                 std::optional<std::string_view> deck_id);

}  // namespace vexa::cards
