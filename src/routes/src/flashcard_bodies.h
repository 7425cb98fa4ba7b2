// The flashcard routes' request bodies: pure readers that build the card engine's typed requests.
#pragma once

#include "vexa/base/json.h"
#include "vexa/cards/card_scope.h"
#include "vexa/cards/cram.h"
#include "vexa/cards/grading.h"

#include <expected>
#include <optional>
#include <string>

namespace vexa::routes {

// Deck (when "deck" is present and not null), else Folder (when "folder" is), else All; a deck
// or folder that is not a library id makes the scope invalid (nothing). A body that is not an
// object is All.
std::optional<cards::CardScope> parse_card_scope(const json::value& body);

// {id, rating, lastReview}: the reason of the first failing member ("id", "rating",
// "lastReview").
std::expected<cards::GradeRequest, std::string> parse_grade_request(const json::value& body);

// {id (UUID), answered (1 to 10000), correct (0 to answered), durationMs (0 and up, cut to one
// day)}; nothing unless every member is acceptable.
std::optional<cards::CramRound> parse_cram_round(const json::value& body);

// The round and its scope ({"deckId"} or {"folderId"}, exactly one); nothing (400 invalid_body)
// otherwise.
struct CramRoundBody {
  cards::CramRound round;
  cards::CardScope scope;
};
std::optional<CramRoundBody> parse_cram_round_body(const json::value& body);

// The scope, seed and cursor of a cram page; nothing (404 not_found) for an invalid scope or All.
// A seed or cursor that is not valid is treated as absent.
struct CramPageBody {
  cards::CardScope scope;
  std::optional<std::string> seed;   // absent: make a new one
  std::optional<std::string> after;  // absent: from the beginning
};
std::optional<CramPageBody> parse_cram_page_body(const json::value& body);

}  // namespace vexa::routes
