// The curriculumProgress statement.
#include "vexa/analytics/storage/guided_rows.h"

#include "vexa/base/time.h"
#include "vexa/store/column_reads.h"
#include "vexa/store/statement_helpers.h"

namespace vexa::analytics {

namespace {
// The json_type test drops rows whose topicId is missing or not a string, so every row returned
// names a topic. COALESCE turns a missing status into an empty text, while a missing nextReviewAt
// stays NULL. Ordering by id gives callers the same sequence on every read.
constexpr std::string_view kStatusesSql =
    "SELECT json_extract(data, '$.topicId'), COALESCE(json_extract(data, '$.status'), ''), "
    "json_extract(data, '$.nextReviewAt') FROM rows WHERE kind = 'curriculumProgress' AND "
    "json_extract(data, '$.examId') = ?1 AND json_type(data, '$.topicId') = 'text' ORDER BY id";
}  // namespace

// An exam without matching rows gives an empty vector, not an error. A failed prepare, bind or
// walk returns its error and drops the rows gathered so far.
store::StoreResult<std::vector<CurriculumStatusRow>> read_curriculum_statuses(store::Connection& connection,
                                                                              std::string_view exam_id) {
  auto stmt = connection.prepare_cached(kStatusesSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(exam_id); !b) return std::unexpected(b.error());
  std::vector<CurriculumStatusRow> out;
  auto walked = store::for_each_row(**stmt, [&](store::Statement& s) -> store::StoreResult<void> {
    CurriculumStatusRow row;
    row.topic_id = store::column_text_only(s, 0).value_or("");
    // A status that is not a text counts nowhere; a review time that is not a number is none.
    row.status = store::column_text_only(s, 1).value_or("");
    if (auto next = store::column_real(s, 2)) row.next_review_at = base::saturating_int64(*next);
    out.push_back(std::move(row));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

}  // namespace vexa::analytics
