// Schema and migrations: the shape at the current version, migrating from earlier versions, the
// rebuild of the synced rows' table, failing steps, and files from newer builds.
#include "vexa/store/schema.h"

#include "store_test_support.h"
#include "vexa/store/kind_mirror.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace vexa::store {
namespace {

using testing::TempDir;
using testing::test_key;

// Runs a query and turns each result row into one line, its columns joined by single spaces, so
// that whole tables can be compared as lists of strings. `param`, if given, is bound to ?1. An
// error at any stage is returned instead of the lines read so far.
StoreResult<std::vector<std::string>> texts(Connection& c, std::string_view sql,
                                            std::optional<std::string_view> param = {}) {
  auto statement = c.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (param) {
    if (auto bound = statement->bind(1, *param); !bound) return std::unexpected(bound.error());
  }
  std::vector<std::string> out;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    std::string line;
    for (int i = 0; i < statement->column_count(); ++i) {
      if (i) line += ' ';
      // NULL is tested first and shown as "-". Integers are printed in decimal, and a column that
      // yields no integer falls through to its text. A text value "-" would look the same as NULL.
      if (statement->column_is_null(i)) {
        line += "-";
      } else if (auto number = statement->column_int64(i)) {
        line += std::to_string(*number);
      } else {
        line += statement->column_text(i).value();
      }
    }
    out.push_back(line);
  }
}

