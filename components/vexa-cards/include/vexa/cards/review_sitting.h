// The review sitting: the cards of a scope that are due now or new, at most 300, in study
// order, with everything the review screen needs to show them. Reads only (but for the deck
// figures' settled line, storage/deck_figures.h); the grading of each answer is a separate job.
//
// Due rule (shared with the home screen's due count): learning due = reviewed, state 1 or 3,
// due at or before now; review due = state 2, due at or before the end of the current study
// day; new = never reviewed. Learning due first (by due), then review due (by due), then new
// (by deck id, then sortOrder); ties keep card id order; a card in two groups is listed once.
// The sitting's total counts a card once for each group it falls into.
#pragma once

#include "vexa/cards/card_scope.h"
#include "vexa/progress/study_day.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vexa::cards {

inline constexpr std::size_t kMaxSittingCards = 300;

// The home screen's due-card number under the same rule over every live deck, with the
// settings' target exam date (0 without decks).
StoreResult<std::int64_t> count_due_cards(Connection& connection, std::int64_t now_ms);

// {scope, label, total, cards, images, direction}; absent when the scope's deck or folder is
// missing or dead.
StoreResult<std::optional<json::object>> build_review_sitting(Connection& connection,
                                                              const CardScope& scope,
                                                              std::int64_t now_ms);

}  // namespace vexa::cards
