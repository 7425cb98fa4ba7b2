// The read model of the synced sessions and sessionAnswers rows: its tables, triggers and rebuild,
// and the readers over it (with the full scan over the rows it replaces).
#include "vexa/quiz/storage/answer_facts.h"

#include "vexa/store/column_reads.h"

#include <utility>

namespace vexa::quiz {
namespace {

using store::StoreResult;

// The members of one answer row's data D, in the column order of answer_facts_v1 after id and valid.
#define VEXA_ANSWER_FACT_VALUES(D)                                                                  \
  "json_extract(" D ", '$.sessionId'), json_extract(" D ", '$.questionId'), json_type(" D         \
  ", '$.selectedOptionId'), json_extract(" D ", '$.selectedOptionId'), json_extract(" D            \
  ", '$.selectedOptionIdsJson'), json_type(" D ", '$.isCorrect'), json_extract(" D                 \
  ", '$.isCorrect'), json_extract(" D ", '$.pointsEarned'), json_extract(" D                       \
  ", '$.pointsPossible'), json_extract(" D ", '$.answeredAt'), json_extract(" D ", '$.updatedAt')"
#define VEXA_ANSWER_FACT_COLUMNS                                                                    \
  "(id, valid, session_id, question_id, pick_type, first_pick, picks_json, ok_type, ok, earned, "   \
  "possible, answered_at, updated_at)"
#define VEXA_SESSION_FACT_VALUES(D)                                                                 \
  "json_extract(" D ", '$.examId'), json_extract(" D ", '$.mode'), json_extract(" D                \
  ", '$.guidedPhase'), json_extract(" D ", '$.subjectId'), json_extract(" D ", '$.startedAt'), "   \
  "json_extract(" D ", '$.finished'), json_extract(" D ", '$.starred')"
#define VEXA_SESSION_FACT_COLUMNS \
  "(id, valid, exam_id, mode, guided_phase, subject_id, started_at, finished, starred)"

// Ids and joined ids keep TEXT affinity so that a number stored as a sessionId or questionId
// compares with the text ids exactly as the comparison with the rows' text id column does.
constexpr std::string_view kCreateAnswerFacts =
    "CREATE TABLE IF NOT EXISTS answer_facts_v1 (id TEXT PRIMARY KEY, valid INTEGER NOT NULL, "
    "session_id TEXT, question_id TEXT, pick_type TEXT, first_pick, picks_json, ok_type TEXT, ok, "
    "earned, possible, answered_at, updated_at) WITHOUT ROWID";
constexpr std::string_view kAnswerFactsBySession =
    "CREATE INDEX IF NOT EXISTS answer_facts_v1_session ON answer_facts_v1(session_id)";
constexpr std::string_view kAnswerFactsByQuestion =
    "CREATE INDEX IF NOT EXISTS answer_facts_v1_question ON answer_facts_v1(question_id)";
constexpr std::string_view kCreateSessionFacts =
    "CREATE TABLE IF NOT EXISTS session_facts_v1 (id TEXT PRIMARY KEY, valid INTEGER NOT NULL, "
    "exam_id, mode, guided_phase, subject_id, started_at, finished, starred) WITHOUT ROWID";
constexpr std::string_view kSessionFactsByExam =
    "CREATE INDEX IF NOT EXISTS session_facts_v1_exam ON session_facts_v1(exam_id)";

// One trigger body per kind: the mirrored row replaced (or marked invalid) in the writer's
// transaction. A trigger's own conflict clause would give way to the writer's (an upsert), so the
// old fact is deleted first.
#define VEXA_ANSWER_FACT_PUT                                                                        \
  "DELETE FROM answer_facts_v1 WHERE id = new.id; INSERT INTO answer_facts_v1 " VEXA_ANSWER_FACT_COLUMNS " SELECT new.id, 1, "           \
  VEXA_ANSWER_FACT_VALUES("new.data") " WHERE json_valid(new.data); INSERT INTO "         \
  "answer_facts_v1(id, valid) SELECT new.id, 0 WHERE NOT json_valid(new.data); END"
#define VEXA_SESSION_FACT_PUT                                                                       \
  "DELETE FROM session_facts_v1 WHERE id = new.id; INSERT INTO session_facts_v1 " VEXA_SESSION_FACT_COLUMNS " SELECT new.id, 1, "         \
  VEXA_SESSION_FACT_VALUES("new.data") " WHERE json_valid(new.data); INSERT INTO "        \
  "session_facts_v1(id, valid) SELECT new.id, 0 WHERE NOT json_valid(new.data); END"

constexpr std::string_view kAnswerInsertTrigger =
    "CREATE TRIGGER IF NOT EXISTS answer_facts_v1_insert AFTER INSERT ON rows WHEN new.kind = "
    "'sessionAnswers' BEGIN " VEXA_ANSWER_FACT_PUT;
constexpr std::string_view kAnswerUpdateTrigger =
    "CREATE TRIGGER IF NOT EXISTS answer_facts_v1_update AFTER UPDATE OF data ON rows WHEN "
    "new.kind = 'sessionAnswers' BEGIN " VEXA_ANSWER_FACT_PUT;
constexpr std::string_view kAnswerDeleteTrigger =
    "CREATE TRIGGER IF NOT EXISTS answer_facts_v1_delete AFTER DELETE ON rows WHEN old.kind = "
    "'sessionAnswers' BEGIN DELETE FROM answer_facts_v1 WHERE id = old.id; END";
constexpr std::string_view kSessionInsertTrigger =
    "CREATE TRIGGER IF NOT EXISTS session_facts_v1_insert AFTER INSERT ON rows WHEN new.kind = "
    "'sessions' BEGIN " VEXA_SESSION_FACT_PUT;
constexpr std::string_view kSessionUpdateTrigger =
    "CREATE TRIGGER IF NOT EXISTS session_facts_v1_update AFTER UPDATE OF data ON rows WHEN "
    "new.kind = 'sessions' BEGIN " VEXA_SESSION_FACT_PUT;
constexpr std::string_view kSessionDeleteTrigger =
    "CREATE TRIGGER IF NOT EXISTS session_facts_v1_delete AFTER DELETE ON rows WHEN old.kind = "
    "'sessions' BEGIN DELETE FROM session_facts_v1 WHERE id = old.id; END";

// Rebuild when missing or stale: the counts come from the rows' (kind, deleted_at) index, so an
// up-to-date model costs two index counts per open. A constant WHERE term is tested once, before
// the scan of the rows.
constexpr std::string_view kAnswerFactsCheck =
    "DELETE FROM answer_facts_v1 WHERE (SELECT count(*) FROM answer_facts_v1) <> (SELECT count(*) "
    "FROM rows WHERE kind = 'sessionAnswers')";
constexpr std::string_view kAnswerFactsFill =
    "INSERT OR REPLACE INTO answer_facts_v1 " VEXA_ANSWER_FACT_COLUMNS " SELECT r.id, 1, "
    VEXA_ANSWER_FACT_VALUES("r.data") " FROM rows r WHERE (SELECT count(*) FROM answer_facts_v1) = 0 "
    "AND r.kind = 'sessionAnswers' AND json_valid(r.data)";
constexpr std::string_view kAnswerFactsFillInvalid =
    "INSERT OR IGNORE INTO answer_facts_v1(id, valid) SELECT r.id, 0 FROM rows r WHERE (SELECT "
    "count(*) FROM answer_facts_v1) < (SELECT count(*) FROM rows WHERE kind = 'sessionAnswers') AND "
    "r.kind = 'sessionAnswers' AND NOT json_valid(r.data)";
constexpr std::string_view kSessionFactsCheck =
    "DELETE FROM session_facts_v1 WHERE (SELECT count(*) FROM session_facts_v1) <> (SELECT count(*) "
    "FROM rows WHERE kind = 'sessions')";
constexpr std::string_view kSessionFactsFill =
    "INSERT OR REPLACE INTO session_facts_v1 " VEXA_SESSION_FACT_COLUMNS " SELECT r.id, 1, "
    VEXA_SESSION_FACT_VALUES("r.data") " FROM rows r WHERE (SELECT count(*) FROM session_facts_v1) = 0 "
    "AND r.kind = 'sessions' AND json_valid(r.data)";
constexpr std::string_view kSessionFactsFillInvalid =
    "INSERT OR IGNORE INTO session_facts_v1(id, valid) SELECT r.id, 0 FROM rows r WHERE (SELECT "
    "count(*) FROM session_facts_v1) < (SELECT count(*) FROM rows WHERE kind = 'sessions') AND "
    "r.kind = 'sessions' AND NOT json_valid(r.data)";

constexpr std::string_view kSchema[] = {
    kCreateAnswerFacts,    kAnswerFactsBySession, kAnswerFactsByQuestion, kCreateSessionFacts,   kSessionFactsByExam,
    kAnswerInsertTrigger,  kAnswerUpdateTrigger,  kAnswerDeleteTrigger,  kSessionInsertTrigger,
    kSessionUpdateTrigger, kSessionDeleteTrigger, kAnswerFactsCheck,     kAnswerFactsFill,
    kAnswerFactsFillInvalid, kSessionFactsCheck,  kSessionFactsFill,     kSessionFactsFillInvalid,
};

// Both readers give the same columns: answer row id, session id, question id, topic, subject,
// pick type, first pick, picks JSON, isCorrect type, isCorrect, earned, possible, answeredAt,
// updatedAt, mode, guidedPhase, startedAt, finished.
constexpr std::string_view kExamAnswersSql =
    "SELECT a.id, s.id, q.id, t.id, t.subject_id, a.pick_type, a.first_pick, a.picks_json, "
    "a.ok_type, a.ok, a.earned, a.possible, a.answered_at, a.updated_at, s.mode, s.guided_phase, "
    "s.started_at, s.finished FROM session_facts_v1 s JOIN answer_facts_v1 a ON a.session_id = "
    "s.id AND a.valid = 1 JOIN questions q ON q.id = a.question_id AND q.is_active = 1 LEFT JOIN "
    "subtopics st ON st.id = q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, "
    "st.topic_id) JOIN subjects sj ON sj.id = t.subject_id AND sj.exam_id = ?1 WHERE s.exam_id = "
    "?1 AND s.valid = 1";
constexpr std::string_view kExamAnswersScanSql =
    "SELECT a.id, s.id, q.id, t.id, t.subject_id, json_type(a.data, '$.selectedOptionId'), "
    "json_extract(a.data, '$.selectedOptionId'), json_extract(a.data, '$.selectedOptionIdsJson'), "
    "json_type(a.data, '$.isCorrect'), json_extract(a.data, '$.isCorrect'), json_extract(a.data, "
    "'$.pointsEarned'), json_extract(a.data, '$.pointsPossible'), json_extract(a.data, "
    "'$.answeredAt'), json_extract(a.data, '$.updatedAt'), json_extract(s.data, '$.mode'), "
    "json_extract(s.data, '$.guidedPhase'), json_extract(s.data, '$.startedAt'), "
    "json_extract(s.data, '$.finished') FROM rows a JOIN rows s ON s.kind = 'sessions' AND s.id = "
    "json_extract(a.data, '$.sessionId') JOIN questions q ON q.id = json_extract(a.data, "
    "'$.questionId') AND q.is_active = 1 LEFT JOIN subtopics st ON st.id = q.subtopic_id JOIN "
    "topics t ON t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON sj.id = "
    "t.subject_id AND sj.exam_id = ?1 WHERE a.kind = 'sessionAnswers' AND json_extract(s.data, "
    "'$.examId') = ?1";

constexpr std::string_view kExamSessionsSql =
    "SELECT id, mode, guided_phase, subject_id, started_at, finished, starred FROM "
    "session_facts_v1 WHERE exam_id = ?1 AND valid = 1";
constexpr std::string_view kExamSessionsScanSql =
    "SELECT id, json_extract(data, '$.mode'), json_extract(data, '$.guidedPhase'), "
    "json_extract(data, '$.subjectId'), json_extract(data, '$.startedAt'), json_extract(data, "
    "'$.finished'), json_extract(data, '$.starred') FROM rows WHERE kind = 'sessions' AND "
    "json_extract(data, '$.examId') = ?1";

constexpr std::string_view kAnsweredSql =
    "SELECT 1 FROM answer_facts_v1 WHERE question_id = ?1 AND valid = 1 AND pick_type = 'text' LIMIT 1";
constexpr std::string_view kAnsweredScanSql =
    "SELECT 1 FROM rows WHERE kind = 'sessionAnswers' AND json_extract(data, '$.questionId') = ?1 "
    "AND json_type(data, '$.selectedOptionId') = 'text' LIMIT 1";
constexpr std::string_view kBookmarkLiveSql =
    "SELECT deleted_at IS NULL FROM rows WHERE kind = 'bookmarks' AND id = ?1";

constexpr std::string_view kFactsPresentSql =
    "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
    "('answer_facts_v1_insert', 'session_facts_v1_insert')";

#undef VEXA_ANSWER_FACT_VALUES
#undef VEXA_ANSWER_FACT_COLUMNS
#undef VEXA_SESSION_FACT_VALUES
#undef VEXA_SESSION_FACT_COLUMNS
#undef VEXA_ANSWER_FACT_PUT
#undef VEXA_SESSION_FACT_PUT

StoredTime stored_time(const store::Statement& s, int column) {
  StoredTime t;
  switch (store::column_time(s, column, t.ms)) {
    case store::TimeRead::Missing: t.read = StoredTime::Read::Missing; t.ms = 0; break;
    case store::TimeRead::Ok: t.read = StoredTime::Read::Ok; break;
    case store::TimeRead::Unreadable: t.read = StoredTime::Read::Unreadable; t.ms = 0; break;
  }
  return t;
}

bool is_one(const store::Statement& s, int column) { return store::column_real(s, column) == 1.0; }

ExamAnswerFact answer_fact(const store::Statement& s) {
  ExamAnswerFact f;
  f.row_id = store::column_text_only(s, 0).value_or("");
  f.session_id = store::column_text_only(s, 1).value_or("");
  f.question_id = store::column_text_only(s, 2).value_or("");
  f.topic_id = store::column_text_only(s, 3).value_or("");
  f.subject_id = store::column_text_only(s, 4).value_or("");
  f.pick_is_text = store::column_text_only(s, 5) == "text";
  if (f.pick_is_text) f.first_pick = store::column_text_only(s, 6);
  f.picks_json = store::column_text_only(s, 7);
  const auto ok_type = store::column_text_only(s, 8);
  f.ok_is_bool = ok_type == "true" || ok_type == "false";
  f.ok = is_one(s, 9);
  f.earned = store::column_real(s, 10);
  f.possible = store::column_real(s, 11);
  f.answered_at = stored_time(s, 12);
  f.updated_at = stored_time(s, 13);
  f.mode = store::column_text_only(s, 14);
  f.guided_phase = store::column_text_only(s, 15);
  f.started_at = stored_time(s, 16);
  f.finished = is_one(s, 17);
  return f;
}

StoreResult<void> walk(store::Statement& s, std::string_view exam_id, const auto& visit) {
  if (auto b = s.bind_all(exam_id); !b) return b;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    visit(s);
  }
}

StoreResult<void> read_answers(store::Connection& connection, std::string_view sql, std::string_view exam_id,
                               const ExamAnswerVisit& visit) {
  auto stmt = connection.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return walk(**stmt, exam_id, [&](const store::Statement& s) {
    ExamAnswerFact f = answer_fact(s);
    visit(f);
  });
}

}  // namespace

