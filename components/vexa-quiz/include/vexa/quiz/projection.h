// Projection of a finished quiz into the synced rows the phone app reads, the daily activity
// ledger of this device, and the study streak of the userSettings row.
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
// The streak (lastActiveDate, currentStreak, longestStreak) advances on the first activity of a
// new day, written as a partial settings row whose field versions are newer than the stored
// ones. The partial row carries the stored progressResetAt, so that after a progress reset the
// settings merge compares longestStreak within the same reset and can still raise it.
//
// Everything runs inside the caller's store job and transaction.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/content/installed_content.h"
#include "vexa/quiz/session.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vexa::quiz {

inline constexpr std::string_view kSessionsKind = "sessions";
inline constexpr std::string_view kSessionAnswersKind = "sessionAnswers";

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

// Recomputes this device's ledger row of (date, epoch) and advances the streak. The signature
// fits the cram round's and the listening writer's ledger hook.
store::StoreResult<void> update_daily_ledger(store::Connection& connection, std::string_view date,
                                              std::int64_t epoch, std::int64_t now);

// Listening time of the day in the epoch, from activity_log.
store::StoreResult<std::int64_t> day_study_ms(store::Connection& connection, std::string_view date,
                                               std::int64_t epoch);

// (currentStreak, longestStreak) after activity on `today`.
std::pair<std::int64_t, std::int64_t> advance_streak(const std::optional<std::string>& last_active,
                                                     std::int64_t current, std::int64_t longest,
                                                     std::string_view today);

// fieldName -> integer updatedAt of the version entries (later entries win; others skipped).
std::map<std::string, std::int64_t> field_versions_map(const json::value& versions);

// The three version entries of a streak update, each a whole second after its previous one.
json::array streak_field_versions(const std::map<std::string, std::int64_t>& versions,
                                  std::int64_t now);

}  // namespace vexa::quiz
