// The statements of the exam catalogue reads.
#include "vexa/content/storage/exam_catalogue.h"

#include "vexa/base/try.h"
#include "vexa/store/statement_helpers.h"

namespace vexa::content {
namespace {

using store::StoreResult;

// The fourth column is 1 only when the topic and its subject are both active. A topic with
// is_active 1 under a subject with 0 gives 0, and its row is still returned.
constexpr std::string_view kCatalogueTopicsSql =
    "SELECT t.id, t.name, s.name, (t.is_active = 1 AND s.is_active = 1) FROM topics t JOIN "
    "subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1 ORDER BY s.display_order, "
    "t.display_order";
constexpr std::string_view kActiveSubjectsSql =
    "SELECT id, name FROM subjects WHERE exam_id = ?1 AND is_active = 1 ORDER BY display_order, name";
// Takes the id as ?1 and the exam as ?2, the same layout as the topic query below, which lets
// first_name run either one.
constexpr std::string_view kSubjectNameSql = "SELECT name FROM subjects WHERE id = ?1 AND exam_id = ?2";
constexpr std::string_view kTopicNameSql =
    "SELECT t.name FROM topics t JOIN subjects s ON s.id = t.subject_id WHERE t.id = ?1 AND "
    "s.exam_id = ?2";

// Returns an owned string, so the text stays valid after the statement moves to the next row.
StoreResult<std::string> text_at(const store::Statement& s, int column) {
  VEXA_TRY_ASSIGN(auto text, s.column_text(column));
  return std::string(text);
}

// An id that exists under another exam gives nothing, exactly like an unknown id, because the exam
// test sits in the SQL.
StoreResult<std::optional<std::string>> first_name(store::Connection& connection, std::string_view sql,
                                                   std::string_view id, std::string_view exam_id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(sql));
  VEXA_TRY(stmt->bind_all(id, exam_id));
  return store::first_row(*stmt, [](store::Statement& s) { return text_at(s, 0); });
}

}  // namespace

// Inactive topics are part of the result, flagged instead of dropped, so a caller that wants only
// usable topics must check the flag.
StoreResult<std::vector<CatalogueTopicRow>> read_catalogue_topics(store::Connection& connection,
                                                                  std::string_view exam_id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kCatalogueTopicsSql));
  VEXA_TRY(stmt->bind_all(exam_id));
  std::vector<CatalogueTopicRow> out;
  VEXA_TRY(store::for_each_row(*stmt, [&](store::Statement& s) -> StoreResult<void> {
    CatalogueTopicRow row;
    VEXA_TRY_ASSIGN(auto id, text_at(s, 0));
    VEXA_TRY_ASSIGN(auto name, text_at(s, 1));
    VEXA_TRY_ASSIGN(auto subject, text_at(s, 2));
    VEXA_TRY_ASSIGN(auto active, s.column_int64(3));
    // SQLite has no boolean type; the AND expression arrives as 1 or 0.
    out.push_back({std::move(id), std::move(name), std::move(subject), active != 0});
    return {};
  }));
  return out;
}

// Here inactive subjects are filtered out by the query, so the rows carry no flag.
StoreResult<std::vector<CatalogueSubjectRow>> read_active_subjects(store::Connection& connection,
                                                                   std::string_view exam_id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kActiveSubjectsSql));
  VEXA_TRY(stmt->bind_all(exam_id));
  std::vector<CatalogueSubjectRow> out;
  VEXA_TRY(store::for_each_row(*stmt, [&](store::Statement& s) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto id, text_at(s, 0));
    VEXA_TRY_ASSIGN(auto name, text_at(s, 1));
    out.push_back({std::move(id), std::move(name)});
    return {};
  }));
  return out;
}

// Says nothing about whether the subject is active: a name comes back for an inactive one too.
StoreResult<std::optional<std::string>> subject_name_in_exam(store::Connection& connection,
                                                            std::string_view subject_id, std::string_view exam_id) {
  return first_name(connection, kSubjectNameSql, subject_id, exam_id);
}

// The topic row has no exam column in this query; the exam is checked through its subject.
StoreResult<std::optional<std::string>> topic_name_in_exam(store::Connection& connection, std::string_view topic_id,
                                                          std::string_view exam_id) {
  return first_name(connection, kTopicNameSql, topic_id, exam_id);
}

}  // namespace vexa::content
