#include "vexa/quiz/storage/quiz_sessions.h"

#include "vexa/base/time.h"
#include "vexa/base/try.h"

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
// What answers changed since the session's last whole save (the table is declared with the quiz
// engine's extra indexes, storage/indexes.h): item -1 holds the progress fields, item i the
// answer state of item i.
constexpr std::string_view kEditsSql = "SELECT item, value FROM quiz_session_edits WHERE session_id = ?1";
constexpr std::string_view kPutEditSql =
    "INSERT INTO quiz_session_edits(session_id, item, value) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(session_id, item) DO UPDATE SET value = excluded.value";
constexpr std::string_view kDropEditsSql = "DELETE FROM quiz_session_edits WHERE session_id = ?1";
constexpr std::int64_t kProgressItem = -1;
// Only the change time: the record keeps its size, so SQLite rewrites only the page that holds
// the time, not the document's pages.
constexpr std::string_view kTouchSql = "UPDATE quiz_sessions SET updated_at = ?2 WHERE id = ?1";
constexpr std::string_view kActiveOfScopeSql =
    "SELECT id FROM quiz_sessions WHERE mode = ?1 AND scope_id = ?2 AND status = 'active' ORDER "
    "BY updated_at DESC LIMIT 1";
constexpr std::string_view kActiveIdsSql = "SELECT id FROM quiz_sessions WHERE status = 'active'";
constexpr std::string_view kRunningSql = "SELECT data FROM quiz_sessions WHERE status = 'active'";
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

// The session's answers' edits applied to its document, in item order (the progress first). An
// edit that does not read fails like a document that does not read.
StoreResult<std::expected<void, SessionReadError>> apply_edits(store::Connection& connection, Session& session) {
  using Applied = std::expected<void, SessionReadError>;
  auto stmt = connection.prepare_cached(kEditsSql);
  if (!stmt) return Applied{};  // a store opened without the edits table holds none
  store::Statement& s = **stmt;
  VEXA_TRY(s.bind_all(std::string_view(session.id)));
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, s.step());
    if (!row) return Applied{};
    VEXA_TRY_ASSIGN(auto item, s.column_int64(0));
    VEXA_TRY_ASSIGN(auto value, s.column_text(1));
    if (item == kProgressItem) {
      if (auto applied = apply_session_progress(session, value); !applied) return Applied(std::unexpected(applied.error()));
      continue;
    }
    auto answer = parse_answer_state(value);
    if (!answer) return Applied(std::unexpected(answer.error()));
    if (item >= 0 && static_cast<std::uint64_t>(item) < session.answers.size()) {
      session.answers[static_cast<std::size_t>(item)] = std::move(*answer);
    }
  }
}

StoreResult<void> put_edit(store::Connection& connection, std::string_view session_id, std::int64_t item,
                           std::string_view value) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kPutEditSql));
  VEXA_TRY(stmt->bind_all(session_id, item, value));
  return stmt->run();
}

// Documents of the statement's first column, each with its edits (only a running session has any).
StoreResult<void> for_each_readable_session(store::Connection& connection, store::Statement& statement,
                                            const SessionVisit& visit) {
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, statement.step());
    if (!row) return {};
    VEXA_TRY_ASSIGN(auto text, statement.column_text(0));
    auto session = parse_session(text);
    if (!session) continue;
    if (session->status == "active") {
      VEXA_TRY_ASSIGN(auto applied, apply_edits(connection, *session));
      if (!applied) continue;
    }
    visit(std::move(*session));
  }
}

// Binds the arguments to a cached statement and walks its documents.
template <class... Args>
StoreResult<void> walk(store::Connection& connection, std::string_view sql, const SessionVisit& visit,
                       const Args&... args) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(sql));
  VEXA_TRY(stmt->bind_all(args...));
  return for_each_readable_session(connection, *stmt, visit);
}

}  // namespace

StoreResult<void> save_session(store::Connection& connection, const Session& session, std::int64_t updated_at) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kSaveSql));
  const std::string document = serialize_session(session);
  VEXA_TRY(stmt->bind_all(std::string_view(session.id), std::string_view(session.exam_id),
                             std::string_view(session.mode), std::string_view(session.scope_id),
                             std::string_view(session.status), updated_at, std::string_view(document)));
  if (auto saved = stmt->run(); !saved) return saved;
  // The document now holds every edit.
  auto drop = connection.prepare_cached(kDropEditsSql);
  if (!drop) return {};  // a store opened without the edits table holds none
  VEXA_TRY((*drop)->bind_all(std::string_view(session.id)));
  return (*drop)->run();
}

StoreResult<void> save_session_edits(store::Connection& connection, const Session& session,
                                     std::optional<std::size_t> item, std::int64_t updated_at) {
  // A store opened without the edits table (a newer build's file) keeps whole documents only.
  if (!connection.prepare_cached(kPutEditSql)) return save_session(connection, session, updated_at);
  VEXA_TRY_ASSIGN(auto touch, connection.prepare_cached(kTouchSql));
  VEXA_TRY(touch->bind_all(std::string_view(session.id), updated_at));
  if (auto ran = touch->run(); !ran) return ran;
  if (connection.changes() == 0) return save_session(connection, session, updated_at);  // no row yet
  if (item && *item < session.answers.size()) {
    if (auto put = put_edit(connection, session.id, static_cast<std::int64_t>(*item),
                            serialize_answer_state(session.answers[*item]));
        !put) {
      return put;
    }
  }
  return put_edit(connection, session.id, kProgressItem, serialize_session_progress(session));
}

StoreResult<std::optional<Session>> load_quiz_session(store::Connection& connection, std::string_view id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kLoadSql));
  VEXA_TRY(stmt->bind(1, id));
  VEXA_TRY_ASSIGN(auto row, stmt->step());
  if (!row) return std::optional<Session>{};
  VEXA_TRY_ASSIGN(auto text, stmt->column_text(0));
  auto session = parse_session(text);
  if (!session) return std::unexpected(StoreError::conversion(session.error().message));
  if (session->status == "active") {
    VEXA_TRY_ASSIGN(auto applied, apply_edits(connection, *session));
    if (!applied) return std::unexpected(StoreError::conversion(applied.error().message));
  }
  return std::optional<Session>{std::move(*session)};
}

StoreResult<std::optional<std::string>> find_active_session(store::Connection& connection, std::string_view mode,
                                                            std::string_view scope_id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kActiveOfScopeSql));
  VEXA_TRY(stmt->bind_all(mode, scope_id));
  VEXA_TRY_ASSIGN(auto row, stmt->step());
  if (!row) return std::optional<std::string>{};
  VEXA_TRY_ASSIGN(auto id, stmt->column_text(0));
  return std::optional<std::string>{std::string(id)};
}

StoreResult<std::vector<std::string>> active_session_ids(store::Connection& connection) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kActiveIdsSql));
  std::vector<std::string> ids;
  for (;;) {
    VEXA_TRY_ASSIGN(auto step, stmt->step());
    if (!step) break;
    VEXA_TRY_ASSIGN(auto id, stmt->column_text(0));
    ids.emplace_back(id);
  }
  return ids;
}

StoreResult<void> for_each_running_session(store::Connection& connection, const SessionVisit& visit) {
  return walk(connection, kRunningSql, visit);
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