std::span<const std::string_view> answer_facts_schema() { return kSchema; }

StoreResult<bool> answer_facts_present(store::Connection& connection) {
  auto stmt = connection.prepare_cached(kFactsPresentSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto row = s.step_row(); !row) return std::unexpected(row.error());
  auto n = s.column_int64(0);
  if (!n) return std::unexpected(n.error());
  return *n == 2;
}

StoreResult<bool> question_ever_answered(store::Connection& connection, std::string_view question_id) {
  auto present = answer_facts_present(connection);
  if (!present) return std::unexpected(present.error());
  auto stmt = connection.prepare_cached(*present ? kAnsweredSql : kAnsweredScanSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(question_id); !b) return std::unexpected(b.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  return *row;
}

StoreResult<bool> bookmark_is_live(store::Connection& connection, std::string_view question_id) {
  auto stmt = connection.prepare_cached(kBookmarkLiveSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(question_id); !b) return std::unexpected(b.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  return *row && store::column_real(**stmt, 0) == 1.0;
}

StoreResult<void> for_each_exam_answer(store::Connection& connection, std::string_view exam_id,
                                       const ExamAnswerVisit& visit) {
  auto present = answer_facts_present(connection);
  if (!present) return std::unexpected(present.error());
  return read_answers(connection, *present ? kExamAnswersSql : kExamAnswersScanSql, exam_id, visit);
}

StoreResult<void> for_each_exam_answer_scan(store::Connection& connection, std::string_view exam_id,
                                            const ExamAnswerVisit& visit) {
  return read_answers(connection, kExamAnswersScanSql, exam_id, visit);
}

StoreResult<void> for_each_exam_session(store::Connection& connection, std::string_view exam_id,
                                        const std::function<void(SessionFact&)>& visit) {
  auto present = answer_facts_present(connection);
  if (!present) return std::unexpected(present.error());
  auto stmt = connection.prepare_cached(*present ? kExamSessionsSql : kExamSessionsScanSql);
  if (!stmt) return std::unexpected(stmt.error());
  return walk(**stmt, exam_id, [&](const store::Statement& s) {
    SessionFact f;
    f.id = store::column_text_only(s, 0).value_or("");
    f.mode = store::column_text_only(s, 1);
    f.guided_phase = store::column_text_only(s, 2);
    f.subject_id = store::column_text_only(s, 3);
    f.started_at = stored_time(s, 4);
    f.finished = is_one(s, 5);
    f.starred = is_one(s, 6);
    visit(f);
  });
}

}  // namespace vexa::quiz
