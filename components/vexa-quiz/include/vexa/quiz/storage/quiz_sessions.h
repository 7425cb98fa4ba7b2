// The device-local table `quiz_sessions`: one row per local quiz session holding its whole
// document (`Session`), with copies of exam_id, mode, scope_id and status (exam_id, mode and
// scope_id keep the values of the first save) and updated_at, so sessions can be found without
// reading documents.
//
// Every function runs inside the caller's store job and transaction. Walks hand each readable
// document to `visit`; a damaged document is passed over: it must neither count nor hide the
// sessions after it.
#pragma once

#include "vexa/quiz/session.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::quiz {

using SessionVisit = std::function<void(Session&&)>;

// Upserts the session's row with updated_at (ms).
store::StoreResult<void> save_session(store::Connection& connection, const Session& session,
                                      std::int64_t updated_at);

// Absent when no row has the id; a document that does not read is an Sql (conversion) error.
store::StoreResult<std::optional<Session>> load_quiz_session(store::Connection& connection,
                                                             std::string_view id);

// The newest active session of a mode and scope.
store::StoreResult<std::optional<std::string>> find_active_session(store::Connection& connection,
                                                                   std::string_view mode,
                                                                   std::string_view scope_id);

// The ids of every active session.
store::StoreResult<std::vector<std::string>> active_session_ids(store::Connection& connection);

// The exam's active sessions, newest change first.
store::StoreResult<void> for_each_active_session(store::Connection& connection, std::string_view exam_id,
                                                 const SessionVisit& visit);

// The finished sessions whose documents say they count for a ledger day and epoch. Only rows
// whose finish (updated_at) lies within two days of the date are read: a finished session is
// saved only by its finish, and local dates lie within 14 hours of UTC.
store::StoreResult<void> for_each_ledger_session(store::Connection& connection, std::string_view date,
                                                 std::int64_t epoch, const SessionVisit& visit);

// The exam's finished random sessions.
store::StoreResult<void> for_each_finished_random_session(store::Connection& connection,
                                                          std::string_view exam_id, const SessionVisit& visit);

}  // namespace vexa::quiz
