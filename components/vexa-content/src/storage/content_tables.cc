/*
 * Answers small read-only questions about which subject, topic and exam belong together, what they
 * are called, and which active questions they hold. The reads run on cached statements, and a
 * missing row is a normal answer (nothing, false or an empty list), not an error. A question's
 * topic is its own topic_id or, when that is NULL, the topic of its subtopic. Only questions are
 * filtered by is_active here; inactive subjects and topics still match.
 */
#include "vexa/content/storage/content_tables.h"
#include "vexa/base/try.h"

namespace vexa::content {
namespace {

using store::StoreResult;

// The join to subjects ties the topic to the exam, so a topic of another exam gives no row, just
// like an unknown one.
constexpr std::string_view kTopicSubjectSql =
    "SELECT t.subject_id FROM topics t JOIN subjects s ON s.id = t.subject_id WHERE t.id = ?1 AND s.exam_id = ?2";
constexpr std::string_view kSubjectInExamSql = "SELECT 1 FROM subjects WHERE id = ?1 AND exam_id = ?2";
// The same rows as "... FROM questions q LEFT JOIN subtopics st ON st.id = q.subtopic_id JOIN
// topics t ON t.id = COALESCE(q.topic_id, st.topic_id) WHERE t.subject_id = ?1 AND q.is_active =
// 1 ORDER BY q.id", written as two halves (own topic, else the subtopic's) so that each walks the
// subject's topics through an index (storage/indexes.h) instead of scanning every question.
constexpr std::string_view kCandidatesSql =
    "SELECT id, tid FROM (SELECT q.id AS id, t.id AS tid FROM topics t JOIN questions q ON "
    "q.topic_id = t.id WHERE t.subject_id = ?1 AND q.is_active = 1 AND (?2 IS NULL OR t.id = ?2) "
    "UNION ALL SELECT q.id, t.id FROM topics t JOIN subtopics st ON st.topic_id = t.id JOIN "
    "questions q ON q.subtopic_id = st.id WHERE q.topic_id IS NULL AND t.subject_id = ?1 AND "
    "q.is_active = 1 AND (?2 IS NULL OR t.id = ?2)) ORDER BY id";
constexpr std::string_view kSubjectNameSql = "SELECT name FROM subjects WHERE id = ?1";
constexpr std::string_view kExamSubjectsSql =
    "SELECT id, name FROM subjects WHERE exam_id = ?1 ORDER BY display_order, name";
constexpr std::string_view kTopicNameSql = "SELECT name FROM topics WHERE id = ?1";
// Each group holds a single subject, so min() merely picks that subject's display_order for
// sorting, with the subject id breaking ties. A subject without active questions forms no group
// and is absent, not listed with 0.
constexpr std::string_view kSubjectTotalsSql =
    "SELECT t.subject_id, count(*) FROM questions q LEFT JOIN subtopics st ON st.id = "
    "q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON "
    "sj.id = t.subject_id AND sj.exam_id = ?1 WHERE q.is_active = 1 GROUP BY 1 ORDER BY "
    "min(sj.display_order), 1";

// The first column of the first row as text; nothing without a row.
template <class... Args>
StoreResult<std::optional<std::string>> one_text(store::Connection& connection, std::string_view sql,
                                                 const Args&... args) {
  // SQLite keeps a column's text only until the statement steps or resets, so the result has to
  // own its string before the cached statement is used again.
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(sql));
  VEXA_TRY(stmt->bind_all(args...));
  VEXA_TRY_ASSIGN(auto row, stmt->step());
  if (!row) return std::optional<std::string>{};
  VEXA_TRY_ASSIGN(auto text, stmt->column_text(0));
  return std::optional<std::string>{std::string(text)};
}

}  // namespace

StoreResult<std::optional<std::string>> topic_subject_in_exam(store::Connection& connection, std::string_view exam_id,
                                                              std::string_view topic_id) {
  // The parameters arrive as exam, topic but bind as topic, exam to match ?1 and ?2. Both are
  // text, so a swap would compile and simply find nothing.
  return one_text(connection, kTopicSubjectSql, topic_id, exam_id);
}

StoreResult<bool> subject_in_exam(store::Connection& connection, std::string_view exam_id,
                                  std::string_view subject_id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kSubjectInExamSql));
  VEXA_TRY(stmt->bind_all(subject_id, exam_id));
  // Whether a row exists is the whole answer; the selected 1 is never read.
  return stmt->step();
}

// Without a topic, ?2 is NULL and its test passes for the whole subject; with one, only that
// topic's questions remain. The halves cannot overlap, since the second takes only questions whose
// topic_id is NULL, so UNION ALL needs no removal of duplicates. A question with topic A whose
// subtopic lies under topic B is reported once, under A.
StoreResult<std::vector<QuestionCandidate>> candidate_questions(store::Connection& connection,
                                                                std::string_view subject_id,
                                                                const std::optional<std::string>& topic_id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kCandidatesSql));
  store::Statement& s = *stmt;
  VEXA_TRY(s.bind_all(subject_id, topic_id));
  std::vector<QuestionCandidate> out;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, s.step());
    if (!row) break;
    VEXA_TRY_ASSIGN(auto topic, s.column_text(1));
    VEXA_TRY_ASSIGN(auto id, s.column_text(0));
    out.push_back(QuestionCandidate{std::string(id), std::string(topic)});
  }
  return out;
}

// Looks the name up by id alone, with no exam check; subject_name_in_exam and topic_name_in_exam
// are the lookups that also require the exam. Any table value other than Subjects reads topics.
StoreResult<std::optional<std::string>> content_name(store::Connection& connection, NamedTable table,
                                                     std::string_view id) {
  return one_text(connection, table == NamedTable::Subjects ? kSubjectNameSql : kTopicNameSql, id);
}

// Pairs of subject id and count, in the subjects' display order. A caller that needs every subject
// has to supply the zeros itself, for instance by going through exam_subjects.
StoreResult<std::vector<std::pair<std::string, std::int64_t>>> active_questions_by_subject(
    store::Connection& connection, std::string_view exam_id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kSubjectTotalsSql));
  store::Statement& s = *stmt;
  VEXA_TRY(s.bind_all(exam_id));
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, s.step());
    if (!row) break;
    VEXA_TRY_ASSIGN(auto id, s.column_text(0));
    std::string subject(id);
    VEXA_TRY_ASSIGN(auto count, s.column_int64(1));
    out.emplace_back(std::move(subject), count);
  }
  return out;
}

// Includes inactive subjects, unlike read_active_subjects. Equal display orders fall back to the
// name, which keeps the list steady.
StoreResult<std::vector<std::pair<std::string, std::string>>> exam_subjects(store::Connection& connection,
                                                                            std::string_view exam_id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kExamSubjectsSql));
  VEXA_TRY(stmt->bind(1, exam_id));
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, stmt->step());
    // The loop's only successful way out; an exam without subjects leaves here at once with an
    // empty list.
    if (!row) return out;
    VEXA_TRY_ASSIGN(auto id, stmt->column_text(0));
    std::string id_text(id);
    VEXA_TRY_ASSIGN(auto name, stmt->column_text(1));
    out.emplace_back(std::move(id_text), std::string(name));
  }
}

}  // namespace vexa::content
