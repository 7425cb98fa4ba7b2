#include "vexa/quiz/storage/quiz_sessions.h"

#include "vexa/base/time.h"

#include <limits>

namespace vexa::quiz {
namespace {

using store::StoreError;
using store::StoreResult;

constexpr std::string_view kSaveSql =
    "INSERT INTO quiz_sessions(id, exam_id, mode, scope_id, status, updated_at, data) VALUES "
    "(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(id) DO UPDATE SET status = excluded.status, "
    "updated_at = excluded.updated_at, data = excluded.data";
constexpr std::string_view kLoadSql = "SELECT data FROM quiz_sessions WHERE id = ?1";
constexpr std::string_view kActiveOfScopeSql =
    "SELECT id FROM quiz_sessions WHERE mode = ?1 AND scope_id = ?2 AND status = 'active' ORDER "
    "BY updated_at DESC LIMIT 1";
constexpr std::string_view kActiveIdsSql = "SELECT id FROM quiz_sessions WHERE status = 'active'";
constexpr std::string_view kActiveOfExamSql =
    "SELECT data FROM quiz_sessions WHERE exam_id = ?1 AND status = 'active' ORDER BY updated_at DESC";
// The date and epoch are compared in SQL, and the (exam_id, status, updated_at) index bounds the
// rows by their finish time.
constexpr std::string_view kLedgerSessionsSql =
    "SELECT data FROM quiz_sessions WHERE exam_id IN (SELECT DISTINCT exam_id FROM quiz_sessions) "
    "AND status = 'finished' AND updated_at >= ?3 AND json_extract(data, '$.localDate') = ?1 AND "
    "json_extract(data, '$.ledgerEpoch') = ?2";
constexpr std::string_view kFinishedRandomSql =
    "SELECT data FROM quiz_sessions WHERE exam_id = ?1 AND mode = 'random' AND status = 'finished'";

constexpr std::int64_t kDayMs = 86'400'000;

// The earliest updated_at a finished session of `date` can have: the date's UTC midnight less
// two days. No bound for a text that is no date.
std::int64_t earliest_finish_of(std::string_view date) {
  constexpr std::int64_t kNoBound = std::numeric_limits<std::int64_t>::min();
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return kNoBound;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < lengths[i]; ++k) {
      const char c = date[starts[i] + k];
      if (c < '0' || c > '9') return kNoBound;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return kNoBound;
  const std::int64_t days = base::days_from_civil(base::CivilDate{parts[0], parts[1], parts[2]});
  return (days - 2) * kDayMs;
}

StoreResult<void> for_each_readable_session(store::Statement& statement, const SessionVisit& visit) {
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto text = statement.column_text(0);
    if (!text) return std::unexpected(text.error());
    if (auto session = parse_session(*text)) visit(std::move(*session));
  }
}

// Binds the arguments to a cached statement and walks its documents.
template <class... Args>
StoreResult<void> walk(store::Connection& connection, std::string_view sql, const SessionVisit& visit,
                       const Args&... args) {
  auto stmt = connection.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(args...); !b) return std::unexpected(b.error());
  return for_each_readable_session(**stmt, visit);
}

}  // namespace

StoreResult<void> save_session(store::Connection& connection, const Session& session, std::int64_t updated_at) {
  auto stmt = connection.prepare_cached(kSaveSql);
  if (!stmt) return std::unexpected(stmt.error());
  const std::string document = serialize_session(session);
  if (auto b = (*stmt)->bind_all(std::string_view(session.id), std::string_view(session.exam_id),
                                 std::string_view(session.mode), std::string_view(session.scope_id),
                                 std::string_view(session.status), updated_at, std::string_view(document));
      !b) {
    return std::unexpected(b.error());
  }
  return (*stmt)->run();
}

StoreResult<std::optional<Session>> load_quiz_session(store::Connection& connection, std::string_view id) {
  auto stmt = connection.prepare_cached(kLoadSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind(1, id); !b) return std::unexpected(b.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Session>{};
  auto text = (*stmt)->column_text(0);
  if (!text) return std::unexpected(text.error());
  auto session = parse_session(*text);
  if (!session) return std::unexpected(StoreError::conversion(session.error().message));
  return std::optional<Session>{std::move(*session)};
}

StoreResult<std::optional<std::string>> find_active_session(store::Connection& connection, std::string_view mode,
                                                            std::string_view scope_id) {
  auto stmt = connection.prepare_cached(kActiveOfScopeSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(mode, scope_id); !b) return std::unexpected(b.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto id = (*stmt)->column_text(0);
  if (!id) return std::unexpected(id.error());
  return std::optional<std::string>{std::string(*id)};
}

StoreResult<std::vector<std::string>> active_session_ids(store::Connection& connection) {
  auto stmt = connection.prepare_cached(kActiveIdsSql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> ids;
  for (;;) {
    auto step = (*stmt)->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    auto id = (*stmt)->column_text(0);
    if (!id) return std::unexpected(id.error());
    ids.emplace_back(*id);
  }
  return ids;
}

StoreResult<void> for_each_active_session(store::Connection& connection, std::string_view exam_id,
                                          const SessionVisit& visit) {
  return walk(connection, kActiveOfExamSql, visit, exam_id);
}

StoreResult<void> for_each_ledger_session(store::Connection& connection, std::string_view date, std::int64_t epoch,
                                          const SessionVisit& visit) {
  return walk(connection, kLedgerSessionsSql, visit, date, epoch, earliest_finish_of(date));
}

StoreResult<void> for_each_finished_random_session(store::Connection& connection, std::string_view exam_id,
                                                   const SessionVisit& visit) {
  return walk(connection, kFinishedRandomSql, visit, exam_id);
}

}  // namespace vexa::quiz
