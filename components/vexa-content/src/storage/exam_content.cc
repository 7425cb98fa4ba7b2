/*
 * Loads full questions in batches, and reads the installed exams and the outline with its question
 * counts. A batch takes two passes over one shared QuestionMap: the first stores the question
 * records, the second appends each option to its question, so the order cannot be swapped. The
 * rows are read by column position, so each select list and its reader have to change together. An
 * exam counts as installed when it is active and its bundle version is above 0.
 */
#include "vexa/content/storage/exam_content.h"

#include "vexa/base/try.h"
#include "vexa/store/statement_helpers.h"

namespace vexa::content {
namespace {

using store::StoreResult;

// The questions of a batch: the text below followed by one '?' per id and ')'. A question's
// handout is its subtopic's first active subtopic handout.
constexpr std::string_view kQuestionSelectSql =
    "SELECT q.id, sj.exam_id, sj.id, sj.name, t.id, t.name, st.id, st.name, (SELECT h.id FROM "
    "handouts h WHERE h.subtopic_id = st.id AND h.kind = 'subtopic' AND h.is_active = 1 ORDER BY "
    "h.display_order LIMIT 1), q.question_type, q.select_count, q.stem, q.stem_image_paths_json, "
    "q.stem_image_path, q.explanation, q.explanation_image_paths_json, q.explanation_image_path, "
    "q.is_active FROM questions q LEFT JOIN subtopics st ON st.id = q.subtopic_id JOIN topics t ON "
    "t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON sj.id = t.subject_id WHERE q.id "
    "IN (";
// The options of a batch: the text below, one '?' per id, then kOptionOrderSql.
constexpr std::string_view kOptionSelectSql =
    "SELECT question_id, id, option_text, image_paths_json, image_path, is_correct, is_active, "
    "display_order FROM question_options WHERE question_id IN (";
// The bracket closes the IN list. Options are appended as rows arrive, so this sort decides their
// order inside each question, with the id settling equal display orders.
constexpr std::string_view kOptionOrderSql = ") ORDER BY question_id, display_order, id";

constexpr std::string_view kInstalledExamsSql =
    "SELECT e.id, e.code, e.name, e.short_name, e.label_style, e.display_order, b.version, "
    "b.major, b.minor FROM exams e JOIN bundles_imported b ON b.exam_code = e.code AND b.version "
    "> 0 WHERE e.is_active = 1 ORDER BY e.display_order, e.code";

// Has no version test, so exams marked for reimport with version 0 are included.
constexpr std::string_view kImportedCodesSql = "SELECT exam_code FROM bundles_imported";

// The first part counts active questions per topic and subtopic pair. With 3 questions directly in
// a topic, 4 in subtopic A and 5 in B, the topic total is 12 while A shows 4 and B shows 5.
// Questions of an inactive subtopic still count towards the topic. The subtopic's is_active test
// sits in the LEFT JOIN, not in WHERE, so a topic with no active subtopic keeps one row with a
// NULL subtopic; a subject with no active topic has no row.
constexpr std::string_view kOutlineCountsSql =
    "WITH qc AS ( SELECT COALESCE(q.topic_id, st.topic_id) AS topic_id, q.subtopic_id, count(*) "
    "AS n FROM questions q LEFT JOIN subtopics st ON st.id = q.subtopic_id WHERE q.is_active = 1 "
    "GROUP BY 1, 2 ) SELECT s.id, s.name, t.id, t.name, st.id, st.name, COALESCE((SELECT sum(n) "
    "FROM qc WHERE qc.topic_id = t.id), 0), COALESCE((SELECT n FROM qc WHERE qc.subtopic_id = "
    "st.id), 0), (SELECT h.id FROM handouts h WHERE h.subtopic_id = st.id AND h.kind = "
    "'subtopic' AND h.is_active = 1 ORDER BY h.display_order LIMIT 1), (SELECT h.id FROM "
    "handouts h WHERE h.subject_id = s.id AND h.kind = 'quick_reference' AND h.is_active = 1 "
    "ORDER BY h.display_order LIMIT 1) FROM subjects s JOIN topics t ON t.subject_id = s.id AND "
    "t.is_active = 1 LEFT JOIN subtopics st ON st.topic_id = t.id AND st.is_active = 1 WHERE "
    "s.exam_id = ?1 AND s.is_active = 1 ORDER BY s.display_order, s.name, t.display_order, "
    "t.name, st.display_order, st.name";

// "?,?,...,?" with k marks: the parameter list of a batch (its size, never its contents).
std::string placeholders(std::size_t k) {
  std::string out;
  // k marks need k - 1 commas, so 2k is enough: three ids give "?,?,?", 5 characters out of 6
  // reserved.
  out.reserve(k * 2);
  for (std::size_t i = 0; i < k; ++i) {
    if (i) out += ',';
    out += '?';
  }
  return out;
}

StoreResult<void> read_question(store::Statement& s, QuestionMap& out) {
  QuestionRecord q;
  VEXA_TRY_ASSIGN(q.id, s.column_text(0));
  VEXA_TRY_ASSIGN(q.exam_id, s.column_text(1));
  VEXA_TRY_ASSIGN(q.subject_id, s.column_text(2));
  VEXA_TRY_ASSIGN(q.subject_name, s.column_text(3));
  VEXA_TRY_ASSIGN(q.topic_id, s.column_text(4));
  VEXA_TRY_ASSIGN(q.topic_name, s.column_text(5));
  VEXA_TRY_ASSIGN(q.subtopic_id, s.column_optional_text(6));
  VEXA_TRY_ASSIGN(q.subtopic_name, s.column_optional_text(7));
  VEXA_TRY_ASSIGN(q.handout_id, s.column_optional_text(8));
  std::optional<std::string> type;
  VEXA_TRY_ASSIGN(type, s.column_optional_text(9));
  // A NULL or unknown type falls back to "single", so the record holds one of these three values
  // whatever the table contains.
  q.type = type == "select_n" ? "select_n" : type == "sata" ? "sata" : "single";
  VEXA_TRY_ASSIGN(q.select_count, s.column_optional_int64(10));
  VEXA_TRY_ASSIGN(q.stem, s.column_text(11));
  std::optional<std::string> list, single;
  VEXA_TRY_ASSIGN(list, s.column_optional_text(12));
  VEXA_TRY_ASSIGN(single, s.column_optional_text(13));
  q.stem_images = image_paths(list, single);
  VEXA_TRY_ASSIGN(q.explanation, s.column_text(14));
  // list and single are reused for the explanation, so the stem's images have to be built before
  // this point.
  VEXA_TRY_ASSIGN(list, s.column_optional_text(15));
  VEXA_TRY_ASSIGN(single, s.column_optional_text(16));
  q.explanation_images = image_paths(list, single);
  std::int64_t active = 0;
  VEXA_TRY_ASSIGN(active, s.column_int64(17));
  q.is_active = active == 1;
  // The key is copied out first because the record, including its own id, is moved in the same
  // call. insert_or_assign replaces a question already in the map together with its options, so
  // reading the same id in a later batch does not double them.
  std::string id = q.id;
  out.insert_or_assign(std::move(id), std::move(q));
  return {};
}

// An option of a question the batch did not find (it joins to no topic) is passed over unread.
StoreResult<void> read_option(store::Statement& s, QuestionMap& out) {
  std::string_view question_id;
  VEXA_TRY_ASSIGN(question_id, s.column_text(0));
  // The map is filled by the question pass, so running this first would find no entry and skip
  // every option.
  auto it = out.find(std::string(question_id));
  if (it == out.end()) return {};
  QuestionOption o;
  VEXA_TRY_ASSIGN(o.id, s.column_text(1));
  VEXA_TRY_ASSIGN(o.text, s.column_text(2));
  std::optional<std::string> list, single;
  VEXA_TRY_ASSIGN(list, s.column_optional_text(3));
  VEXA_TRY_ASSIGN(single, s.column_optional_text(4));
  o.images = image_paths(list, single);
  std::int64_t v = 0;
  VEXA_TRY_ASSIGN(v, s.column_int64(5));
  o.is_correct = v == 1;
  VEXA_TRY_ASSIGN(v, s.column_int64(6));
  // Inactive options are kept and flagged, so callers must filter them where only current ones
  // should show.
  o.is_active = v == 1;
  VEXA_TRY_ASSIGN(o.display_order, s.column_int64(7));
  it->second.options.push_back(std::move(o));
  return {};
}

// Binds the ids to parameters 1..k of the cached statement and hands each row to `read`.
template <class Read>
StoreResult<void> run_batch(store::Connection& c, const std::string& sql, std::span<const std::string_view> ids,
                            Read&& read) {
  // The SQL text depends only on the number of ids, so batches of equal size can share a cached
  // statement.
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(sql));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // SQLite numbers parameters from 1, hence i + 1. The bound count has to equal the number of
    // marks in the SQL, which holds because both come from the same span.
    if (auto b = stmt->bind(static_cast<int>(i + 1), ids[i]); !b) return b;
  }
  return store::for_each_row(*stmt, read);
}

}  // namespace

