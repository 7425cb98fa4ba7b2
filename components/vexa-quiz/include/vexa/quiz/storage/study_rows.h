// Readers of the synced study rows the quiz engine owns or asks from: bookmarks, latest answers,
// random draws (the one reader of the answers of the random sessions), finished sessions and
// their days, a session's answer rows, other devices' running sessions and the exams of synced
// sessions.
//
// Each reader that takes a connection runs inside the caller's store job and writes nothing.
// Times in rows are read with the phone app's time rules (numbers of milliseconds or date-time
// texts); a time that does not read leaves its row out instead of failing the whole read.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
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

// One answered item of a random session: a "draw".
struct DrawRow {
  std::string question_id;
  std::string subject_id;
  double earned = 0;
  double possible = 0;
  std::int64_t at = 0;  // answeredAt, else updatedAt, else 0
  std::string row_id;
};

// Every draw of the exam after `since`: an answered sessionAnswers row of a random session that
// started after `since`, on an active question of the exam, answered after `since`. Only the
// random sessions' answer rows are read, through the session answer index (which every account
// store has from its opening on). `visit` may move from the row.
store::StoreResult<void> for_each_random_draw(store::Connection& connection, std::string_view exam_id,
                                              std::int64_t since, const std::function<void(DrawRow&)>& visit);

// The same draws, newest first (then row id descending).
store::StoreResult<std::vector<DrawRow>> load_random_draws(store::Connection& connection,
                                                           std::string_view exam_id, std::int64_t since);

// Finished counted sessions of the exam (started after `since`; guided ones only in phase "post").
store::StoreResult<std::int64_t> count_finished_sessions(store::Connection& connection,
                                                         std::string_view exam_id, std::int64_t since);

// Days (`day_of` the end time) on which a finished random session of the exam started after
// `since` ended; an end time that is no time is skipped.
using DayOfMs = std::function<std::string(std::int64_t)>;
store::StoreResult<std::set<std::string>> random_session_days(store::Connection& connection,
                                                              std::string_view exam_id, std::int64_t since,
                                                              const DayOfMs& day_of);

// One row of another device's running session, its members read as stored (a member of another
// type leaves its row out; a time that does not read too).
struct InProgressListing {
  std::optional<std::string> session_id, mode, scope;  // scope cut to 64 characters
  std::optional<double> current, total;
  std::int64_t updated_at = 0;
  std::string title;  // the payload's title, cut to 200 characters; empty without one
};
// The exam's inProgressSession rows that are not retired and belong to another lane than `lane`,
// in row order; a failing step ends the list with what was read.
store::StoreResult<std::vector<InProgressListing>> in_progress_listing(store::Connection& connection,
                                                                      std::string_view exam_id,
                                                                      const std::optional<std::string>& lane);

// A session's answer rows that are objects, by orderIndex then id, at most `limit`.
store::StoreResult<std::vector<json::object>> load_session_answers(store::Connection& connection,
                                                                   std::string_view session_id, std::int64_t limit);

// Every synced session that names an exam, in session id order: its exam id (nothing when it is
// no text) and its start (nothing when it is no time).
struct SessionExamStart {
  std::optional<std::string> exam_id;
  std::optional<std::int64_t> started_at;
};
store::StoreResult<std::vector<SessionExamStart>> session_exam_starts(store::Connection& connection);

}  // namespace vexa::quiz
