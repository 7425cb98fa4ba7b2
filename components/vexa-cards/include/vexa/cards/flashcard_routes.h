// The flashcard routes as plain functions, for the route table to call.
//
//   "/api/vexa/flashcards/grade"  -> flashcard_grade_route
//   "/api/vexa/flashcards/cram"   -> flashcard_cram_round_route
//   "local/flashcards/review"     -> flashcards_review_route
//   "local/flashcards/cram"       -> flashcards_cram_route
//
// Each runs on the store thread with the account's connection (queue it as one store job) and
// answers {status, body}. The request checks come first and never touch the database; the
// `parse_*` functions are exposed so a route layer can check a body before it queues the job.
// Any store failure answers 500 {"error": "failed"}.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/cards/card_scope.h"
#include "vexa/cards/cram.h"
#include "vexa/cards/grading.h"
#include "vexa/quiz/study_reply.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vexa::cards {

// {id, rating, lastReview}: 400 invalid_field "id" / "rating" / "lastReview" as the reply.
std::expected<GradeRequest, quiz::StudyReply> parse_grade_request(const json::value& body);

// The round and its scope ({"deck": deckId} or {"folder": folderId}, exactly one); the reply
// 400 invalid_body otherwise.
struct CramRoundRequest {
  CramRound round;
  CardScope scope;
};
std::expected<CramRoundRequest, quiz::StudyReply> parse_cram_round_request(const json::value& body);

// The scope, seed and cursor of a cram page request; 404 not_found for an invalid scope or All.
struct CramPageRequest {
  CardScope scope;
  std::optional<std::string> seed;   // absent: make a new one
  std::optional<std::string> after;  // absent: from the beginning
};
std::expected<CramPageRequest, quiz::StudyReply> parse_cram_page_request(const json::value& body);

quiz::StudyReply flashcard_grade_route(store::Connection& connection, const json::value& body,
                                     const quiz::Clock& clock, GradeOptions options = {});

quiz::StudyReply flashcard_cram_round_route(store::Connection& connection, const json::value& body,
                                          const quiz::Clock& clock, const DailyLedgerUpdate& update_ledger);
// The same with the quiz engine's daily ledger (`quiz::update_daily_ledger`).
quiz::StudyReply flashcard_cram_round_route(store::Connection& connection, const json::value& body,
                                          const quiz::Clock& clock);

quiz::StudyReply flashcards_review_route(store::Connection& connection, const json::value& body,
                                       const quiz::Clock& clock);

quiz::StudyReply flashcards_cram_route(store::Connection& connection, const json::value& body);

}  // namespace vexa::cards
