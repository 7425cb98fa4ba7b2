// Portable in-progress sessions: the synced "inProgressSession" row through which a running quiz
// moves between the user's devices, the device's ledger lane, and readers of finished sessions in
// the synced rows.
//
// Ownership lives in the row: claimDeviceId names the lane that last wrote it, deletedAt marks a
// quiz that runs nowhere any more, updatedAt orders the writes. Every write stamps updatedAt with
// a whole second at least one second after the stored stamp (`next_stamp`), so this device's
// write wins the later-updatedAt merge even when its clock is behind. A retired row is never
// revived and a row another lane wrote after this device's last stamp (projectedAt) is left alone.
//
// Everything runs inside the caller's store job and transaction; rows are written only through
// `upsert_row_merged`. Times in rows written by the phone app may be date-time texts and are read
// with the phone app's time rules.
#pragma once

#include "vexa/records/kinds.h"

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/content/installed_content.h"
#include "vexa/quiz/session.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::quiz {


// "practice", "random", "mock", "mistakes".
bool is_portable_mode(std::string_view mode);
// A portable mode and no config source.
bool is_portable_session(const Session& session);

std::string session_portable_id(const Session& session);

store::StoreResult<std::optional<json::object>> get_in_progress_row(store::Connection& connection,
                                                                     std::string_view id);

// The row's updatedAt: a number truncated toward zero or a date-time text; nothing otherwise.
std::optional<std::int64_t> row_updated_at(const json::object* row);

// True when the row is newer than `since` and is retired or carries another lane.
bool claimed_elsewhere(std::optional<std::int64_t> since, const json::object* row,
                       const std::optional<std::string>& lane);

// Publishes an active portable session's row; sets session.projected_at when it wrote.
store::StoreResult<void> publish_in_progress_session(store::Connection& connection,
                                                      Session& session, std::int64_t now);

// Retires the session's row (unless it is already retired or owned elsewhere).
store::StoreResult<void> claim_in_progress_session(store::Connection& connection,
                                                    const Session& session, std::int64_t now);

json::object build_in_progress_row(store::Connection& connection, const Session& session,
                                   std::string_view lane, std::int64_t updated_at,
                                   std::int64_t now, const json::object* previous);


// The first n Unicode scalar values of a JSON string; empty for anything else.
std::string json_text_prefix(const json::value* value, std::size_t n);

// Other devices' running sessions of the exam, newest first, at most 10 RemoteSessionItem objects.
store::StoreResult<json::array> list_remote_sessions(store::Connection& connection,
                                                      std::string_view exam_id);

// Ids of the active options, in order.
std::vector<std::string> collect_flagged_ids(const std::vector<content::QuestionOption>& options);

store::StoreResult<std::optional<json::object>> get_session_row(store::Connection& connection,
                                                                 std::string_view id);
std::optional<std::string> json_question_id(const json::object& object);

struct CountedSession {
  json::object session;
  std::vector<json::object> answers;
};
// A finished synced session started after the progress reset, with its answer rows.
store::StoreResult<std::optional<CountedSession>> load_counted_session(
    store::Connection& connection, std::string_view session_id);

}  // namespace vexa::quiz
