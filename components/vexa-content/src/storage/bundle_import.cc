/*
 * Writes one exam's content into the SQLite tables by switching old rows off and upserting new
 * ones, so nothing is deleted and ids keep their rows. A caller first takes read_answer_keys,
 * because the upserts overwrite the correct flags and question types it reads.
 * deactivate_exam_content comes next, then the upserts, which set is_active back to 1 on each row
 * they touch. The row writers each hold one prepared statement for many rows, while the other
 * writes prepare theirs per call. No function here begins or commits a transaction, so grouping
 * the steps is left to the caller.
 */
#include "vexa/content/storage/bundle_import.h"

#include "vexa/base/try.h"
#include "vexa/store/statement_helpers.h"

namespace vexa::content {
namespace {

using store::Connection;
using store::Statement;
using store::StoreResult;

// The exam's question ids, reached through topic and subject (the question's own exam link).
#define VEXA_EXAM_QUESTION_IDS                                                       \
  "SELECT q.id FROM questions q JOIN topics t ON t.id = q.topic_id JOIN subjects s " \
  "ON s.id = t.subject_id WHERE s.exam_id = ?1"

// A conflict on id updates the row in place, so a column missing from the SET list would keep its
// old value. A new column therefore has to be added in three places: the column list, VALUES and
// SET.
constexpr std::string_view kUpsertExamSql =
    "INSERT INTO exams(id, code, name, description, display_order, content_version, is_active, "
    "label_style, allowed_question_types_json, updated_at, short_name) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8, strftime('%s','now'), ?9) "
    "ON CONFLICT(id) DO UPDATE SET code = excluded.code, name = excluded.name, "
    "description = excluded.description, short_name = excluded.short_name, "
    "display_order = excluded.display_order, content_version = excluded.content_version, "
    "is_active = 1, label_style = excluded.label_style, "
    "allowed_question_types_json = excluded.allowed_question_types_json, "
    "updated_at = excluded.updated_at";

// The subqueries never test is_active, so switching subjects off first does not hide their topics
// or questions from the later statements. The exam row itself is left alone. The handouts
// statement uses ?1 twice, which still takes a single bound value.
constexpr std::string_view kDeactivateSql[] = {
    "UPDATE subjects SET is_active = 0 WHERE exam_id = ?1",
    "UPDATE topics SET is_active = 0 WHERE subject_id IN (SELECT id FROM subjects WHERE exam_id = ?1)",
    "UPDATE subtopics SET is_active = 0 WHERE topic_id IN (SELECT t.id FROM topics t JOIN subjects s "
    "ON s.id = t.subject_id WHERE s.exam_id = ?1)",
    "UPDATE questions SET is_active = 0 WHERE topic_id IN (SELECT t.id FROM topics t JOIN subjects s "
    "ON s.id = t.subject_id WHERE s.exam_id = ?1)",
    "UPDATE question_options SET is_active = 0 WHERE question_id IN (" VEXA_EXAM_QUESTION_IDS ")",
    "UPDATE handouts SET is_active = 0 WHERE subtopic_id IN (SELECT st.id FROM subtopics st JOIN "
    "topics t ON t.id = st.topic_id JOIN subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1) "
    "OR subject_id IN (SELECT id FROM subjects WHERE exam_id = ?1)",
};

// Inactive options are included, so the result is the same whether it is read before or after
// deactivation; only the option upserts change it.
constexpr std::string_view kOldCorrectOptionsSql =
    "SELECT question_id, id FROM question_options WHERE is_correct = 1 AND question_id IN (" VEXA_EXAM_QUESTION_IDS
    ")";
constexpr std::string_view kOldQuestionTypesSql =
    "SELECT q.id, q.question_type, q.select_count FROM questions q JOIN topics t ON t.id = q.topic_id "
    "JOIN subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1";

#undef VEXA_EXAM_QUESTION_IDS

// The subject, topic and subtopic upserts share one parameter layout: id, parent id, name, a text
// column of their own, display order. OutlineUpsert::write depends on that, so the three must
// change together.
constexpr std::string_view kUpsertSubjectSql =
    "INSERT INTO subjects(id, exam_id, name, llm_context, display_order, is_active) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT(id) DO UPDATE SET exam_id = excluded.exam_id, "
    "name = excluded.name, llm_context = excluded.llm_context, "
    "display_order = excluded.display_order, is_active = 1";
constexpr std::string_view kUpsertTopicSql =
    "INSERT INTO topics(id, subject_id, name, scope, display_order, is_active) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT(id) DO UPDATE SET subject_id = excluded.subject_id, "
    "name = excluded.name, scope = excluded.scope, display_order = excluded.display_order, "
    "is_active = 1";
constexpr std::string_view kUpsertSubtopicSql =
    "INSERT INTO subtopics(id, topic_id, name, description, display_order, is_active) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT(id) DO UPDATE SET topic_id = excluded.topic_id, "
    "name = excluded.name, description = excluded.description, "
    "display_order = excluded.display_order, is_active = 1";
// Parameter numbers stop matching column positions after is_active, which is the literal 1:
// question_type is the eleventh column but takes ?10.
constexpr std::string_view kUpsertQuestionSql =
    "INSERT INTO questions(id, topic_id, subtopic_id, stem, stem_image_path, stem_image_paths_json, "
    "explanation, explanation_image_path, explanation_image_paths_json, is_active, question_type, "
    "select_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, ?10, ?11) "
    "ON CONFLICT(id) DO UPDATE SET topic_id = excluded.topic_id, "
    "subtopic_id = excluded.subtopic_id, stem = excluded.stem, "
    "stem_image_path = excluded.stem_image_path, stem_image_paths_json = excluded.stem_image_paths_json, "
    "explanation = excluded.explanation, explanation_image_path = excluded.explanation_image_path, "
    "explanation_image_paths_json = excluded.explanation_image_paths_json, is_active = 1, "
    "question_type = excluded.question_type, select_count = excluded.select_count";
// The conflict is on the option id alone, so an option can move to another question and keep its
// row.
constexpr std::string_view kUpsertOptionSql =
    "INSERT INTO question_options(id, question_id, option_text, image_path, image_paths_json, "
    "is_correct, display_order, is_active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1) "
    "ON CONFLICT(id) DO UPDATE SET question_id = excluded.question_id, "
    "option_text = excluded.option_text, image_path = excluded.image_path, "
    "image_paths_json = excluded.image_paths_json, is_correct = excluded.is_correct, "
    "display_order = excluded.display_order, is_active = 1";
constexpr std::string_view kUpsertHandoutSql =
    "INSERT INTO handouts(id, kind, subtopic_id, subject_id, title, doc_path, display_order, "
    "is_active, hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8) "
    "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, subtopic_id = excluded.subtopic_id, "
    "subject_id = excluded.subject_id, title = excluded.title, doc_path = excluded.doc_path, "
    "display_order = excluded.display_order, is_active = 1, hash = excluded.hash";
// Keyed by exam code, not exam id, so each code has one row holding its latest import. The update
// also replaces a version that mark_bundles_for_reimport had set to 0.
constexpr std::string_view kUpsertBundleImportedSql =
    "INSERT INTO bundles_imported(exam_code, version, major, minor, imported_at) "
    "VALUES (?1, ?2, ?3, ?4, strftime('%s','now')) ON CONFLICT(exam_code) DO UPDATE SET "
    "version = excluded.version, major = excluded.major, minor = excluded.minor, "
    "imported_at = excluded.imported_at";

// Prepares a statement that runs once, and runs it with the arguments.
template <class... Args>
StoreResult<void> run_once(Connection& tx, std::string_view sql, const Args&... args) {
  // The statement lives only for this call. Rows written in bulk go through the upsert classes
  // instead, which avoid preparing the same SQL again for each row.
  VEXA_TRY_ASSIGN(auto statement, tx.prepare(sql));
  return store::run_with(statement, args...);
}

}  // namespace

// Call this before any question or option upsert, or the snapshot holds the new answers in place
// of the old. A question with two correct options gets one entry in correct with two ids; a
// question with none is missing there but still appears in types.
StoreResult<AnswerKeySnapshot> read_answer_keys(Connection& tx, std::string_view exam_id) {
  AnswerKeySnapshot snapshot;
  {
    // The inner block ends this statement before the second query is prepared.
    VEXA_TRY_ASSIGN(auto statement, tx.prepare(kOldCorrectOptionsSql));
    VEXA_TRY(statement.bind(1, exam_id));
    VEXA_TRY(store::for_each_row(statement, [&](Statement& row) -> StoreResult<void> {
      VEXA_TRY_ASSIGN(auto question_id, row.column_text(0));
      VEXA_TRY_ASSIGN(auto option_id, row.column_text(1));
      // The query has no ORDER BY, so the order of the ids within a question is not fixed and a
      // comparison should treat them as a set.
      snapshot.correct[std::string(question_id)].emplace_back(option_id);
      return {};
    }));
  }
  VEXA_TRY_ASSIGN(auto statement, tx.prepare(kOldQuestionTypesSql));
  VEXA_TRY(statement.bind(1, exam_id));
  VEXA_TRY(store::for_each_row(statement, [&](Statement& row) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto question_id, row.column_text(0));
    VEXA_TRY_ASSIGN(auto type, row.column_text(1));
    VEXA_TRY_ASSIGN(auto select_count, row.column_optional_int64(2));
    snapshot.types.insert_or_assign(std::string(question_id), QuestionTypeInfo{std::string(type), select_count});
    return {};
  }));
  return snapshot;
}