// Every table with its columns (name, declared type, not null, default, key position, hidden) and
// every index with its definition.
StoreResult<std::vector<std::string>> describe_schema(Connection& c) {
  // Both catalogue queries are sorted by name, so two files with the same schema give equal lists
  // whatever order their objects were created in.
  auto tables = texts(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  if (!tables) return tables;
  std::vector<std::string> out;
  for (const std::string& table : *tables) {
    // table_xinfo is used because, unlike table_info, it also lists generated columns, and
    // deleted_at is one. Ordering by cid keeps the columns in table order, so a column that has
    // moved counts as a difference.
    auto columns = texts(c,
                         "SELECT name, type, \"notnull\", dflt_value, pk, hidden "
                         "FROM pragma_table_xinfo(?1) ORDER BY cid",
                         table);
    if (!columns) return columns;
    out.push_back("table " + table);
    for (auto& column : *columns) out.push_back("  " + column);
  }
  // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE constraints have no SQL text
  // and are left out here.
  auto indexes = texts(c,
                       "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' "
                       "AND sql IS NOT NULL ORDER BY name");
  if (!indexes) return indexes;
  for (auto& index : *indexes) out.push_back("index " + index);
  return out;
}

class SchemaTest : public ::testing::Test {
 protected:
  // The tests keep their stores in local variables, which are gone by the time this runs, so the
  // store's threads are expected to end.
  void TearDown() override { EXPECT_TRUE(testing::wait_for_store_threads_to_end()); }

  // A file at `version` built with the real steps 1..version, plus `extra` SQL.
  void build_at_version(const std::filesystem::path& path, int version, std::string_view extra = {}) {
    // Opens a bare Connection rather than a store, because open_store would migrate the file to
    // the current version straight away.
    auto c = Connection::open(path, key_, {});
    ASSERT_STORE_OK(c);
    // Step n brings a file to version n and sits at index n - 1.
    for (int step = 1; step <= version; ++step) ASSERT_STORE_OK(c->exec(migration_steps()[step - 1]));
    ASSERT_STORE_OK(c->exec("PRAGMA user_version = " + std::to_string(version)));
    ASSERT_STORE_OK(c->exec(extra));
  }

  // Opening the store is what migrates the file, so this both upgrades `path` and describes the
  // result. The store is closed again on return. On failure it gives an empty list, which a caller
  // has to tell apart from a real schema.
  std::vector<std::string> schema_of(const std::filesystem::path& path) {
    auto store = open_store(path, key_);
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // store that opened.
    EXPECT_TRUE(store) << describe(store.error());
    if (!store) return {};
    auto schema = run_store_job(*store, [](Connection& c) { return describe_schema(c); });
    EXPECT_TRUE(schema) << describe(schema.error());
    return schema.value_or(std::vector<std::string>{});
  }

  TempDir dir_;
  std::array<std::uint8_t, 32> key_ = test_key(9);
};

TEST_F(SchemaTest, NewFileHasAllTablesIndexesAndColumns) {
  std::vector<std::string> schema = schema_of(dir_.path() / "new.db");
  std::vector<std::string> tables, indexes;
  // "table " and "index " are both six characters long, so names start at position 6. An index
  // line goes on with its table and SQL, so the name ends at the next space: in "index exams_code
  // exams CREATE ..." that space is at 16, which leaves 10 characters.
  for (const auto& line : schema) {
    if (line.starts_with("table ")) tables.push_back(line.substr(6));
    if (!line.starts_with("index ")) continue;
    indexes.push_back(line.substr(6, line.find(' ', 6) - 6));
  }
  EXPECT_EQ(tables, (std::vector<std::string>{
                        "activity_log", "bundles_imported", "device_settings", "exams",
                        "handout_audio_progress", "handouts", "premium_file_refs",
                        "premium_known_blobs", "premium_missing_rows", "premium_text_blobs",
                        "question_options", "questions", "quiz_sessions", "report_outbox", "rows",
                        "subjects", "subtopics", "sync_state", "topics"}));
  EXPECT_EQ(indexes, (std::vector<std::string>{
                         "activity_log_day", "exams_code", "handouts_subject", "handouts_subtopic",
                         "premium_missing_rows_retry", "question_options_question",
                         "questions_subtopic", "questions_topic", "quiz_sessions_exam",
                         "quiz_sessions_scope", "rows_kind_deleted", "rows_local_seq",
                         "subjects_exam", "subtopics_topic", "topics_subject"}));

  // Collects the indented lines that follow a table's heading, up to the next line that is not
  // indented, and drops the two leading spaces.
  auto table = [&](const std::string& name) {
    std::vector<std::string> columns;
    auto at = std::find(schema.begin(), schema.end(), "table " + name);
    for (++at; at != schema.end() && at->starts_with("  "); ++at) columns.push_back(at->substr(2));
    return columns;
  };
  // Every column of every table: name, type, not null, default, key position, hidden (2: the
  // virtual generated column). Writers and the bundle installer rely on these defaults.
  const std::string now = "strftime('%s','now')";
  // "id TEXT 1 - 2 0" under rows reads: text, not null, no default, second column of the primary
  // key, not hidden. In "deleted_at INTEGER 0 - 0 2" the first 0 allows NULL and the final 2 marks
  // the generated column.
  const std::map<std::string, std::vector<std::string>> columns = {
      {"exams",
       {"id TEXT 1 - 1 0", "code TEXT 1 - 0 0", "name TEXT 1 - 0 0", "description TEXT 0 - 0 0",
        "cover_image_url TEXT 0 - 0 0", "display_order INTEGER 1 0 0 0", "content_version INTEGER 1 0 0 0",
        "is_active INTEGER 1 1 0 0", "label_style TEXT 0 - 0 0", "allowed_question_types_json TEXT 0 - 0 0",
        "created_at INTEGER 1 " + now + " 0 0", "updated_at INTEGER 1 " + now + " 0 0", "short_name TEXT 0 - 0 0"}},
      {"subjects",
       {"id TEXT 1 - 1 0", "exam_id TEXT 1 - 0 0", "name TEXT 1 - 0 0", "llm_context TEXT 0 - 0 0",
        "display_order INTEGER 1 0 0 0", "is_active INTEGER 1 1 0 0"}},
      {"topics",
       {"id TEXT 1 - 1 0", "subject_id TEXT 1 - 0 0", "name TEXT 1 - 0 0", "scope TEXT 0 - 0 0",
        "display_order INTEGER 1 0 0 0", "is_active INTEGER 1 1 0 0"}},
      {"subtopics",
       {"id TEXT 1 - 1 0", "topic_id TEXT 1 - 0 0", "name TEXT 1 - 0 0", "description TEXT 0 - 0 0",
        "display_order INTEGER 1 0 0 0", "is_active INTEGER 1 1 0 0"}},
      {"questions",
       {"id TEXT 1 - 1 0", "topic_id TEXT 1 - 0 0", "subtopic_id TEXT 0 - 0 0", "stem TEXT 1 - 0 0",
        "stem_image_path TEXT 0 - 0 0", "stem_image_paths_json TEXT 0 - 0 0", "explanation TEXT 1 '' 0 0",
        "explanation_image_path TEXT 0 - 0 0", "explanation_image_paths_json TEXT 0 - 0 0",
        "is_active INTEGER 1 1 0 0", "question_type TEXT 1 'single' 0 0", "select_count INTEGER 0 - 0 0"}},
      {"question_options",
       {"id TEXT 1 - 1 0", "question_id TEXT 1 - 0 0", "option_text TEXT 1 - 0 0", "image_path TEXT 0 - 0 0",
        "image_paths_json TEXT 0 - 0 0", "is_correct INTEGER 1 0 0 0", "display_order INTEGER 1 0 0 0",
        "is_active INTEGER 1 1 0 0"}},
      {"handouts",
       {"id TEXT 1 - 1 0", "kind TEXT 1 'subtopic' 0 0", "subtopic_id TEXT 0 - 0 0", "subject_id TEXT 0 - 0 0",
        "title TEXT 1 '' 0 0", "doc_path TEXT 1 - 0 0", "display_order INTEGER 1 0 0 0", "is_active INTEGER 1 1 0 0",
        "created_at INTEGER 1 " + now + " 0 0", "hash TEXT 0 - 0 0"}},
      {"bundles_imported",
       {"exam_code TEXT 1 - 1 0", "version INTEGER 1 - 0 0", "major INTEGER 1 0 0 0", "minor INTEGER 1 0 0 0",
        "imported_at INTEGER 1 " + now + " 0 0"}},
      {"rows",
       {"kind TEXT 1 - 1 0", "id TEXT 1 - 2 0", "data TEXT 1 - 0 0", "local_seq INTEGER 1 0 0 0",
        "premium_hash TEXT 0 - 0 0", "refusal_retry_at INTEGER 0 - 0 0", "deleted_at INTEGER 0 - 0 2",
        "refused_reason TEXT 0 - 0 0", "attempts INTEGER 1 0 0 0"}},
      {"sync_state", {"key TEXT 1 - 1 0", "value INTEGER 1 - 0 0"}},
      {"premium_file_refs",
       {"store TEXT 1 - 1 0", "path TEXT 1 - 2 0", "sha TEXT 1 - 0 0", "size INTEGER 1 - 0 0",
        "pending INTEGER 1 0 0 0", "tries INTEGER 1 0 0 0", "retry_at INTEGER 1 0 0 0"}},
      {"premium_text_blobs", {"sha TEXT 1 - 1 0", "body TEXT 1 - 0 0"}},
      {"premium_known_blobs", {"sha TEXT 1 - 1 0"}},
      {"premium_missing_rows",
       {"kind TEXT 1 - 1 0", "id TEXT 1 - 2 0", "attempts INTEGER 1 0 0 0", "retry_at INTEGER 1 0 0 0"}},
      {"device_settings", {"key TEXT 1 - 1 0", "value TEXT 1 - 0 0"}},
      {"quiz_sessions",
       {"id TEXT 1 - 1 0", "exam_id TEXT 1 - 0 0", "mode TEXT 1 - 0 0", "scope_id TEXT 1 - 0 0",
        "status TEXT 1 - 0 0", "updated_at INTEGER 1 - 0 0", "data TEXT 1 - 0 0"}},
      {"report_outbox",
       {"id TEXT 1 - 1 0", "body TEXT 1 - 0 0", "created_at INTEGER 1 - 0 0", "attempts INTEGER 1 0 0 0",
        "route TEXT 1 '/v1/report-question' 0 0"}},
      {"activity_log",
       {"id TEXT 1 - 1 0", "kind TEXT 1 - 0 0", "local_date TEXT 1 - 0 0", "ledger_epoch INTEGER 1 - 0 0",
        "answered INTEGER 1 - 0 0", "correct INTEGER 1 - 0 0", "duration_ms INTEGER 1 - 0 0",
        "created_at INTEGER 1 - 0 0", "study_ms INTEGER 1 0 0 0"}},
      {"handout_audio_progress",
       {"handout_id TEXT 1 - 1 0", "position_ms INTEGER 1 - 0 0", "updated_at INTEGER 1 - 0 0"}},
  };
  // The loop below visits only the tables named in the map, so equal sizes are needed to notice a
  // table that has no entry in it.
  ASSERT_EQ(columns.size(), tables.size());
  for (const auto& [name, expected] : columns) EXPECT_EQ(table(name), expected) << name;
  auto rows_sql = std::find_if(schema.begin(), schema.end(),
                               [](auto& l) { return l.starts_with("index rows_kind_deleted"); });
  ASSERT_NE(rows_sql, schema.end());
  // The list above compared index names only. The order of the columns matters as well: with kind
  // first, the index serves lookups of one kind.
  EXPECT_NE(rows_sql->find("rows(kind, deleted_at)"), std::string::npos);
  auto exams_code = std::find_if(schema.begin(), schema.end(), [](auto& l) { return l.starts_with("index exams_code"); });
  ASSERT_NE(exams_code, schema.end());
  // Uniqueness shows only in the index's SQL, so a plain index of the same name would have passed
  // the checks above.
  EXPECT_NE(exams_code->find("CREATE UNIQUE INDEX"), std::string::npos);
}

TEST_F(SchemaTest, EarlierVersionsMigrateToTheSameSchemaAndKeepTheirData) {
  // A new file runs all the steps and serves as the reference for the upgraded ones. If it were
  // empty because the open failed, later failures could compare as equal, hence the check.
  std::vector<std::string> fresh = schema_of(dir_.path() / "fresh.db");
  ASSERT_FALSE(fresh.empty());

  struct Case {
    int version;
    std::string_view data;
  };
  // Each insert uses a table as it stands at that version. The quiz_sessions insert names no
  // columns, so its seven values must match the table of version 4. The report is stored without a
  // route, a column that comes later.
  const Case cases[] = {
      {3, "INSERT INTO exams(id, code, name) VALUES ('e1', 'NLE', 'Nursing');"},
      {4, "INSERT INTO quiz_sessions VALUES ('s1', 'e1', 'practice', 't1', 'active', 5, '{}');"},
      {8, "INSERT INTO report_outbox(id, body, created_at) VALUES ('r1', '{}', 7);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto path = dir_.path() / ("v" + std::to_string(c.version) + ".db");
    build_at_version(path, c.version, c.data);
    // Re-running an applied step would fail (its tables exist), so success means only the
    // missing steps ran.
    EXPECT_EQ(schema_of(path), fresh);

    // schema_of has already migrated the file, so this second open finds it at the current version
    // and only has to read the data back.
    auto store = open_store(path, key_);
    ASSERT_STORE_OK(store);
    // The line is the exam count, the session count, the report routes, a space and the version.
    // For the version 3 file that is 1, 0, nothing and 11, which gives "10 11". group_concat over
    // no rows is NULL, so coalesce keeps the whole line from becoming NULL.
    auto kept = run_store_job(*store, [](Connection& c) -> StoreResult<std::vector<std::string>> {
      return texts(c,
                   "SELECT (SELECT count(*) FROM exams) || (SELECT count(*) FROM quiz_sessions) || "
                   "coalesce((SELECT group_concat(route) FROM report_outbox), '') || ' ' || "
                   "(SELECT user_version FROM pragma_user_version)");
    });
    ASSERT_STORE_OK(kept);
    // Reports queued before the route column existed are question reports.
    const char* expected = c.version == 3 ? "10 11" : c.version == 4 ? "01 11" : "00/v1/report-question 11";
    EXPECT_EQ(kept->at(0), expected);
  }
}

// A file of the keyed-rows layout (version 10) with synced rows, the built-in indexes, an
// expression index and a trigger-kept mirror that storage units declared.
class RowsRebuildTest : public SchemaTest {
 protected:
  // Indexes the later of a record's two times. SQLite's max() with several arguments is NULL as
  // soon as one of them is, so a missing time is counted as 0.
  static constexpr std::string_view kTimeIndex =
      "CREATE INDEX IF NOT EXISTS rows_latest_time ON rows(max(coalesce(json_extract(data, '$.updatedAt'), 0), "
      "coalesce(json_extract(data, '$.deletedAt'), 0)))";
  // Repeats the indexed expression exactly, because SQLite uses an index on an expression only
  // when the query contains the same one.
  static constexpr std::string_view kTimeQuery =
      "SELECT kind, id FROM rows WHERE max(coalesce(json_extract(data, '$.updatedAt'), 0), "
      "coalesce(json_extract(data, '$.deletedAt'), 0)) > 6";
  // Two ~1.7 KB records (larger than a keyed table keeps on its page), a deleted one, a refused
  // one and a pushed one.
  static constexpr std::string_view kOldRows = R"sql(
INSERT INTO rows(kind, id, data, local_seq, premium_hash, refusal_retry_at, refused_reason, attempts) VALUES
  ('sessions', 's2', '{"id":"s2","updatedAt":5}', 3, 'h2', NULL, NULL, 0),
  ('sessions', 's1', '{"id":"s1","deletedAt":9}', 0, 'h1', NULL, NULL, 0),
  ('flashcards', 'c2', '{"id":"c2","front":"' || hex(zeroblob(850)) || '"}', 5, NULL, NULL, NULL, 0),
  ('flashcards', 'c1', '{"id":"c1","updatedAt":7,"front":"' || hex(zeroblob(850)) || '"}', 4, NULL, 77, 'too_large', 2);
)sql";

  RowsRebuildTest() {
    // The mirror holds one integer for each session, its updatedAt. Its statements join the time
    // index in extra_, so build_old and options() work from the same list.
    KindMirror sessions{"session_times_v1", "sessions", "updated INTEGER", "updated",
                        "json_extract(@data, '$.updatedAt')", {}};
    extra_.emplace_back(kTimeIndex);
    for (std::string& statement : kind_mirror_schema(sessions)) extra_.push_back(std::move(statement));
  }

  // The old file, built with the real steps 1..10 and its storage units' statements.
  void build_old(const std::filesystem::path& path) {
    build_at_version(path, 10, kOldRows);
    auto c = Connection::open(path, key_, {});
    ASSERT_STORE_OK(c);
    // These statements run on the bare connection as well, so the old file has its expression
    // index and mirror before any migration sees it.
    for (const std::string& statement : extra_) ASSERT_STORE_OK(c->exec(statement));
  }

  // Passes on the statements the old file was built with, so that the open asks for the same index
  // and mirror again.
  StoreOptions options() const {
    StoreOptions o;
    for (const std::string& statement : extra_) o.extra_indexes.push_back(statement);
    return o;
  }

  // Every column of every row, whether the table keeps rowids, and the rows' indexes and triggers.
  static StoreResult<std::vector<std::string>> rows_state(Connection& c) {
    // The flashcard records are long, so the length and the first 24 characters stand for the
    // data. Sorting by key makes the result independent of how the table is stored.
    auto rows = texts(c,
                      "SELECT kind, id, length(data), substr(data, 1, 24), local_seq, premium_hash, refusal_retry_at, "
                      "deleted_at, refused_reason, attempts FROM rows ORDER BY kind, id");
    if (!rows) return rows;
    // wr is 1 for a table declared WITHOUT ROWID and 0 for one that keeps rowids.
    auto layout = texts(c, "SELECT 'keyed only ' || wr FROM pragma_table_list WHERE name = 'rows'");
    if (!layout) return layout;
    // Triggers on rows carry its name in tbl_name just as indexes do, so one query finds both. The
    // automatic key index, which has no SQL, is left out because it depends on the layout.
    auto objects = texts(c,
                         "SELECT type || ' ' || name FROM sqlite_master WHERE tbl_name = 'rows' AND sql IS NOT NULL "
                         "AND type <> 'table' ORDER BY name");
    if (!objects) return objects;
    // The row lines stay in front, since the test below picks some of them by position.
    rows->insert(rows->end(), layout->begin(), layout->end());
    rows->insert(rows->end(), objects->begin(), objects->end());
    return rows;
  }

  std::vector<std::string> extra_;
};

TEST_F(RowsRebuildTest, KeyedRowsMoveToARowidTableWithEveryValueIndexAndTrigger) {
  auto path = dir_.path() / "v10.db";
  build_old(path);
  std::vector<std::string> before;
  {
    // The inner scope closes this connection before the store opens the same file.
    auto c = Connection::open(path, key_, {});
    ASSERT_STORE_OK(c);
    auto state = rows_state(*c);
    ASSERT_STORE_OK(state);
    before = std::move(*state);
  }
  // Makes sure that the file really starts out keyed. Otherwise the replacement below would find
  // nothing to change, and the test could pass without any table having been moved.
  ASSERT_NE(std::find(before.begin(), before.end(), "keyed only 1"), before.end());

  auto store = open_store(path, key_, options());
  ASSERT_STORE_OK(store);
  auto after = run_store_job(*store, [](Connection& c) { return rows_state(c); });
  ASSERT_STORE_OK(after);
  std::vector<std::string> expected = before;
  // The layout line is the only difference allowed; every row, index and trigger must come out as
  // it went in.
  std::replace(expected.begin(), expected.end(), std::string("keyed only 1"), std::string("keyed only 0"));
  EXPECT_EQ(*after, expected);
  // hex(zeroblob(850)) gives 1700 characters, and the JSON around it adds 36, which makes 1736.
  // Then come local_seq 4, no hash, retry time 77, no deletion time, the refusal reason and 2
  // attempts.
  EXPECT_EQ(after->at(0), "flashcards c1 1736 {\"id\":\"c1\",\"updatedAt\":7 4 - 77 - too_large 2");
  // Third in key order, after both flashcards. The 9 between the dashes is deleted_at, which must
  // still be derived from the data in the new table.
  EXPECT_EQ(after->at(2), "sessions s1 25 {\"id\":\"s1\",\"deletedAt\":9 0 h1 - 9 - 0");

  auto checks = run_store_job(*store, [](Connection& c) -> StoreResult<std::vector<std::string>> {
    // The copy keeps (kind, id) order; the key stays unique, so the row store's upserts work.
    auto order = texts(c, "SELECT group_concat(id, ',') FROM (SELECT id FROM rows ORDER BY rowid)");
    if (!order) return order;
    // Moves s2 from 5 to 8. The new time can reach the mirror only if its triggers still work on
    // the rebuilt table.
    auto put = put_row(c, "sessions", "s2", json::value(json::object{{"id", "s2"}, {"updatedAt", 8}}));
    if (!put) return std::unexpected(put.error());
    if (auto added = put_row(c, "sessions", "s3", json::value(json::object{{"id", "s3"}})); !added) {
      return std::unexpected(added.error());
    }
    // A plain insert of a key that is already there has to fail. The outcome is kept as a value to
    // report, not returned as an error of the job.
    auto duplicate = c.exec("INSERT INTO rows(kind, id, data) VALUES ('sessions', 's3', '{}')");
    auto counts = texts(c,
                        "SELECT (SELECT count(*) FROM rows) || ' ' || (SELECT count(*) FROM session_times_v1) || ' ' || "
                        "(SELECT updated FROM session_times_v1 WHERE id = 's2')");
    if (!counts) return counts;
    // Asks SQLite how it would run the query. If the index is not in the plan, the plan's text
    // goes into the result, so that a failing comparison shows what was chosen instead.
    auto plan = texts(c, "EXPLAIN QUERY PLAN " + std::string(kTimeQuery));
    if (!plan) return plan;
    // Above 6 are now c1 with 7, s2 with 8 and s1 with 9; c2 and s3 have no time and count as 0.
    auto found = texts(c, kTimeQuery);
    if (!found) return found;
    std::string planned;
    for (const std::string& line : *plan) planned += line;
    return std::vector<std::string>{order->at(0), counts->at(0), duplicate ? "duplicate taken" : "duplicate refused",
                                    planned.find("rows_latest_time") != std::string::npos ? "indexed" : planned,
                                    found->size() == 3 ? "found 3" : "found " + std::to_string(found->size())};
  });
  ASSERT_STORE_OK(checks);
  // The old rows were inserted as s2, s1, c2, c1, so c1,c2,s1,s2 by rowid shows a copy made in key
  // order. "5 3 8" is the four old rows plus s3, the three sessions in the mirror, and the new
  // time of s2.
  EXPECT_EQ(*checks, (std::vector<std::string>{"c1,c2,s1,s2", "5 3 8", "duplicate refused", "indexed", "found 3"}));
}

TEST_F(RowsRebuildTest, AFailedRebuildLeavesTheKeyedTableAsItWas) {
  auto path = dir_.path() / "v10.db";
  build_old(path);
  auto c = Connection::open(path, key_, {});
  ASSERT_STORE_OK(c);
  auto before = rows_state(*c);
  ASSERT_STORE_OK(before);
  std::array<std::string_view, kStepCount> steps;
  std::copy(migration_steps().begin(), migration_steps().end(), steps.begin());
  // Index 10 holds the step from version 10 to 11. The bad insert is added after the real SQL, so
  // the rebuild has been carried out in full when the step fails, and all of it must be undone.
  const std::string failing = std::string(steps[10]) + "INSERT INTO no_such_table VALUES (1);";
  // The array holds views, so `failing` must stay alive until the migration has run.
  steps[10] = failing;

  auto failed = migrate_with_steps(*c, steps);
  ASSERT_FALSE(failed);
  // A transaction left open would keep the half-done work visible on this connection and swallow
  // whatever is written next.
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(read_user_version(*c).value(), 10);
  auto kept = rows_state(*c);
  ASSERT_STORE_OK(kept);
  // Includes the layout line, so the table must still be keyed, with its old indexes and triggers
  // in place.
  EXPECT_EQ(*kept, *before);
  auto leftovers = texts(*c, "SELECT name FROM sqlite_master WHERE name = 'rows_rowid'");
  ASSERT_STORE_OK(leftovers);
  EXPECT_TRUE(leftovers->empty());
}

TEST_F(SchemaTest, FailingStepLeavesThePreviousVersionAndSchema) {
  auto path = dir_.path() / "v3.db";
  build_at_version(path, 3, "INSERT INTO exams(id, code, name) VALUES ('e1', 'NLE', 'Nursing');");
  auto c = Connection::open(path, key_, {});
  ASSERT_STORE_OK(c);
  std::array<std::string_view, kStepCount> steps;
  std::copy(migration_steps().begin(), migration_steps().end(), steps.begin());
  // Index 6 is the step to version 7. Starting from version 3, steps 4 to 6 run first and succeed,
  // so the test shows whether they are kept when a later one fails.
  steps[6] = "ALTER TABLE no_such_table ADD COLUMN x TEXT;";

  auto failed = migrate_with_steps(*c, steps);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreError::Kind::Sql);
  EXPECT_FALSE(c->in_transaction());
  // Back at 3, not at 6: the steps of one migration stand or fall together.
  EXPECT_EQ(read_user_version(*c).value(), 3);
  // Step 4 had already made quiz_sessions, so finding none of these tables shows that the schema
  // was taken back along with the version number.
  auto later_tables = texts(*c,
                            "SELECT name FROM sqlite_master WHERE name IN "
                            "('quiz_sessions', 'report_outbox', 'activity_log')");
  ASSERT_STORE_OK(later_tables);
  EXPECT_TRUE(later_tables->empty());

  // The real steps then migrate the same file.
  ASSERT_STORE_OK(migrate(*c));
  EXPECT_EQ(read_user_version(*c).value(), kSchemaVersion);
}