// Ids that match nothing are simply absent from out, and entries from earlier batches stay. The
// batch is not split here, so its size must stay within SQLite's limit on bound parameters. An
// empty span gives IN (), which SQLite accepts and which matches no row.
StoreResult<void> read_question_batch(store::Connection& connection, std::span<const std::string_view> ids,
                                      QuestionMap& out) {
  const std::string marks = placeholders(ids.size());
  std::string q_sql(kQuestionSelectSql);
  q_sql += marks;
  q_sql += ')';
  // If this pass fails, the options are not read. If the second one fails, out already holds
  // questions with missing options, so its contents should not be used after an error.
  if (auto r = run_batch(connection, q_sql, ids, [&](store::Statement& s) { return read_question(s, out); }); !r) {
    return r;
  }
  std::string o_sql(kOptionSelectSql);
  o_sql += marks;
  o_sql += kOptionOrderSql;
  return run_batch(connection, o_sql, ids, [&](store::Statement& s) { return read_option(s, out); });
}

// The inner join drops exams with no import record as well as those marked with version 0.
StoreResult<std::vector<StoredExam>> read_installed_exams(store::Connection& connection) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kInstalledExamsSql));
  std::vector<StoredExam> exams;
  VEXA_TRY(store::for_each_row(*stmt, [&](store::Statement& s) -> StoreResult<void> {
    StoredExam e;
    VEXA_TRY_ASSIGN(e.id, s.column_text(0));
    VEXA_TRY_ASSIGN(e.code, s.column_text(1));
    VEXA_TRY_ASSIGN(e.name, s.column_text(2));
    VEXA_TRY_ASSIGN(e.short_name, s.column_optional_text(3));
    VEXA_TRY_ASSIGN(e.label_style, s.column_optional_text(4));
    VEXA_TRY_ASSIGN(e.display_order, s.column_int64(5));
    VEXA_TRY_ASSIGN(e.version, s.column_int64(6));
    VEXA_TRY_ASSIGN(e.major, s.column_int64(7));
    VEXA_TRY_ASSIGN(e.minor, s.column_int64(8));
    exams.push_back(std::move(e));
    return {};
  }));
  return exams;
}

