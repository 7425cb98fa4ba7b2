/*
 * Holds the SQL of the report_outbox table. A report is inserted with its body and route, read
 * back oldest first, and leaves the table either when it is deleted by id or when its failures
 * reach the limit.
 */
#include "vexa/sync/storage/report_outbox.h"

#include "vexa/base/try.h"
#include "vexa/store/statement_helpers.h"

namespace vexa::sync {
namespace {

using store::StoreResult;

constexpr std::string_view kInsertSql =
    "INSERT INTO report_outbox(id, body, created_at, route) VALUES (?1, ?2, ?3, ?4)";
// The id settles the order of reports with the same created_at, so a limited read gives the same
// rows each time.
constexpr std::string_view kSelectSql = "SELECT id, body, route FROM report_outbox ORDER BY created_at, id LIMIT ?1";
constexpr std::string_view kDeleteSql = "DELETE FROM report_outbox WHERE id = ?1";
constexpr std::string_view kFailSql = "UPDATE report_outbox SET attempts = attempts + 1 WHERE id = ?1";
// Has no id condition: every row at or over the limit goes, not just the one that failed last.
constexpr std::string_view kDropSpentSql = "DELETE FROM report_outbox WHERE attempts >= ?1";

// The arguments are bound by position, so their order has to match ?1, ?2 and so on in the SQL.
StoreResult<void> run_one(store::Connection& c, std::string_view sql, const auto&... args) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(sql));
  return store::run_with(*stmt, args...);
}

}  // namespace

StoreResult<void> insert_outbox_report(store::Connection& c, std::string_view id, std::string_view body,
                                       std::int64_t created_at, std::string_view route) {
  return run_one(c, kInsertSql, id, body, created_at, route);
}

StoreResult<std::vector<QueuedReport>> select_outbox_reports(store::Connection& c, std::int64_t limit) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kSelectSql));
  VEXA_TRY(stmt->bind_all(limit));
  std::vector<QueuedReport> out;
  VEXA_TRY(store::for_each_row(*stmt, [&](store::Statement& s) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto id, s.column_text(0));
    VEXA_TRY_ASSIGN(auto body, s.column_text(1));
    VEXA_TRY_ASSIGN(auto route, s.column_text(2));
    out.push_back({std::string(id), std::string(body), std::string(route)});
    return {};
  }));
  return out;
}

StoreResult<void> delete_outbox_report(store::Connection& c, std::string_view id) { return run_one(c, kDeleteSql, id); }

// The count must go up before the spent rows are dropped. With max_attempts 3, a row at 2 is
// raised to 3 and deleted in the same call.
StoreResult<void> fail_outbox_report(store::Connection& c, std::string_view id, std::int64_t max_attempts) {
  if (auto r = run_one(c, kFailSql, id); !r) return r;
  return run_one(c, kDropSpentSql, max_attempts);
}

}  // namespace vexa::sync