// Has to run before the upserts, since afterwards it would switch off the rows just written. If an
// exam had topics A, B and C and the new bundle carries A and B, then C stays in the table with
// is_active 0.
StoreResult<void> deactivate_exam_content(Connection& tx, std::string_view exam_id) {
  for (std::string_view sql : kDeactivateSql) {
    // Stops at the first failure with the earlier statements already applied; undoing them takes a
    // rollback by the caller.
    if (auto done = run_once(tx, sql, exam_id); !done) return done;
  }
  return {};
}

StoreResult<void> upsert_exam(Connection& tx, const ExamRow& e) {
  // The arguments bind to ?1 through ?9 in this order. short_name comes last because it is ?9 in
  // the SQL, although code and name are early.
  return run_once(tx, kUpsertExamSql, e.id, e.code, e.name, e.description, e.display_order, e.content_version,
                  e.label_style, e.allowed_question_types_json, e.short_name);
}

// Subtopics is the fallback branch, so a value added to Table would be written to subtopics until
// it gets its own case here.
StoreResult<OutlineUpsert> OutlineUpsert::open(Connection& tx, Table table) {
  const std::string_view sql = table == Table::Subjects ? kUpsertSubjectSql
                               : table == Table::Topics ? kUpsertTopicSql
                                                        : kUpsertSubtopicSql;
  VEXA_TRY_ASSIGN(auto statement, tx.prepare(sql));
  return OutlineUpsert(std::move(statement));
}

