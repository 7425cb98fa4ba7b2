/*
 * Finds where handouts live and tracks which exam bundles count as installed. The version column
 * of bundles_imported carries that state: the installed and handout reads accept only rows above
 * 0, and mark_bundles_for_reimport sets it to 0 without touching the content. Such an exam drops
 * out of these reads until an import records a positive version again.
 */
#include "vexa/content/storage/content_rows.h"

#include "vexa/base/try.h"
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

// The id may name a handout or a subtopic. The comparison h.id = ?1 yields 1 or 0, so sorting it
// in descending order puts an exact handout match ahead of a subtopic match before LIMIT 1 cuts
// the rest.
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
// Only version changes. The row stays, so read_imported_exam_codes still lists the exam while the
// installed reads skip it.
constexpr std::string_view kMarkForReimportSql = "UPDATE bundles_imported SET version = 0 WHERE exam_code = ?1";

// Reads columns by position, so it must follow the select list in the shared location macro. Both
// handout queries are built from that macro and can use this one reader. Only the hash may be
// NULL.
StoreResult<HandoutLocation> read_location(store::Statement& s) {
  HandoutLocation row;
  VEXA_TRY_ASSIGN(auto id, s.column_text(0));
  row.id = std::string(id);
  VEXA_TRY_ASSIGN(auto code, s.column_text(1));
  row.exam_code = std::string(code);
  VEXA_TRY_ASSIGN(auto doc_path, s.column_text(2));
  row.doc_path = std::string(doc_path);
  VEXA_TRY_ASSIGN(auto hash, s.column_optional_text(3));
  row.hash = std::move(hash);
  VEXA_TRY_ASSIGN(auto version, s.column_int64(4));
  row.version = version;
  return row;
}

}  // namespace

// An empty result has several causes that the caller cannot tell apart: an unknown id, an inactive
// handout, or an exam whose bundle is not installed.
StoreResult<std::optional<HandoutLocation>> find_handout_doc(store::Connection& connection, std::string_view id) {
  VEXA_TRY_ASSIGN(auto s, connection.prepare(kFindHandoutDocSql));
  VEXA_TRY(s.bind_all(id));
  return store::first_row(s, read_location);
}

// A failure on any row returns the error and drops the rows gathered so far, so a caller never
// gets a partial list.
StoreResult<std::vector<HandoutLocation>> list_downloadable_handouts(store::Connection& connection,
                                                                    std::string_view exam_code) {
  VEXA_TRY_ASSIGN(auto s, connection.prepare(kDownloadableHandoutsSql));
  VEXA_TRY(s.bind_all(exam_code));
  std::vector<HandoutLocation> rows;
  VEXA_TRY(store::for_each_row(s, [&](store::Statement& row) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto location, read_location(row));
    rows.push_back(std::move(location));
    return {};
  }));
  return rows;
}

// Tests neither is_active nor the bundle version, so a code can resolve to an id even when its
// bundle is not installed.
StoreResult<std::optional<std::string>> exam_id_for_code(store::Connection& connection, std::string_view exam_code) {
  VEXA_TRY_ASSIGN(auto s, connection.prepare(kExamIdForCodeSql));
  VEXA_TRY(s.bind_all(exam_code));
  return store::first_row(s, [](store::Statement& row) -> StoreResult<std::string> {
    VEXA_TRY_ASSIGN(auto id, row.column_text(0));
    return std::string(id);
  });
}

// Gives nothing both for an exam that was never imported and for one marked for reimport. A stored
// 7 comes back as 7; a stored 0 comes back as no value, not as 0.
StoreResult<std::optional<std::int64_t>> installed_bundle_version(store::Connection& connection,
                                                                 std::string_view exam_code) {
  VEXA_TRY_ASSIGN(auto s, connection.prepare_cached(kInstalledVersionSql));
  VEXA_TRY(s->bind_all(exam_code));
  return store::first_row(*s, [](store::Statement& row) { return row.column_int64(0); });
}

// A code missing from the map is not installed; no entry holds 0.
StoreResult<InstalledMap> installed_bundles(store::Connection& connection) {
  VEXA_TRY_ASSIGN(auto s, connection.prepare(kInstalledBundlesSql));
  InstalledMap installed;
  VEXA_TRY(store::for_each_row(s, [&](store::Statement& row) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto code, row.column_text(0));
    VEXA_TRY_ASSIGN(auto version, row.column_int64(1));
    installed[std::string(code)] = version;
    return {};
  }));
  return installed;
}

StoreResult<void> mark_bundles_for_reimport(store::Connection& connection, const std::vector<std::string>& exam_codes) {
  VEXA_TRY_ASSIGN(auto s, connection.prepare(kMarkForReimportSql));
  for (const std::string& code : exam_codes) {
    // The one statement is run again for each code. A code without a row updates nothing and is no
    // error, while a real failure stops the loop with the earlier codes already marked.
    if (auto ran = store::run_with(s, std::string_view(code)); !ran) return ran;
  }
  return {};
}

}  // namespace vexa::content
