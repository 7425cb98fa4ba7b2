// The statements of the exam catalogue reads.
#include "vexa/content/storage/exam_catalogue.h"

#include "vexa/store/statement_helpers.h"

namespace vexa::content {
namespace {

using store::StoreResult;

constexpr std::string_view kCatalogueTopicsSql =
    "SELECT t.id, t.name, s.name, (t.is_active = 1 AND s.is_active = 1) FROM topics t JOIN "
    "subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1 ORDER BY s.display_order, "
    "t.display_order";
constexpr std::string_view kActiveSubjectsSql =
    "SELECT id, name FROM subjects WHERE exam_id = ?1 AND is_active = 1 ORDER BY display_order, name";
constexpr std::string_view kSubjectNameSql = "SELECT name FROM subjects WHERE id = ?1 AND exam_id = ?2";
constexpr std::string_view kTopicNameSql =
    "SELECT t.name FROM topics t JOIN subjects s ON s.id = t.subject_id WHERE t.id = ?1 AND "
    "s.exam_id = ?2";

StoreResult<std::string> text_at(const store::Statement& s, int column) {
  auto text = s.column_text(column);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

StoreResult<std::optional<std::string>> first_name(store::Connection& connection, std::string_view sql,
                                                   std::string_view id, std::string_view exam_id) {
  auto stmt = connection.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(id, exam_id); !b) return std::unexpected(b.error());
  return store::first_row(**stmt, [](store::Statement& s) { return text_at(s, 0); });
}

}  // namespace

StoreResult<std::vector<CatalogueTopicRow>> read_catalogue_topics(store::Connection& connection,
                                                                  std::string_view exam_id) {
  auto stmt = connection.prepare_cached(kCatalogueTopicsSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(exam_id); !b) return std::unexpected(b.error());
  std::vector<CatalogueTopicRow> out;
  auto walked = store::for_each_row(**stmt, [&](store::Statement& s) -> StoreResult<void> {
    CatalogueTopicRow row;
    auto id = text_at(s, 0);
    if (!id) return std::unexpected(id.error());
    auto name = text_at(s, 1);
    if (!name) return std::unexpected(name.error());
    auto subject = text_at(s, 2);
    if (!subject) return std::unexpected(subject.error());
    auto active = s.column_int64(3);
    if (!active) return std::unexpected(active.error());
    out.push_back({std::move(*id), std::move(*name), std::move(*subject), *active != 0});
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

StoreResult<std::vector<CatalogueSubjectRow>> read_active_subjects(store::Connection& connection,
                                                                   std::string_view exam_id) {
  auto stmt = connection.prepare_cached(kActiveSubjectsSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(exam_id); !b) return std::unexpected(b.error());
  std::vector<CatalogueSubjectRow> out;
  auto walked = store::for_each_row(**stmt, [&](store::Statement& s) -> StoreResult<void> {
    auto id = text_at(s, 0);
    if (!id) return std::unexpected(id.error());
    auto name = text_at(s, 1);
    if (!name) return std::unexpected(name.error());
    out.push_back({std::move(*id), std::move(*name)});
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

StoreResult<std::optional<std::string>> subject_name_in_exam(store::Connection& connection,
                                                            std::string_view subject_id, std::string_view exam_id) {
  return first_name(connection, kSubjectNameSql, subject_id, exam_id);
}

StoreResult<std::optional<std::string>> topic_name_in_exam(store::Connection& connection, std::string_view topic_id,
                                                          std::string_view exam_id) {
  return first_name(connection, kTopicNameSql, topic_id, exam_id);
}

}  // namespace vexa::content
