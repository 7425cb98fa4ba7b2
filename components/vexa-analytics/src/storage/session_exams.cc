/*
 * Lists the exam ids of stored sessions, latest startedAt first, by running one query and copying
 * its rows into a vector. An exam appears once per session, so the limit counts sessions rather
 * than distinct exams.
 */
#include "vexa/analytics/storage/session_exams.h"

#include "vexa/store/statement_helpers.h"

namespace vexa::analytics {
namespace {

// A session without startedAt sorts as NULL, which SQLite puts last in descending order, so the
// limit cuts those first.
constexpr std::string_view kRecentExamsSql =
    "SELECT json_extract(data, '$.examId') FROM rows WHERE kind = 'sessions' "
    "AND json_type(data, '$.examId') = 'text' ORDER BY json_extract(data, '$.startedAt') DESC LIMIT ?1";

}  // namespace

store::StoreResult<std::vector<std::string>> recent_session_exam_ids(store::Connection& connection,
                                                                     std::int64_t limit) {
  auto stmt = connection.prepare_cached(kRecentExamsSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(limit); !b) return std::unexpected(b.error());
  std::vector<std::string> out;
  auto walked = store::for_each_row(**stmt, [&](store::Statement& s) -> store::StoreResult<void> {
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    out.emplace_back(*id);
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

}  // namespace vexa::analytics