// Compared with read_installed_exams, this also returns codes whose exam is inactive or waiting
// for reimport.
StoreResult<std::vector<std::string>> read_imported_exam_codes(store::Connection& connection) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kImportedCodesSql));
  std::vector<std::string> codes;
  VEXA_TRY(store::for_each_row(*stmt, [&](store::Statement& s) -> StoreResult<void> {
    std::string code;
    VEXA_TRY_ASSIGN(code, s.column_text(0));
    codes.push_back(std::move(code));
    return {};
  }));
  return codes;
}

// Gives one row per active subtopic, repeating the subject and topic values. A topic with 12
// questions and two subtopics appears twice with 12 each time, so topic totals must be taken once
// per topic, not summed over rows.
StoreResult<std::vector<OutlineCountRow>> read_outline_counts(store::Connection& connection,
                                                              std::string_view exam_id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kOutlineCountsSql));
  VEXA_TRY(stmt->bind(1, exam_id));
  std::vector<OutlineCountRow> rows;
  VEXA_TRY(store::for_each_row(*stmt, [&](store::Statement& s) -> StoreResult<void> {
    OutlineCountRow r;
    VEXA_TRY_ASSIGN(r.subject_id, s.column_text(0));
    VEXA_TRY_ASSIGN(r.subject_name, s.column_text(1));
    VEXA_TRY_ASSIGN(r.topic_id, s.column_text(2));
    VEXA_TRY_ASSIGN(r.topic_name, s.column_text(3));
    VEXA_TRY_ASSIGN(r.subtopic_id, s.column_optional_text(4));
    VEXA_TRY_ASSIGN(r.topic_questions, s.column_int64(6));
    VEXA_TRY_ASSIGN(r.quick_reference_id, s.column_optional_text(9));
    // A topic without an active subtopic has NULL in the subtopic name column, which is read as
    // required text, so these fields are read only when there is an id and otherwise keep their
    // initial values.
    if (r.subtopic_id) {
      VEXA_TRY_ASSIGN(r.subtopic_name, s.column_text(5));
      VEXA_TRY_ASSIGN(r.subtopic_questions, s.column_int64(7));
      VEXA_TRY_ASSIGN(r.subtopic_handout_id, s.column_optional_text(8));
    }
    rows.push_back(std::move(r));
    return {};
  }));
  return rows;
}

}  // namespace vexa::content
