// Finishing and abandoning local quiz sessions, and the list of running sessions.
//
// A session ends finished or abandoned, once. Finishing scores it, stores the score, retires its
// in-progress row, projects it into the synced rows (sessions, sessionAnswers, the daily ledger)
// and answers the quiz view. The projection happens once per session: syncedAt marks it, so a
// second finish returns the same view and writes nothing. A session that another device took
// over is abandoned with the moved mark instead, and the finish answers 409 "moved".
//
// `finish_quiz` and `abandon_quiz_job` are whole store jobs with their own "BEGIN IMMEDIATE" ...
// "COMMIT" frame (a store error rolls everything back); `abandon_quiz` and
// `list_active_sessions` run inside the caller's job. The clock is read once per request, and
// the finish's local calendar date is taken from that same reading.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/quiz/quiz.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::quiz {

// true when an active session was abandoned (its in-progress row retired).
store::StoreResult<bool> abandon_quiz(store::Connection& connection, std::string_view id,
                                       std::int64_t now);

// A progress reset: every active local session is abandoned (inside the caller's transaction).
store::StoreResult<void> abandon_active_sessions(store::Connection& connection, std::int64_t now);

// The exam's active local sessions, newest change first, as {id, mode, scopeId, subjectId,
// topicId, answered, total, startedAt}; unreadable documents and sessions taken over elsewhere
// are left out.
store::StoreResult<json::array> list_active_sessions(store::Connection& connection,
                                                      std::string_view exam_id);

// Neither a view nor moved: the id is no local session that can be finished (the route layer
// then finishes the guided quiz of that id).
struct FinishResult {
  std::optional<json::object> view;  // the quiz view of the finished session
  bool moved = false;                // no view: the stored session was abandoned as moved
};

// The finishing sequence as one job: date is the local calendar date ("YYYY-MM-DD") of now.
store::StoreResult<FinishResult> finish_quiz(store::Connection& connection, std::string_view id,
                                              std::string_view date, std::int64_t now);

// The abandon as one job: "BEGIN IMMEDIATE", abandon_quiz, "COMMIT". false: no active local
// session had the id (the route layer then abandons the guided quiz of that id).
store::StoreResult<bool> abandon_quiz_job(store::Connection& connection, std::string_view id,
                                           std::int64_t now);

}  // namespace vexa::quiz