// parent_id lands in exam_id, subject_id or topic_id, and extra in llm_context, scope or
// description, depending on the table given to open. A repeated id overwrites the earlier row, so
// the last write wins.
StoreResult<void> OutlineUpsert::write(const OutlineRow& r) {
  return store::run_with(statement_, r.id, r.parent_id, r.name, r.extra, r.display_order);
}

StoreResult<QuestionUpsert> QuestionUpsert::open(Connection& tx) {
  VEXA_TRY_ASSIGN(auto statement, tx.prepare(kUpsertQuestionSql));
  return QuestionUpsert(std::move(statement));
}

StoreResult<void> QuestionUpsert::write(const QuestionRow& q) {
  // Follows the numbering of kUpsertQuestionSql. Each image path goes before its JSON list, the
  // reverse of the order in which the question batch selects them.
  return store::run_with(statement_, q.id, q.topic_id, q.subtopic_id, q.stem, q.stem_image_path,
                         q.stem_image_paths_json, q.explanation, q.explanation_image_path,
                         q.explanation_image_paths_json, q.question_type, q.select_count);
}

StoreResult<OptionUpsert> OptionUpsert::open(Connection& tx) {
  VEXA_TRY_ASSIGN(auto statement, tx.prepare(kUpsertOptionSql));
  return OptionUpsert(std::move(statement));
}

StoreResult<void> OptionUpsert::write(const OptionRow& o) {
  // The flag is stored as the integer 1 or 0, which is what the is_correct = 1 test in the answer
  // key query compares with.
  return store::run_with(statement_, o.id, o.question_id, o.text, o.image_path, o.image_paths_json,
                         std::int64_t{o.is_correct ? 1 : 0}, o.display_order);
}

StoreResult<HandoutUpsert> HandoutUpsert::open(Connection& tx) {
  VEXA_TRY_ASSIGN(auto statement, tx.prepare(kUpsertHandoutSql));
  return HandoutUpsert(std::move(statement));
}

StoreResult<void> HandoutUpsert::write(const HandoutRecord& h) {
  // Both owner ids are written as given. The handout location query prefers subject_id and uses
  // the subtopic's subject only when subject_id is NULL.
  return store::run_with(statement_, h.id, h.kind, h.subtopic_id, h.subject_id, h.title, h.doc_path,
                         h.display_order, h.hash);
}

// Best run after the content is written, as a version above 0 is what makes the exam count as
// installed. The code has to equal exams.code, because the reads join on it; a version of 0 or
// less would leave the exam out of them.
StoreResult<void> record_bundle_imported(Connection& tx, std::string_view code, std::int64_t version,
                                         std::int64_t major, std::int64_t minor) {
  return run_once(tx, kUpsertBundleImportedSql, code, version, major, minor);
}

}  // namespace vexa::content
