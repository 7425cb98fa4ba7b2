#include "vexa/progress/storage/activity_log.h"

#include "vexa/store/column_reads.h"

namespace vexa::progress {
namespace {

using store::StoreResult;

constexpr std::string_view kInsertEntrySql =
    "INSERT INTO activity_log (id, kind, local_date, ledger_epoch, answered, correct, duration_ms, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (id) DO NOTHING";
constexpr std::string_view kEntryDaySql = "SELECT local_date, ledger_epoch FROM activity_log WHERE id = ?1";
constexpr std::string_view kCountedSql =
    "SELECT answered, correct, duration_ms FROM activity_log WHERE local_date = ?1 AND "
    "ledger_epoch = ?2 AND kind <> 'study'";
constexpr std::string_view kStudyMsSql =
    "SELECT COALESCE(SUM(study_ms), 0) FROM activity_log WHERE local_date = ?1 AND ledger_epoch = ?2";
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
  auto stmt = connection.prepare_cached(kInsertEntrySql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(std::string_view(e.id), std::string_view(e.kind), std::string_view(e.local_date),
                                 e.ledger_epoch, e.answered, e.correct, e.duration_ms, e.created_at);
      !b) {
    return std::unexpected(b.error());
  }
  return (*stmt)->run();
}

StoreResult<void> add_listening_time(store::Connection& connection, std::string_view date, std::int64_t epoch,
                                     std::int64_t ms, std::int64_t now_ms) {
  auto stmt = connection.prepare_cached(kAddListeningSql);
  if (!stmt) return std::unexpected(stmt.error());
  const std::string id = "study-" + std::string(date) + "-" + std::to_string(epoch);
  if (auto b = (*stmt)->bind_all(std::string_view(id), date, epoch, now_ms, ms); !b) return std::unexpected(b.error());
  return (*stmt)->run();
}

StoreResult<std::optional<ActivityDay>> activity_day(store::Connection& connection, std::string_view id) {
  auto stmt = connection.prepare_cached(kEntryDaySql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(id); !b) return std::unexpected(b.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ActivityDay>();
  auto date = (*stmt)->column_text(0);
  if (!date) return std::unexpected(date.error());
  auto epoch = (*stmt)->column_int64(1);
  if (!epoch) return std::unexpected(epoch.error());
  return std::optional<ActivityDay>(ActivityDay{std::string(*date), *epoch});
}

StoreResult<CountedActivity> counted_activity(store::Connection& connection, std::string_view date,
                                              std::int64_t epoch) {
  auto stmt = connection.prepare_cached(kCountedSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto b = s.bind_all(date, epoch); !b) return std::unexpected(b.error());
  CountedActivity out;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto answered = s.column_int64(0);
    if (!answered) return std::unexpected(answered.error());
    auto correct = s.column_int64(1);
    if (!correct) return std::unexpected(correct.error());
    auto spent = s.column_int64(2);
    if (!spent) return std::unexpected(spent.error());
    out.entries += 1;
    out.answered += *answered;
    out.correct += *correct;
    out.duration_ms += *spent;
  }
  return out;
}

StoreResult<std::int64_t> day_study_ms(store::Connection& connection, std::string_view date, std::int64_t epoch) {
  auto stmt = connection.prepare_cached(kStudyMsSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(date, epoch); !b) return std::unexpected(b.error());
  if (auto row = (*stmt)->step_row(); !row) return std::unexpected(row.error());
  return (*stmt)->column_int64(0);
}

StoreResult<std::map<std::string, DailyTotals>> daily_activity(store::Connection& connection,
                                                               std::string_view from_date,
                                                               std::int64_t from_epoch) {
  auto stmt = connection.prepare_cached(kDailyActivitySql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto b = s.bind_all(from_date, from_epoch); !b) return std::unexpected(b.error());
  std::map<std::string, DailyTotals> out;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto date = store::column_text_only(s, 0);
    if (!date) continue;
    DailyTotals t;
    t.question_count = store::column_number(s, 1).value_or(0);
    t.study_ms = store::column_number(s, 2).value_or(0);
    out[*date] = t;
  }
  return out;
}

}  // namespace vexa::progress
