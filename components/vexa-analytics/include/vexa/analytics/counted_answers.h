// The answers the statistics read: every answer row of a session of the exam that started after
// the progress reset, answered after it, on an active question of the exam. Read through the quiz
// engine's read model (or, for equivalence checks, by the full scan of the rows).
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::analytics {

struct CountedAnswer {
  std::string row_id;
  std::string session_id;
  std::string question_id;
  std::string topic_id;
  std::string subject_id;
  std::string mode;          // the session's mode; empty when missing or not a text
  std::string guided_phase;  // empty when missing or not a text
  bool has_pick = false;     // "selectedOptionId" is a text
  std::optional<std::string> first_pick;
  std::optional<std::string> picks_json;
  bool ok_is_bool = false;
  bool ok = false;
  double earned = 0;    // pointsEarned, else 1 when correct, else 0
  double possible = 1;  // pointsPossible, else 1
  std::optional<std::int64_t> answered_at;
  std::int64_t at = 0;  // answeredAt, else updatedAt, else 0
  bool session_finished = false;
};

// Guided sessions count only in their post phase.
bool in_counted_session(const CountedAnswer& a);

// In no particular order; sessions and answers whose times do not read are left out.
store::StoreResult<std::vector<CountedAnswer>> counted_answers(store::Connection& connection, std::string_view exam_id,
                                                               std::int64_t reset_at, bool scan = false);

}  // namespace vexa::analytics
