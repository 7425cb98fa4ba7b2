// The device-local table `quiz_sessions`: one row per local quiz session holding its whole
// document (`Session`), with copies of exam_id, mode, scope_id and status (exam_id, mode and
// scope_id keep the values of the first save) and updated_at, so sessions can be found without
// reading documents.
//
// An answer saves only what it changed (`save_session_edits`): the item's answer state and the
// progress fields go to `quiz_session_edits`, and only the row's change time is rewritten, so an
// answer writes a few small rows instead of the whole document (tens of kilobytes for a long
// quiz). Every reader applies a running session's edits to its document; the next whole save
// (`save_session`: finish, abandon, a replacement) writes them into the document and drops them.
//
// Every function runs inside the caller's store job and transaction. Walks hand each readable
// document to `visit`; a damaged document (or edit) is passed over: it must neither count nor
// hide the sessions after it.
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

// Upserts the session's row with updated_at (ms): the whole document, its edits dropped.
store::StoreResult<void> save_session(store::Connection& connection, const Session& session,
                                      std::int64_t updated_at);

// An answer's save of a running session loaded with its edits: the answer state of `item` (when
// given), the progress fields (flagged, currentIndex, projectedAt) and updated_at (ms). A session
// without a row yet is saved whole.
store::StoreResult<void> save_session_edits(store::Connection& connection, const Session& session,
                                            std::optional<std::size_t> item, std::int64_t updated_at);

// Absent when no row has the id; a document (or edit) that does not read is an Sql (conversion)
// error.
store::StoreResult<std::optional<Session>> load_quiz_session(store::Connection& connection,
                                                             std::string_view id);

// The newest active session of a mode and scope.
store::StoreResult<std::optional<std::string>> find_active_session(store::Connection& connection,
                                                                   std::string_view mode,
                                                                   std::string_view scope_id);

// The ids of every active session.
store::StoreResult<std::vector<std::string>> active_session_ids(store::Connection& connection);

// Every active session, of any exam, in no particular order.
store::StoreResult<void> for_each_running_session(store::Connection& connection, const SessionVisit& visit);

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
