// Flashcard grading: one rating of one card in a review sitting.
//
// The job checks that the card and its deck are still there and that nobody graded the card
// since the client read it (the client's lastReview must equal the stored one), applies the
// FSRS-6 model and the scheduling policy, caps the due date at the exam day's 04:00 start,
// and writes only the card's scheduling members back through the row store (its synced
// flashcards row; updatedAt is left alone, and the later lastReview makes this write win the
// merge). lastReview moves forward by at least one whole second at every grading, even when
// the local clock is behind the stored stamp. Nothing else is written.
//
// Runs on the store thread; `grade_flashcard` opens and commits its own immediate
// transaction, so two gradings of one card apply one after the other and the second is
// answered Changed.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vexa::cards {

struct GradeRequest {
  std::optional<std::int64_t> last_review;  // the card's lastReview as the client last saw it
  std::string id;
  std::int64_t rating = 3;  // 1 Again, 2 Hard, 3 Good, 4 Easy
};

struct Graded {
  json::object state;  // the card-state object followed by "kind": "ok"
};
struct GradeNotFound {};
// Someone graded the card since the client read it.
struct GradeChanged {
  std::optional<json::object> state;  // the stored card's state; none without a lastReview or due
};
using GradeOutcome = std::variant<Graded, GradeNotFound, GradeChanged>;

struct GradeOptions {
  // Interval fuzz draws from the connection's random generator. Tests only may switch it off
  // to pin exact intervals; the route always fuzzes.
  bool fuzz = true;
};

store::StoreResult<GradeOutcome> grade_flashcard(store::Connection& connection,
                                                  const GradeRequest& request, std::int64_t now_ms,
                                                  GradeOptions options = {});

}  // namespace vexa::cards
