/*
 * Answers flashcard requests: grading a card, fetching a review sitting or a cram page, and
 * recording a cram round. Each route parses the JSON body, runs the store work and maps the
 * outcome to a status and a JSON reply. The parsers return either a checked request or a finished
 * error reply, which the route passes on unchanged. A store error becomes a 500 and a scope or
 * card that is not found a 404.
 */
#include "vexa/cards/flashcard_routes.h"

#include "vexa/quiz/projection.h"
#include "vexa/cards/review_sitting.h"
#include "vexa/progress/study_day.h"


namespace vexa::cards {
namespace {

quiz::StudyReply failed() { return quiz::study_error_reply(500, "failed"); }

// Returns null for an absent key and for a body that is not an object. A JSON null still yields a
// pointer, so callers test for it separately. The pointer refers into the body, which must outlive
// it.
const json::value* member(const json::value& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.get_object().find(key);
  return it == body.get_object().end() ? nullptr : &it->value();
}

}  // namespace

std::expected<GradeRequest, quiz::StudyReply> parse_grade_request(const json::value& body) {
  GradeRequest request;
  const json::value* id = member(body, "id");
  if (id == nullptr || !id->is_string()) return std::unexpected(quiz::study_invalid_field_reply("id"));
  json::object as_scope;
  // The card id is wrapped as a deck scope only to run it through the scope parser's id checks; no
  // deck is looked up here.
  as_scope["deck"] = *id;
  auto scope = parse_card_scope(as_scope);
  if (!scope || scope->kind != CardScope::Kind::Deck) {
    return std::unexpected(quiz::study_invalid_field_reply("id"));
  }
  request.id = std::move(scope->id);

  const json::value* rating = member(body, "rating");
  // The type is tested before the value is read, so a string "3" is refused, as are 0 and 5.
  if (rating == nullptr || !rating->is_int64() || rating->get_int64() < 1 || rating->get_int64() > 4) {
    return std::unexpected(quiz::study_invalid_field_reply("rating"));
  }
  request.rating = rating->get_int64();

  const json::value* last = member(body, "lastReview");
  // An absent lastReview and a null one both leave the field unset; any other value that is not an
  // integer is an error.
  if (last != nullptr && !last->is_null()) {
    if (!last->is_int64()) return std::unexpected(quiz::study_invalid_field_reply("lastReview"));
    request.last_review = last->get_int64();
  }
  return request;
}

// Every fault gives the same invalid_body reply, without naming the field.
std::expected<CramRoundRequest, quiz::StudyReply> parse_cram_round_request(const json::value& body) {
  auto invalid = [] { return std::unexpected(quiz::study_error_reply(400, "invalid_body")); };
  auto round = parse_cram_round(body);
  if (!round) return invalid();
  const json::value* deck = member(body, "deckId");
  const json::value* folder = member(body, "folderId");
  const bool has_deck = deck != nullptr && deck->is_string();
  const bool has_folder = folder != nullptr && folder->is_string();
  // Equal flags mean that neither or both were given as strings, and exactly one is required. A
  // deckId of "d1" with a null folderId passes, since null is not a string.
  if (has_deck == has_folder) return invalid();
  json::object as_scope;
  as_scope[has_deck ? "deck" : "folder"] = has_deck ? *deck : *folder;
  auto scope = parse_card_scope(as_scope);
  if (!scope || scope->kind == CardScope::Kind::All) return invalid();
  return CramRoundRequest{std::move(*round), std::move(*scope)};
}

// The scope is mandatory, but the seed and cursor are lenient: a malformed one is dropped. Without
// a seed the route draws a new one, and without a cursor the page starts at the beginning of the
// order.
std::expected<CramPageRequest, quiz::StudyReply> parse_cram_page_request(const json::value& body) {
  auto scope = parse_card_scope(body);
  if (!scope || scope->kind == CardScope::Kind::All) {
    return std::unexpected(quiz::study_error_reply(404, "not_found"));
  }
  CramPageRequest request{std::move(*scope), std::nullopt, std::nullopt};
  if (const json::value* seed = member(body, "seed"); seed && seed->is_string() && is_cram_seed(seed->get_string())) {
    request.seed = std::string(seed->get_string());
  }
  if (const json::value* after = member(body, "after");
      after && after->is_string() && is_cram_cursor(after->get_string())) {
    request.after = std::string(after->get_string());
  }
  return request;
}

quiz::StudyReply flashcard_grade_route(store::Connection& connection, const json::value& body,
                                     const quiz::Clock& clock, GradeOptions options) {
  auto request = parse_grade_request(body);
  if (!request) return request.error();
  auto outcome = grade_flashcard(connection, *request, clock(), options);
  if (!outcome) return failed();
  switch (outcome->kind) {
    case GradeOutcome::Kind::Graded:
      // Relies on a Graded outcome carrying a state, unlike Changed, where the state may be
      // absent.
      return {200, std::move(*outcome->state)};
    // A changed card is still a 200: the client tells it apart by the changed flag, and current is
    // null when there is no state to show.
    case GradeOutcome::Kind::Changed: {
      json::object reply;
      reply["changed"] = true;
      if (outcome->state) {
        reply["current"] = std::move(*outcome->state);
      } else {
        reply["current"] = nullptr;
      }
      return {200, std::move(reply)};
    }
    case GradeOutcome::Kind::NotFound:
      break;
  }
  return quiz::study_error_reply(404, "not_found");
}

quiz::StudyReply flashcard_cram_round_route(store::Connection& connection, const json::value& body,
                                          const quiz::Clock& clock, const DailyLedgerUpdate& update_ledger) {
  auto request = parse_cram_round_request(body);
  if (!request) return request.error();
  // The clock is read once, so the date and the logged timestamp describe the same moment even
  // around midnight.
  const std::int64_t now = clock();
  // The calendar date of the request moment (local midnight), not the 04:00 study day.
  const std::string date = progress::local_date_text(now);
  auto outcome = record_cram_round(connection, request->scope, request->round, date, now, update_ledger);
  if (!outcome) return failed();
  switch (*outcome) {
    case CramOutcome::Recorded: {
      json::object ok;
      ok["ok"] = true;
      return {200, std::move(ok)};
    }
    case CramOutcome::TooMany:
      return quiz::study_error_reply(400, "too_many");
    case CramOutcome::NotFound:
      break;
  }
  return quiz::study_error_reply(404, "not_found");
}

// The form without a callback uses the regular daily ledger update; the overload above lets a
// caller pass another one.
quiz::StudyReply flashcard_cram_round_route(store::Connection& connection, const json::value& body,
                                          const quiz::Clock& clock) {
  return flashcard_cram_round_route(connection, body, clock, quiz::update_daily_ledger);
}

quiz::StudyReply flashcards_review_route(store::Connection& connection, const json::value& body,
                                       const quiz::Clock& clock) {
  // All decks are a valid scope here, whereas the cram parsers refuse them.
  auto scope = parse_card_scope(body);
  if (!scope) return quiz::study_invalid_field_reply("scope");
  auto sitting = build_review_sitting(connection, *scope, clock());
  if (!sitting) return failed();
  if (!*sitting) return quiz::study_error_reply(404, "not_found");
  return {200, std::move(**sitting)};
}

quiz::StudyReply flashcards_cram_route(store::Connection& connection, const json::value& body) {
  auto request = parse_cram_page_request(body);
  if (!request) return request.error();
  // The seed is settled before the build because the reply repeats it. A first request may omit
  // it, but later pages must send it back or the order changes under the cursor.
  const std::string seed = cram_seed(request->seed, connection.rng());
  auto sitting = build_cram_sitting(connection, request->scope, seed, request->after);
  if (!sitting) return failed();
  // The outer check was for a store failure; this one is for a sitting that came back empty
  // because the scope has no live deck or folder.
  if (!*sitting) return quiz::study_error_reply(404, "not_found");
  return {200, std::move(**sitting)};
}

}  // namespace vexa::cards
