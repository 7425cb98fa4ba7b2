/*
 * Turns flashcard request bodies into typed requests, refusing a body whose required members do
 * not fit. Small helpers read one member each, and the larger readers build on the smaller ones: a
 * cram round body on the plain round, a cram page on the card scope. Nothing here touches the
 * database, so a well-formed id may still name a card, deck or folder that does not exist.
 */
#include "flashcard_bodies.h"

#include "vexa/cards/library_ops.h"

#include "vexa/base/json_access.h"
#include "vexa/base/ids.h"
#include "vexa/cards/library.h"

namespace vexa::routes {
namespace {

using cards::CardScope;

// present tells the caller why the result is empty: false means absent or null, so the next key
// may be tried; true with no scope means that an id was sent but is not valid.
std::optional<CardScope> scope_member(const json::object& body, std::string_view key, CardScope::Kind kind,
                                      bool& present) {
  const json::value* v = body.if_contains(key);
  present = v != nullptr && !v->is_null();
  if (!present) return std::nullopt;
  auto id = cards::read_library_id(v);
  if (!id) return std::nullopt;
  return CardScope{kind, std::move(*id)};
}

// An integer JSON number (no fraction or exponent form) within [lo, hi]; uint64 values above
// the signed range count as above hi.
std::optional<std::int64_t> integer_in(const json::object& o, std::string_view key, std::int64_t lo,
                                       std::int64_t hi, bool cut_to_hi = false) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  std::int64_t n;
  if (v->is_int64()) {
    n = v->get_int64();
  } else if (v->is_uint64()) {
    // Stands in for any unsigned value, so the range check below sees it as too large: it is cut
    // to hi when cutting is asked for and refused otherwise.
    n = INT64_MAX;
  } else {
    return std::nullopt;
  }
  // Cutting works only at the upper end. A durationMs of -1 is refused, while one above the
  // maximum becomes the maximum.
  if (n < lo) return std::nullopt;
  if (n > hi) {
    if (!cut_to_hi) return std::nullopt;
    n = hi;
  }
  return n;
}


}  // namespace

std::optional<CardScope> parse_card_scope(const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr) return CardScope::all();
  bool present = false;
  auto deck = scope_member(*o, "deck", CardScope::Kind::Deck, present);
  // A deck that was sent decides the result even when it is invalid. With a bad deck and a good
  // folder the scope is nothing, not the folder; with a null deck the folder is used.
  if (present) return deck;
  auto folder = scope_member(*o, "folder", CardScope::Kind::Folder, present);
  if (present) return folder;
  return CardScope::all();
}

std::expected<cards::GradeRequest, std::string> parse_grade_request(const json::value& body) {
  cards::GradeRequest request;
  auto id = cards::read_card_id(base::json_member(body, "id"));
  if (!id) return std::unexpected(std::string("id"));
  request.id = std::move(*id);

  const json::value* rating = base::json_member(body, "rating");
  // The is_int64 test must come before get_int64. It also refuses 3.0 and "3", so only the whole
  // numbers 1 to 4 pass.
  if (rating == nullptr || !rating->is_int64() || rating->get_int64() < 1 || rating->get_int64() > 4) {
    return std::unexpected(std::string("rating"));
  }
  request.rating = rating->get_int64();

  const json::value* last = base::json_member(body, "lastReview");
  // Absent and null both leave last_review as it was constructed; any other value that is not a
  // signed integer fails the request.
  if (last != nullptr && !last->is_null()) {
    if (!last->is_int64()) return std::unexpected(std::string("lastReview"));
    request.last_review = last->get_int64();
  }
  return request;
}

std::optional<cards::CramRound> parse_cram_round(const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr) return std::nullopt;
  const json::value* id = o->if_contains("id");
  if (id == nullptr || !id->is_string() || !base::is_uuid_text(id->get_string())) return std::nullopt;
  // answered has to be read first because it is the upper bound for correct: with 10 answered, a
  // correct of 10 passes and 11 refuses the round.
  auto answered = integer_in(*o, "answered", 1, cards::kMaxCramAnswered);
  if (!answered) return std::nullopt;
  auto correct = integer_in(*o, "correct", 0, *answered);
  if (!correct) return std::nullopt;
  auto duration = integer_in(*o, "durationMs", 0, cards::kMaxCramDurationMs, /*cut_to_hi=*/true);
  if (!duration) return std::nullopt;
  return cards::CramRound{std::string(id->get_string()), *answered, *correct, *duration};
}

std::optional<CramRoundBody> parse_cram_round_body(const json::value& body) {
  auto round = parse_cram_round(body);
  if (!round) return std::nullopt;
  const json::value* deck = base::json_member(body, "deckId");
  const json::value* folder = base::json_member(body, "folderId");
  const bool has_deck = deck != nullptr && deck->is_string();
  const bool has_folder = folder != nullptr && folder->is_string();
  // Equal flags mean both or neither was sent as a text, and either case is refused. A member of
  // another type counts as not sent, so a numeric deckId beside a text folderId reads as a folder
  // round.
  if (has_deck == has_folder) return std::nullopt;
  auto id = cards::read_library_id(has_deck ? deck : folder);
  if (!id) return std::nullopt;
  // Only the chosen branch of the conditional runs, so id is moved from once.
  return CramRoundBody{std::move(*round),
                       has_deck ? CardScope::deck(std::move(*id)) : CardScope::folder(std::move(*id))};
}

std::optional<CramPageBody> parse_cram_page_body(const json::value& body) {
  auto scope = parse_card_scope(body);
  // parse_card_scope reads a missing scope, or a body that is not an object, as All, so this test
  // refuses those bodies along with an invalid id.
  if (!scope || scope->kind == CardScope::Kind::All) return std::nullopt;
  CramPageBody request{std::move(*scope), std::nullopt, std::nullopt};
  if (const json::value* seed = base::json_member(body, "seed"); seed && seed->is_string() && cards::is_cram_seed(seed->get_string())) {
    request.seed = std::string(seed->get_string());
  }
  if (const json::value* after = base::json_member(body, "after");
      after && after->is_string() && cards::is_cram_cursor(after->get_string())) {
    request.after = std::string(after->get_string());
  }
  return request;
}

}  // namespace vexa::routes