TEST_F(SchemaTest, NewerVersionsOpenUnchanged) {
  // Version 11 is where a full migration ends, so that file is current and merely has a table the
  // steps don't know. Version 12 is beyond every step.
  for (int version : {11, 12}) {
    SCOPED_TRACE(version);
    // Version 11 with the schema of version 11; version 12 with a schema of its own that no step
    // of ours would accept.
    auto path = dir_.path() / ("v" + std::to_string(version) + ".db");
    if (version == 11) {
      build_at_version(path, 11, "CREATE TABLE future(x);");
    } else {
      auto c = Connection::open(path, key_, {});
      ASSERT_STORE_OK(c);
      ASSERT_STORE_OK(c->exec("CREATE TABLE future(x); PRAGMA user_version = 12;"));
    }
    StoreOptions options;
    // The index is on the `future` table, which exists in both files, so the statement could run
    // on either. Its absence from the version 12 file therefore means that it was not tried or not
    // kept.
    options.extra_indexes = {"CREATE INDEX IF NOT EXISTS future_x ON future(x)"};
    auto store = open_store(path, key_, options);
    ASSERT_STORE_OK(store);
    auto seen = run_store_job(*store, [](Connection& c) -> StoreResult<std::vector<std::string>> {
      return texts(c,
                   "SELECT (SELECT count(*) FROM sqlite_master WHERE name = 'future') || ' ' || "
                   "(SELECT count(*) FROM sqlite_master) || ' ' || user_version || ' ' || "
                   "(SELECT count(*) FROM sqlite_master WHERE name = 'future_x') FROM pragma_user_version");
    });
    ASSERT_STORE_OK(seen);
    // Any migration step would have failed on these files; the storage units' extra indexes are
    // made for version 11 only.
    const std::string& line = seen->at(0);
    EXPECT_TRUE(line.starts_with("1 ")) << line;
    // The line ends in the version and the number of future_x indexes: " 11 1" when the index was
    // made, " 12 0" when it was not.
    EXPECT_TRUE(line.ends_with(" " + std::to_string(version) + (version == 11 ? " 1" : " 0"))) << line;
    if (version == 12) {
      // The second 1 counts all objects in the file. The table `future` has no key and so no
      // automatic index, which leaves it as the single entry and shows that the open added
      // nothing.
      EXPECT_EQ(line, "1 1 12 0");
    }
  }
}

}  // namespace
}  // namespace vexa::store
