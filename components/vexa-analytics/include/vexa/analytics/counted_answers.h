// The answers the statistics read: every answer row of a session of the exam that started after
// the progress reset, answered after it, on an active question of the exam. Read through the quiz
// engine's read model, one answer at a
// time: a screen folds them into its figures without keeping a copy of the history.
#pragma once

#include "vexa/quiz/storage/answer_facts.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vexa::analytics {

// The texts are views into the reader's current row: valid only while the visit runs.
struct CountedAnswer {
  std::string_view row_id;
  std::string_view session_id;
  std::string_view question_id;
  std::string_view topic_id;
  std::string_view subject_id;
  std::string_view mode;          // the session's mode; empty when missing or not a text
  std::string_view guided_phase;  // empty when missing or not a text
  bool has_pick = false;          // "selectedOptionId" is a text
  std::optional<std::string_view> first_pick;
  std::optional<std::string_view> picks_json;
  bool ok_is_bool = false;
  bool ok = false;
  double earned = 0;    // pointsEarned, else 1 when correct, else 0
  double possible = 1;  // pointsPossible, else 1
  std::optional<std::int64_t> answered_at;
  std::int64_t at = 0;  // answeredAt, else updatedAt, else 0
  bool session_finished = false;
};

// The answer as the statistics count it; false when its session started or it was given at or
// before the reset, or a time of either does not read. Views into `fact`.
bool counted_answer_of(const quiz::ExamAnswerFact& fact, std::int64_t reset_at, CountedAnswer& out);

// Guided sessions count only in their post phase.
bool in_counted_session(const CountedAnswer& a);

using CountedAnswerVisit = std::function<void(const CountedAnswer&)>;

// In no particular order; sessions and answers whose times do not read are left out.
store::StoreResult<void> for_each_counted_answer(store::Connection& connection, std::string_view exam_id,
                                                 std::int64_t reset_at, const CountedAnswerVisit& visit);

}  // namespace vexa::analytics
