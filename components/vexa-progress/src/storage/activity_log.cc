/*
 * Keeps study done outside quizzes in activity_log and sums it by date and epoch for whoever
 * builds the day's ledger row. Counted entries are inserted once under the caller's id, while
 * listening time accumulates in one row for each date and epoch. daily_activity reads the ledger
 * documents in the rows table instead, so new entries show up there only after a ledger row has
 * been written from them.
 */
#include "vexa/progress/storage/activity_log.h"

#include "vexa/base/try.h"
#include "vexa/store/column_reads.h"

namespace vexa::progress {
namespace {

using store::StoreResult;

// Only a clash on id is ignored, and the first entry stays as it was. study_ms is not set here;
// listening time goes through kAddListeningSql.
constexpr std::string_view kInsertEntrySql =
    "INSERT INTO activity_log (id, kind, local_date, ledger_epoch, answered, correct, duration_ms, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (id) DO NOTHING";
constexpr std::string_view kEntryDaySql = "SELECT local_date, ledger_epoch FROM activity_log WHERE id = ?1";
// Without the kind filter the listening row, whose answers are all 0, would still count as one
// entry and raise the ledger's sessionCount.
constexpr std::string_view kCountedSql =
    "SELECT answered, correct, duration_ms FROM activity_log WHERE local_date = ?1 AND "
    "ledger_epoch = ?2 AND kind <> 'study'";
// SUM over no rows is NULL, so COALESCE turns a day without entries into 0.
constexpr std::string_view kStudyMsSql =
    "SELECT COALESCE(SUM(study_ms), 0) FROM activity_log WHERE local_date = ?1 AND ledger_epoch = ?2";
// The cap of 86400000 ms (24 hours) applies to the first insert and again to each sum: 80000000
// stored plus 10000000 new gives 86400000, not 90000000. The update leaves created_at alone.
constexpr std::string_view kAddListeningSql =
    "INSERT INTO activity_log (id, kind, local_date, ledger_epoch, answered, correct, duration_ms, created_at, study_ms)\n"
    "VALUES (?1, 'study', ?2, ?3, 0, 0, 0, ?4, MIN(?5, 86400000))\n"
    "ON CONFLICT (id) DO UPDATE SET study_ms = MIN(study_ms + excluded.study_ms, 86400000)";
// A text epoch counts as epoch 0 instead of sorting above every number.
constexpr std::string_view kDailyActivitySql =
    "SELECT json_extract(data, '$.date') AS d, SUM(COALESCE(json_extract(data, '$.questionCount'), 0)), "
    "SUM(COALESCE(json_extract(data, '$.studyMs'), 0)) FROM rows WHERE kind = 'dailyActivityLedger' AND "
    "json_type(data, '$.date') = 'text' AND json_extract(data, '$.date') >= ?1 AND (CASE WHEN "
    "json_type(data, '$.epoch') IN ('integer', 'real') THEN json_extract(data, '$.epoch') ELSE 0 END) "
    ">= ?2 GROUP BY d";

}  // namespace

StoreResult<void> log_activity(store::Connection& connection, const ActivityEntry& e) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kInsertEntrySql));
  VEXA_TRY(stmt->bind_all(std::string_view(e.id), std::string_view(e.kind), std::string_view(e.local_date),
                             e.ledger_epoch, e.answered, e.correct, e.duration_ms, e.created_at));
  return stmt->run();
}

StoreResult<void> add_listening_time(store::Connection& connection, std::string_view date, std::int64_t epoch,
                                     std::int64_t ms, std::int64_t now_ms) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kAddListeningSql));
  // The epoch is part of the id, so after a progress reset the same date starts a new row: date
  // 2024-05-01 in epoch 0 gives "study-2024-05-01-0".
  const std::string id = "study-" + std::string(date) + "-" + std::to_string(epoch);
  VEXA_TRY(stmt->bind_all(std::string_view(id), date, epoch, now_ms, ms));
  return stmt->run();
}

StoreResult<std::optional<ActivityDay>> activity_day(store::Connection& connection, std::string_view id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kEntryDaySql));
  VEXA_TRY(stmt->bind_all(id));
  VEXA_TRY_ASSIGN(auto row, stmt->step());
  // An unknown id is a success with an empty optional, not an error.
  if (!row) return std::optional<ActivityDay>();
  VEXA_TRY_ASSIGN(auto date, stmt->column_text(0));
  VEXA_TRY_ASSIGN(auto epoch, stmt->column_int64(1));
  return std::optional<ActivityDay>(ActivityDay{std::string(date), epoch});
}

StoreResult<CountedActivity> counted_activity(store::Connection& connection, std::string_view date,
                                              std::int64_t epoch) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kCountedSql));
  store::Statement& s = *stmt;
  VEXA_TRY(s.bind_all(date, epoch));
  CountedActivity out;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, s.step());
    if (!row) break;
    VEXA_TRY_ASSIGN(auto answered, s.column_int64(0));
    VEXA_TRY_ASSIGN(auto correct, s.column_int64(1));
    VEXA_TRY_ASSIGN(auto spent, s.column_int64(2));
    // Counts rows, not answers: rounds of 10 answered with 7 correct and 5 with 5 give 2 entries,
    // 15 answered and 12 correct. A day without rounds leaves all sums at 0.
    out.entries += 1;
    out.answered += answered;
    out.correct += correct;
    out.duration_ms += spent;
  }
  return out;
}

StoreResult<std::int64_t> day_study_ms(store::Connection& connection, std::string_view date, std::int64_t epoch) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kStudyMsSql));
  VEXA_TRY(stmt->bind_all(date, epoch));
  // The aggregate query yields exactly one row even for a day without entries, so there is no
  // empty case to handle.
  VEXA_TRY(stmt->step_row());
  return stmt->column_int64(0);
}

StoreResult<std::map<std::string, DailyTotals>> daily_activity(store::Connection& connection,
                                                               std::string_view from_date,
                                                               std::int64_t from_epoch) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kDailyActivitySql));
  store::Statement& s = *stmt;
  // Dates are compared as text, which matches calendar order only for the zero-padded YYYY-MM-DD
  // form. There is no upper bound, so later days are returned too.
  VEXA_TRY(s.bind_all(from_date, from_epoch));
  std::map<std::string, DailyTotals> out;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, s.step());
    if (!row) break;
    auto date = store::column_text_only(s, 0);
    if (!date) continue;
    DailyTotals t;
    t.question_count = store::column_number(s, 1).value_or(0);
    t.study_ms = store::column_number(s, 2).value_or(0);
    // GROUP BY yields each date once, so nothing is overwritten. A date whose totals are 0 still
    // gets an entry, and the streak code relies on that presence.
    out[*date] = t;
  }
  return out;
}

}  // namespace vexa::progress
