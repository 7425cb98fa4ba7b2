#include "vexa/content/storage/content_rows.h"

#include "vexa/store/statement_helpers.h"

namespace vexa::content {
namespace {

using store::StoreResult;

// Where a handout's content lives: the handout, its exam (through its subject, or its subtopic's
// topic's subject) and the exam's installed bundle version.
#define VEXA_HANDOUT_LOCATION_SQL                                                  \
  "SELECT h.id, e.code, h.doc_path, h.hash, b.version FROM handouts h "           \
  "LEFT JOIN subtopics st ON st.id = h.subtopic_id "                              \
  "LEFT JOIN topics t ON t.id = st.topic_id "                                     \
  "JOIN subjects s ON s.id = COALESCE(h.subject_id, t.subject_id) "               \
  "JOIN exams e ON e.id = s.exam_id "                                             \
  "JOIN bundles_imported b ON b.exam_code = e.code AND b.version > 0 "            \
  "WHERE h.is_active = 1"

constexpr std::string_view kFindHandoutDocSql =
    VEXA_HANDOUT_LOCATION_SQL " AND (h.id = ?1 OR h.subtopic_id = ?1) ORDER BY (h.id = ?1) DESC LIMIT 1";
constexpr std::string_view kDownloadableHandoutsSql =
    VEXA_HANDOUT_LOCATION_SQL " AND h.doc_path = '' AND e.code = ?1 ORDER BY h.id";
#undef VEXA_HANDOUT_LOCATION_SQL

constexpr std::string_view kExamIdForCodeSql = "SELECT id FROM exams WHERE code = ?1";
constexpr std::string_view kInstalledVersionSql =
    "SELECT version FROM bundles_imported WHERE exam_code = ?1 AND version > 0";
constexpr std::string_view kInstalledBundlesSql =
    "SELECT exam_code, version FROM bundles_imported WHERE version > 0";
constexpr std::string_view kMarkForReimportSql = "UPDATE bundles_imported SET version = 0 WHERE exam_code = ?1";

StoreResult<HandoutLocation> read_location(store::Statement& s) {
  HandoutLocation row;
  auto id = s.column_text(0);
  if (!id) return std::unexpected(id.error());
  row.id = std::string(*id);
  auto code = s.column_text(1);
  if (!code) return std::unexpected(code.error());
  row.exam_code = std::string(*code);
  auto doc_path = s.column_text(2);
  if (!doc_path) return std::unexpected(doc_path.error());
  row.doc_path = std::string(*doc_path);
  auto hash = s.column_optional_text(3);
  if (!hash) return std::unexpected(hash.error());
  row.hash = std::move(*hash);
  auto version = s.column_int64(4);
  if (!version) return std::unexpected(version.error());
  row.version = *version;
  return row;
}

}  // namespace

StoreResult<std::optional<HandoutLocation>> find_handout_doc(store::Connection& connection, std::string_view id) {
  auto s = connection.prepare(kFindHandoutDocSql);
  if (!s) return std::unexpected(s.error());
  if (auto bound = s->bind_all(id); !bound) return std::unexpected(bound.error());
  return store::first_row(*s, read_location);
}

StoreResult<std::vector<HandoutLocation>> list_downloadable_handouts(store::Connection& connection,
                                                                    std::string_view exam_code) {
  auto s = connection.prepare(kDownloadableHandoutsSql);
  if (!s) return std::unexpected(s.error());
  if (auto bound = s->bind_all(exam_code); !bound) return std::unexpected(bound.error());
  std::vector<HandoutLocation> rows;
  auto walked = store::for_each_row(*s, [&](store::Statement& row) -> StoreResult<void> {
    auto location = read_location(row);
    if (!location) return std::unexpected(location.error());
    rows.push_back(std::move(*location));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return rows;
}

StoreResult<std::optional<std::string>> exam_id_for_code(store::Connection& connection, std::string_view exam_code) {
  auto s = connection.prepare(kExamIdForCodeSql);
  if (!s) return std::unexpected(s.error());
  if (auto bound = s->bind_all(exam_code); !bound) return std::unexpected(bound.error());
  return store::first_row(*s, [](store::Statement& row) -> StoreResult<std::string> {
    auto id = row.column_text(0);
    if (!id) return std::unexpected(id.error());
    return std::string(*id);
  });
}

StoreResult<std::optional<std::int64_t>> installed_bundle_version(store::Connection& connection,
                                                                 std::string_view exam_code) {
  auto s = connection.prepare_cached(kInstalledVersionSql);
  if (!s) return std::unexpected(s.error());
  if (auto bound = (*s)->bind_all(exam_code); !bound) return std::unexpected(bound.error());
  return store::first_row(**s, [](store::Statement& row) { return row.column_int64(0); });
}

StoreResult<InstalledMap> installed_bundles(store::Connection& connection) {
  auto s = connection.prepare(kInstalledBundlesSql);
  if (!s) return std::unexpected(s.error());
  InstalledMap installed;
  auto walked = store::for_each_row(*s, [&](store::Statement& row) -> StoreResult<void> {
    auto code = row.column_text(0);
    if (!code) return std::unexpected(code.error());
    auto version = row.column_int64(1);
    if (!version) return std::unexpected(version.error());
    installed[std::string(*code)] = *version;
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return installed;
}

StoreResult<void> mark_bundles_for_reimport(store::Connection& connection, const std::vector<std::string>& exam_codes) {
  auto s = connection.prepare(kMarkForReimportSql);
  if (!s) return std::unexpected(s.error());
  for (const std::string& code : exam_codes) {
    if (auto ran = store::run_with(*s, std::string_view(code)); !ran) return ran;
  }
  return {};
}

}  // namespace vexa::content
