// The curriculumProgress statement.
#include "vexa/analytics/storage/guided_rows.h"

#include "vexa/base/time.h"
#include "vexa/store/column_reads.h"
#include "vexa/store/statement_helpers.h"

namespace vexa::analytics {

namespace {
constexpr std::string_view kStatusesSql =
    "SELECT json_extract(data, '$.topicId'), COALESCE(json_extract(data, '$.status'), ''), "
    "json_extract(data, '$.nextReviewAt') FROM rows WHERE kind = 'curriculumProgress' AND "
    "json_extract(data, '$.examId') = ?1 AND json_type(data, '$.topicId') = 'text' ORDER BY id";
constexpr std::string_view kReadingSql =
    "WITH s AS (SELECT id, name, row_number() OVER (ORDER BY display_order, id) AS pos FROM subjects "
    "WHERE exam_id = ?1) SELECT h.id, t.id, s.id, s.name, json_extract(r.data, '$.completedAt') IS "
    "NOT NULL, json_type(r.data, '$.lastBlockId') = 'text', CASE WHEN json_type(r.data, "
    "'$.lastReadAt') IN ('integer', 'real') THEN json_extract(r.data, '$.lastReadAt') END, r.data "
    "IS NOT NULL FROM handouts h LEFT JOIN subtopics st ON st.id = h.subtopic_id LEFT JOIN topics t "
    "ON t.id = st.topic_id JOIN s ON s.id = COALESCE(h.subject_id, t.subject_id) LEFT JOIN rows r "
    "ON r.kind = 'handoutReading' AND json_extract(r.data, '$.handoutId') = h.id WHERE "
    "h.is_active = 1 ORDER BY s.pos, h.kind = 'quick_reference' DESC, t.display_order, t.name, "
    "st.display_order, st.name, h.display_order";
}  // namespace

store::StoreResult<std::vector<HandoutReadingRow>> read_handout_reading(store::Connection& connection,
                                                                        std::string_view exam_id) {
  auto stmt = connection.prepare_cached(kReadingSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(exam_id); !b) return std::unexpected(b.error());
  std::vector<HandoutReadingRow> out;
  auto walked = store::for_each_row(**stmt, [&](store::Statement& s) -> store::StoreResult<void> {
    HandoutReadingRow row;
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    row.handout_id = std::string(*id);
    row.topic_id = store::column_text_only(s, 1);
    auto subject = s.column_text(2);
    if (!subject) return std::unexpected(subject.error());
    row.subject_id = std::string(*subject);
    auto name = s.column_text(3);
    if (!name) return std::unexpected(name.error());
    row.subject_name = std::string(*name);
    row.completed = store::column_real(s, 4) == 1.0;
    row.has_block = store::column_real(s, 5) == 1.0;
    if (auto at = store::column_real(s, 6)) row.last_read_at = base::saturating_int64(*at);
    row.has_reading = store::column_real(s, 7) == 1.0;
    out.push_back(std::move(row));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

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
