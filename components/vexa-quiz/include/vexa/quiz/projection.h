// Projection of a finished quiz into the synced rows the phone app reads, and the sessions that
// count in this device's daily activity ledger.
//
// A finished `Session` becomes one "sessions" row (id = session id), one "sessionAnswers" row per
// question (id = session id, "-", the position zero-padded to at least three digits), and this
// device's "dailyActivityLedger" row of the day (id "<date> <lane> <epoch>"). Every key, its
// presence, type and unit are the phone app's: times are whole seconds written as integer
// milliseconds, numbers are JSON integers. Rows are written only through `upsert_row_merged`,
// so a row is stamped for pushing only when its content changed; the ledger merge keeps the
// larger of each count, so a recomputation never lowers a stored total.
//
// The ledger row of (day, epoch) is recomputed from this device's finished sessions of that day
// and epoch plus its activity_log entries. Only those sessions are read: a session's localDate is
// the local calendar date of its finish and a finished session is saved only by its finish, so
// its row's updated_at lies within a day of that date; the candidates are found through the
// (exam_id, status, updated_at) index and their dates and epochs compared in SQL before any
// document is read, so the work does not grow with the history.
//
// Everything runs inside the caller's store job and transaction.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/content/installed_content.h"
#include "vexa/progress/ledger.h"
#include "vexa/quiz/session.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vexa::quiz {

// "<session id>-000", "-001", ... "-1000".
std::string session_answer_row_id(std::string_view session_id, std::size_t index);

// The sessions row of a finished session (score, finishedAt present).
json::object build_session_row(const Session& session);

// The sessionAnswers row of position `index`; `question` is null when the question is no longer
// in the content. Image paths of options are "<exam code>/v<contentVersion>/<path>".
json::object build_session_answer_row(const Session& session, std::size_t index,
                                      const content::QuestionRecord* question, std::string_view exam_code);

// The snapshot option list of an item: for each id of the item's option order, the question's
// option of that id ({"id", "text", "is_correct"[, "image_paths", "image_path"]}).
json::array snapshot_options(const Session& session, std::size_t index,
                             const content::QuestionRecord& question, std::string_view exam_code);

// Writes the sessions row, every sessionAnswers row and (when an item was answered) the ledger.
// A session without score, finishedAt or localDate writes nothing.
store::StoreResult<void> write_session_rows(store::Connection& connection, const Session& session,
                                             std::string_view exam_code, std::int64_t now);
// The same with the session's questions already loaded (`content::load_questions` of its question ids).
store::StoreResult<void> write_session_rows(store::Connection& connection, const Session& session,
                                             const content::QuestionMap& questions, std::string_view exam_code,
                                             std::int64_t now);

// This device's finished sessions that count for a ledger day and epoch, summed.
store::StoreResult<progress::SessionTotals> day_session_totals(store::Connection& connection,
                                                               std::string_view date, std::int64_t epoch);

// Recomputes this device's ledger row of (date, epoch) from its sessions and logged activity and
// advances the streak (`progress::DailyLedgerUpdate`, the hook of cram rounds and listening).
store::StoreResult<void> update_daily_ledger(store::Connection& connection, std::string_view date,
                                             std::int64_t epoch, std::int64_t now);

}  // namespace vexa::quiz
