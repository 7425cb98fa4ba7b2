// Readers of the synced study rows the quiz engine asks from: bookmarks and latest answers.
//
// Each reader that takes a connection runs inside the caller's store job and writes nothing.
// Times in rows are read with the phone app's time rules (numbers of milliseconds or date-time
// texts); a time that does not read leaves its row out instead of failing the whole read.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::quiz {

struct BookmarkedQuestion {
  std::string question_id;
  std::int64_t created_at = 0;
  bool operator==(const BookmarkedQuestion&) const = default;
};

// Live bookmarks of the exam's active questions, newest createdAt first, then question id
// descending.
store::StoreResult<std::vector<BookmarkedQuestion>> bookmarked_questions(
    store::Connection& connection, std::string_view exam_id);

struct LatestAnswer {
  std::string question_id;
  bool ok = false;
  std::string topic_id;
  std::string subject_id;
  std::int64_t answered_at = 0;  // answeredAt, else updatedAt, else 0
};

struct LatestAnswers {
  std::vector<LatestAnswer> practice;  // latest counted answer of a practice session
  std::vector<LatestAnswer> overall;   // latest counted answer of any session
};

// Counted answers after progressResetAt of the exam's sessions (guided sessions only in phase
// "post"), the latest per question; both lists newest first, then question id descending.
store::StoreResult<LatestAnswers> latest_answers(store::Connection& connection,
                                                  std::string_view exam_id,
                                                  std::int64_t progress_reset_at);

// The row's "questionId" text; empty when missing or not a text.
std::string row_question_id(const json::value& row);

}  // namespace vexa::quiz
