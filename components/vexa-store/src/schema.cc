#include "vexa/store/schema.h"

#include "vexa/base/try.h"
#include "vexa/store/store.h"

#include <string>

namespace vexa::store {
namespace {

// Step 1: the content tables, the synced rows and their bookkeeping, device settings.
constexpr std::string_view kStep1 = R"sql(
-- Installed exam content, written by the bundle installer. Ids are the backend's; times are Unix
-- seconds. An exam counts as installed when bundles_imported holds it with a version above 0.
CREATE TABLE exams (
  id TEXT NOT NULL PRIMARY KEY,
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  cover_image_url TEXT,
  display_order INTEGER NOT NULL DEFAULT 0,
  content_version INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  label_style TEXT,
  allowed_question_types_json TEXT,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE UNIQUE INDEX exams_code ON exams(code);

CREATE TABLE subjects (
  id TEXT NOT NULL PRIMARY KEY,
  exam_id TEXT NOT NULL,
  name TEXT NOT NULL,
  llm_context TEXT,
  display_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX subjects_exam ON subjects(exam_id);

CREATE TABLE topics (
  id TEXT NOT NULL PRIMARY KEY,
  subject_id TEXT NOT NULL,
  name TEXT NOT NULL,
  scope TEXT,
  display_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX topics_subject ON topics(subject_id);

CREATE TABLE subtopics (
  id TEXT NOT NULL PRIMARY KEY,
  topic_id TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  display_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX subtopics_topic ON subtopics(topic_id);

-- question_type is 'single', 'select_n' (select_count picks) or 'sata'; inactive questions are
-- never drawn. Readers without a topic fall back to the subtopic's topic.
CREATE TABLE questions (
  id TEXT NOT NULL PRIMARY KEY,
  topic_id TEXT NOT NULL,
  subtopic_id TEXT,
  stem TEXT NOT NULL,
  stem_image_path TEXT,
  stem_image_paths_json TEXT,
  explanation TEXT NOT NULL DEFAULT '',
  explanation_image_path TEXT,
  explanation_image_paths_json TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  question_type TEXT NOT NULL DEFAULT 'single',
  select_count INTEGER
);
CREATE INDEX questions_topic ON questions(topic_id);
CREATE INDEX questions_subtopic ON questions(subtopic_id);

CREATE TABLE question_options (
  id TEXT NOT NULL PRIMARY KEY,
  question_id TEXT NOT NULL,
  option_text TEXT NOT NULL,
  image_path TEXT,
  image_paths_json TEXT,
  is_correct INTEGER NOT NULL DEFAULT 0,
  display_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX question_options_question ON question_options(question_id);

-- kind is 'subtopic' or 'quick_reference'; a handout's subject is subject_id, else the subject of
-- its subtopic's topic. doc_path is the document's path in the content store.
CREATE TABLE handouts (
  id TEXT NOT NULL PRIMARY KEY,
  kind TEXT NOT NULL DEFAULT 'subtopic',
  subtopic_id TEXT,
  subject_id TEXT,
  title TEXT NOT NULL DEFAULT '',
  doc_path TEXT NOT NULL,
  display_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX handouts_subtopic ON handouts(subtopic_id);
CREATE INDEX handouts_subject ON handouts(subject_id);

-- One row per exam whose bundle was installed; uninstalling sets version to 0 and keeps the row.
CREATE TABLE bundles_imported (
  exam_code TEXT NOT NULL PRIMARY KEY,
  version INTEGER NOT NULL,
  major INTEGER NOT NULL DEFAULT 0,
  minor INTEGER NOT NULL DEFAULT 0,
  imported_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);

-- Synced records, one per (kind, id), data as compact JSON in the phone app's form. local_seq is
-- the local sequence number of the last local write (0: pulled and never written here);
-- premium_hash is the wire hash the backend holds. deleted_at exposes the record's deletedAt
-- member, so live rows are "deleted_at IS NULL".
CREATE TABLE rows (
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  data TEXT NOT NULL,
  local_seq INTEGER NOT NULL DEFAULT 0,
  premium_hash TEXT,
  refusal_retry_at INTEGER,
  deleted_at INTEGER GENERATED ALWAYS AS (json_extract(data, '$.deletedAt')) VIRTUAL,
  PRIMARY KEY (kind, id)
) WITHOUT ROWID;
CREATE INDEX rows_local_seq ON rows(local_seq);
CREATE INDEX rows_kind_deleted ON rows(kind, deleted_at);

-- Counters and cursors, one integer per key ("local_seq" and the sync engine's keys).
CREATE TABLE sync_state (
  key TEXT NOT NULL PRIMARY KEY,
  value INTEGER NOT NULL
);

-- Files that synced rows refer to, and whether their blob still has to be uploaded.
CREATE TABLE premium_file_refs (
  store TEXT NOT NULL,
  path TEXT NOT NULL,
  sha TEXT NOT NULL,
  size INTEGER NOT NULL,
  pending INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (store, path)
);

-- Long texts carried as blob references, kept for re-upload after a full resynchronisation.
CREATE TABLE premium_text_blobs (
  sha TEXT NOT NULL PRIMARY KEY,
  body TEXT NOT NULL
);

-- Blobs the backend is known to hold.
CREATE TABLE premium_known_blobs (
  sha TEXT NOT NULL PRIMARY KEY
);

-- Rows a pull referred to but did not deliver yet.
CREATE TABLE premium_missing_rows (
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (kind, id)
);

-- Settings of this device that never sync; a missing key means "not set".
CREATE TABLE device_settings (
  key TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

constexpr std::string_view kStep2 = R"sql(
ALTER TABLE rows ADD COLUMN refused_reason TEXT;
ALTER TABLE rows ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE premium_missing_rows ADD COLUMN retry_at INTEGER NOT NULL DEFAULT 0;
CREATE INDEX premium_missing_rows_retry ON premium_missing_rows(retry_at);
)sql";

constexpr std::string_view kStep3 = R"sql(
ALTER TABLE exams ADD COLUMN short_name TEXT;
)sql";

constexpr std::string_view kStep4 = R"sql(
CREATE TABLE quiz_sessions (
  id TEXT NOT NULL PRIMARY KEY,
  exam_id TEXT NOT NULL,
  mode TEXT NOT NULL,
  scope_id TEXT NOT NULL,
  status TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX quiz_sessions_exam ON quiz_sessions(exam_id, status, updated_at);
CREATE INDEX quiz_sessions_scope ON quiz_sessions(mode, scope_id, status);
)sql";

constexpr std::string_view kStep5 = R"sql(
CREATE TABLE report_outbox (
  id TEXT NOT NULL PRIMARY KEY,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr std::string_view kStep6 = R"sql(
CREATE TABLE activity_log (
  id TEXT NOT NULL PRIMARY KEY,
  kind TEXT NOT NULL,
  local_date TEXT NOT NULL,
  ledger_epoch INTEGER NOT NULL,
  answered INTEGER NOT NULL,
  correct INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX activity_log_day ON activity_log(local_date, ledger_epoch);
)sql";

constexpr std::string_view kStep7 = R"sql(
ALTER TABLE premium_file_refs ADD COLUMN tries INTEGER NOT NULL DEFAULT 0;
ALTER TABLE premium_file_refs ADD COLUMN retry_at INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kStep8 = R"sql(
ALTER TABLE handouts ADD COLUMN hash TEXT;
)sql";

constexpr std::string_view kStep9 = R"sql(
ALTER TABLE report_outbox ADD COLUMN route TEXT NOT NULL DEFAULT '/v1/report-question';
)sql";

constexpr std::string_view kStep10 = R"sql(
ALTER TABLE activity_log ADD COLUMN study_ms INTEGER NOT NULL DEFAULT 0;
CREATE TABLE handout_audio_progress (
  handout_id TEXT NOT NULL PRIMARY KEY,
  position_ms INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// The synced rows move to an ordinary rowid table with the same columns in the same order and a
// unique (kind, id) key. Keyed by (kind, id) alone, every ~1 KB record overflowed its page and
// each insert of a random id rewrote pages all over the file; now records append to the table's
// last pages and only the small key index takes random inserts. The copy keeps (kind, id) order,
// so existing rows keep their scan order. Dropping the old table drops the indexes and triggers
// that storage units declare; the extra-index hook, which runs right after the migrations at the
// same open, declares them again before anything is written. A read model that keys its facts by
// the rows' rowid (the session facts) outlives such a copy, which renumbers the rowids: a later
// step that copies the rows must drop it too, so that the next open rebuilds it.
constexpr std::string_view kStep11 = R"sql(
CREATE TABLE rows_rowid (
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  data TEXT NOT NULL,
  local_seq INTEGER NOT NULL DEFAULT 0,
  premium_hash TEXT,
  refusal_retry_at INTEGER,
  deleted_at INTEGER GENERATED ALWAYS AS (json_extract(data, '$.deletedAt')) VIRTUAL,
  refused_reason TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (kind, id)
);
INSERT INTO rows_rowid(kind, id, data, local_seq, premium_hash, refusal_retry_at, refused_reason, attempts)
  SELECT kind, id, data, local_seq, premium_hash, refusal_retry_at, refused_reason, attempts
  FROM rows ORDER BY kind, id;
DROP TABLE rows;
ALTER TABLE rows_rowid RENAME TO rows;
CREATE INDEX rows_local_seq ON rows(local_seq);
CREATE INDEX rows_kind_deleted ON rows(kind, deleted_at);
)sql";

constexpr std::array<std::string_view, kStepCount> kSteps = {kStep1, kStep2, kStep3, kStep4,  kStep5, kStep6,
                                                             kStep7, kStep8, kStep9, kStep10, kStep11};

}  // namespace

std::span<const std::string_view, kStepCount> migration_steps() { return kSteps; }

StoreResult<std::int64_t> read_user_version(Connection& connection) {
  VEXA_TRY_ASSIGN(auto statement, connection.prepare("PRAGMA user_version"));
  VEXA_TRY(statement.step_row());
  return statement.column_int64(0);
}

StoreResult<void> migrate(Connection& connection) {
  return migrate_with_steps(connection, migration_steps());
}

StoreResult<void> migrate_with_steps(Connection& connection,
                                     std::span<const std::string_view, kStepCount> steps) {
  VEXA_TRY_ASSIGN(auto version, read_user_version(connection));
  if (version >= kSchemaVersion) return {};  // current, or written by a newer build

  auto run = [&]() -> StoreResult<void> {
    if (auto begun = connection.exec("BEGIN DEFERRED"); !begun) return begun;
    for (std::int64_t step = std::max<std::int64_t>(version + 1, 1); step <= kSchemaVersion;
         ++step) {
      if (auto done = connection.exec(steps[static_cast<std::size_t>(step - 1)]); !done) return done;
    }
    std::string set_version = "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    if (auto set = connection.exec(set_version); !set) return set;
    return connection.exec("COMMIT");
  };
  auto result = run();
  job_rollback_guard(connection);  // a failed step leaves the previous schema and version
  return result;
}

StoreResult<void> create_extra_indexes(Connection& connection, std::span<const std::string_view> statements) {
  if (statements.empty()) return {};
  // Written for this schema: a newer build's file is used unchanged.
  VEXA_TRY_ASSIGN(auto version, read_user_version(connection));
  if (version != kSchemaVersion) return {};
  // One transaction: a derived table is emptied and refilled by two statements, and a failure
  // anywhere leaves every table, index and trigger as the previous open left them.
  auto run = [&]() -> StoreResult<void> {
    if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) return begun;
    for (std::string_view statement : statements) {
      if (auto made = connection.exec(statement); !made) return made;
    }
    return connection.exec("COMMIT");
  };
  auto result = run();
  job_rollback_guard(connection);
  return result;
}

}  // namespace vexa::store
