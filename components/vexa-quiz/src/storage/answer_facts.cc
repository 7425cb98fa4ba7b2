// The read model of the synced sessions and sessionAnswers rows: its tables, triggers and rebuild,
// and the readers over it.
#include "vexa/quiz/storage/answer_facts.h"

#include "fact_columns.h"

#include "vexa/base/text_map.h"
#include "vexa/store/column_reads.h"
#include "vexa/store/kind_mirror.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vexa::quiz {
namespace {

using store::StoreResult;
using namespace fact_columns;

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
#define VEXA_SESSION_FACT_COLUMNS_BARE \
  "id, valid, exam_id, mode, guided_phase, subject_id, started_at, finished, starred"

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
// Session facts are keyed by their row's rowid, not by its id: synced ids are random UUIDs, and a
// table or index keyed by them takes each pulled page's rows at random places, so every page
// commit rewrites (and encrypts) hundreds of its pages; rowids grow with the writes, so the facts
// and their exam index only ever grow at the end. The readers ask by exam, never by id. An
// upsert keeps its row's rowid; a deleted row's fact goes with it. The first model, keyed by id,
// is dropped with its triggers.
constexpr std::string_view kDropSessionFactsV1[] = {
    "DROP TRIGGER IF EXISTS session_facts_v1_insert", "DROP TRIGGER IF EXISTS session_facts_v1_update",
    "DROP TRIGGER IF EXISTS session_facts_v1_delete", "DROP TABLE IF EXISTS session_facts_v1"};
constexpr std::string_view kCreateSessionFacts =
    "CREATE TABLE IF NOT EXISTS session_facts_v2 (rid INTEGER PRIMARY KEY, id TEXT NOT NULL, valid INTEGER NOT NULL, "
    "exam_id, mode, guided_phase, subject_id, started_at, finished, starred)";
constexpr std::string_view kSessionFactsByExam =
    "CREATE INDEX IF NOT EXISTS session_facts_v2_exam ON session_facts_v2(exam_id)";

// One trigger body per kind: the mirrored row replaced (or marked invalid) in the writer's
// transaction. A trigger's own conflict clause would give way to the writer's (an upsert), so the
// old fact is deleted first.
#define VEXA_ANSWER_FACT_PUT                                                                        \
  "DELETE FROM answer_facts_v1 WHERE id = new.id; INSERT INTO answer_facts_v1 " VEXA_ANSWER_FACT_COLUMNS " SELECT new.id, 1, "           \
  VEXA_ANSWER_FACT_VALUES("new.data") " WHERE json_valid(new.data); INSERT INTO "         \
  "answer_facts_v1(id, valid) SELECT new.id, 0 WHERE NOT json_valid(new.data); END"
#define VEXA_SESSION_FACT_PUT                                                                       \
  "DELETE FROM session_facts_v2 WHERE rid = new.rowid; INSERT INTO session_facts_v2 (rid, " VEXA_SESSION_FACT_COLUMNS_BARE ") SELECT new.rowid, new.id, 1, "         \
  VEXA_SESSION_FACT_VALUES("new.data") " WHERE json_valid(new.data); INSERT INTO "        \
  "session_facts_v2(rid, id, valid) SELECT new.rowid, new.id, 0 WHERE NOT json_valid(new.data); END"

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
    "CREATE TRIGGER IF NOT EXISTS session_facts_v2_insert AFTER INSERT ON rows WHEN new.kind = "
    "'sessions' BEGIN " VEXA_SESSION_FACT_PUT;
constexpr std::string_view kSessionUpdateTrigger =
    "CREATE TRIGGER IF NOT EXISTS session_facts_v2_update AFTER UPDATE OF data ON rows WHEN "
    "new.kind = 'sessions' BEGIN " VEXA_SESSION_FACT_PUT;
constexpr std::string_view kSessionDeleteTrigger =
    "CREATE TRIGGER IF NOT EXISTS session_facts_v2_delete AFTER DELETE ON rows WHEN old.kind = "
    "'sessions' BEGIN DELETE FROM session_facts_v2 WHERE rid = old.rowid; END";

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
    "DELETE FROM session_facts_v2 WHERE (SELECT count(*) FROM session_facts_v2) <> (SELECT count(*) "
    "FROM rows WHERE kind = 'sessions')";
constexpr std::string_view kSessionFactsFill =
    "INSERT OR REPLACE INTO session_facts_v2 (rid, " VEXA_SESSION_FACT_COLUMNS_BARE ") SELECT r.rowid, r.id, 1, "
    VEXA_SESSION_FACT_VALUES("r.data") " FROM rows r WHERE (SELECT count(*) FROM session_facts_v2) = 0 "
    "AND r.kind = 'sessions' AND json_valid(r.data)";
constexpr std::string_view kSessionFactsFillInvalid =
    "INSERT OR IGNORE INTO session_facts_v2(rid, id, valid) SELECT r.rowid, r.id, 0 FROM rows r WHERE (SELECT "
    "count(*) FROM session_facts_v2) < (SELECT count(*) FROM rows WHERE kind = 'sessions') AND "
    "r.kind = 'sessions' AND NOT json_valid(r.data)";

// Every answer read joins its question for the active flag and the topic: a covering index keeps
// those lookups off the question pages (stems and explanations), which would otherwise be
// decrypted once per answer.
constexpr std::string_view kQuestionPlaceIndex =
    "CREATE INDEX IF NOT EXISTS questions_place ON questions(id, is_active, topic_id, subtopic_id)";

// The answers' time order: per answer row its question, session, whether an option is picked,
// its correctness and its time in milliseconds (answeredAt, else updatedAt, else 0) as stored by
// vexa_fixed_time_ms, NULL when the time cannot be placed without the local zone rules or does not
// read. Its index meets each question's answers newest first (NULLs last) and holds every column
// the reads name, so that they never visit the table.
#define VEXA_ANSWER_ORDER_TABLE "answer_order_v1"
#define VEXA_ANSWER_TIME(D)                                                                        \
  "COALESCE(json_extract(" D ", '$.answeredAt'), json_extract(" D ", '$.updatedAt'))"
constexpr std::string_view kAnswerOrderValues =
    "json_extract(@data, '$.questionId'), json_extract(@data, '$.sessionId'), IFNULL(json_type(@data, "
    "'$.selectedOptionId') = 'text', 0), IFNULL(json_extract(@data, '$.isCorrect') = 1, 0), CASE WHEN "
    VEXA_ANSWER_TIME("@data") " IS NULL THEN 0 ELSE vexa_fixed_time_ms(" VEXA_ANSWER_TIME("@data") ") END";
constexpr std::string_view kAnswerOrderIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_ANSWER_ORDER_TABLE "_latest ON " VEXA_ANSWER_ORDER_TABLE
    "(question_id, at_ms, id, session_id, ok, picked, valid) WHERE valid = 1";
constexpr std::string_view kAnswerOrderSql =
    "SELECT question_id, at_ms, id, session_id, ok FROM " VEXA_ANSWER_ORDER_TABLE " INDEXED BY "
    VEXA_ANSWER_ORDER_TABLE "_latest WHERE valid = 1 AND picked = 1 ORDER BY question_id DESC, at_ms DESC, id DESC";
// Every answer in question order, for counts.
constexpr std::string_view kAnswerOrderCountSql =
    "SELECT question_id, at_ms, id, session_id FROM " VEXA_ANSWER_ORDER_TABLE " INDEXED BY " VEXA_ANSWER_ORDER_TABLE
    "_latest WHERE valid = 1";
// One answer's stored times, for an answer whose time the order could not place.
constexpr std::string_view kAnswerTimesSql = "SELECT answered_at, updated_at FROM answer_facts_v1 WHERE id = ?1";
// One question's answers from the read model, for a question the time order cannot judge.
constexpr std::string_view kQuestionAnswersSql =
    "SELECT id, session_id, pick_type, ok, answered_at, updated_at FROM answer_facts_v1 WHERE question_id = ?1 "
    "AND valid = 1";
#undef VEXA_ANSWER_TIME

constexpr std::string_view kSchema[] = {
    kDropSessionFactsV1[0], kDropSessionFactsV1[1], kDropSessionFactsV1[2], kDropSessionFactsV1[3],
    kQuestionPlaceIndex, kCreateAnswerFacts,    kAnswerFactsBySession, kAnswerFactsByQuestion, kCreateSessionFacts,   kSessionFactsByExam,
    kAnswerInsertTrigger,  kAnswerUpdateTrigger,  kAnswerDeleteTrigger,  kSessionInsertTrigger,
    kSessionUpdateTrigger, kSessionDeleteTrigger, kAnswerFactsCheck,     kAnswerFactsFill,
    kAnswerFactsFillInvalid, kSessionFactsCheck,  kSessionFactsFill,     kSessionFactsFillInvalid,
};

// The read model's answers are joined in memory with the exam's sessions and its active questions'
// places (three sequential reads: a join per answer through the indexes costs several page
// lookups each). Answer columns: id, session id, question id, then the members below.
constexpr std::string_view kAnswerFactsSql =
    "SELECT id, session_id, question_id, pick_type, first_pick, picks_json, ok_type, ok, earned, possible, "
    "answered_at, updated_at FROM answer_facts_v1 WHERE valid = 1";
// Each active question of the exam with its topic (its own, else its subtopic's) and subject,
// read from the topic indexes of the questions.
constexpr std::string_view kExamQuestionPlacesSql =
    "SELECT q.id, t.id, t.subject_id FROM subjects sj JOIN topics t ON t.subject_id = sj.id JOIN questions q ON "
    "q.topic_id = t.id AND q.is_active = 1 WHERE sj.exam_id = ?1 UNION ALL SELECT q.id, t.id, t.subject_id FROM "
    "subjects sj JOIN topics t ON t.subject_id = sj.id JOIN subtopics st ON st.topic_id = t.id JOIN questions q ON "
    "q.subtopic_id = st.id AND q.topic_id IS NULL AND q.is_active = 1 WHERE sj.exam_id = ?1";
constexpr std::string_view kExamSessionsSql =
    "SELECT id, mode, guided_phase, subject_id, started_at, finished, starred FROM "
    "session_facts_v2 WHERE exam_id = ?1 AND valid = 1";

constexpr std::string_view kAnsweredSql =
    "SELECT 1 FROM answer_facts_v1 WHERE question_id = ?1 AND valid = 1 AND pick_type = 'text' LIMIT 1";
constexpr std::string_view kBookmarkLiveSql =
    "SELECT deleted_at IS NULL FROM rows WHERE kind = 'bookmarks' AND id = ?1";

#undef VEXA_ANSWER_FACT_VALUES
#undef VEXA_ANSWER_FACT_COLUMNS
#undef VEXA_SESSION_FACT_VALUES
#undef VEXA_SESSION_FACT_COLUMNS_BARE
#undef VEXA_ANSWER_FACT_PUT
#undef VEXA_SESSION_FACT_PUT

using base::TextIndex;

// A question's topic and subject (one per topic, shared by its questions).
struct TopicPlace {
  std::string topic_id, subject_id;
};

StoreResult<void> walk(store::Statement& s, std::string_view exam_id, const auto& visit) {
  if (auto b = s.bind_all(exam_id); !b) return b;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    visit(s);
  }
}

// Each active question of the exam to its (topic, subject) pair, the first reading winning; each
// pair is kept once and its questions point at it.
StoreResult<void> read_question_places(store::Connection& connection, std::string_view exam_id, TextIndex& places,
                                       std::vector<TopicPlace>& topics) {
  TextIndex topic_pairs;
  std::string pair_key;
  auto places_stmt = connection.prepare_cached(kExamQuestionPlacesSql);
  if (!places_stmt) return std::unexpected(places_stmt.error());
  return walk(**places_stmt, exam_id, [&](const store::Statement& s) {
    auto id = text_view(s, 0);
    if (!id) return;
    bool added = false;
    std::uint32_t& place = places.entry(*id, added);
    if (!added) return;
    const std::string_view topic = text_view(s, 1).value_or(""), subject = text_view(s, 2).value_or("");
    pair_key.assign(topic);
    pair_key.push_back('\0');
    pair_key.append(subject);
    bool new_pair = false;
    std::uint32_t& at = topic_pairs.entry(pair_key, new_pair);
    if (new_pair) {
      at = static_cast<std::uint32_t>(topics.size());
      topics.push_back(TopicPlace{std::string(topic), std::string(subject)});
    }
    place = at;
  });
}

}  // namespace

std::span<const std::string_view> answer_facts_schema() {
  static const std::vector<std::string> order = [] {
    std::vector<std::string> out = store::kind_mirror_schema({
        .table = VEXA_ANSWER_ORDER_TABLE,
        .kind = "sessionAnswers",
        .columns = "question_id TEXT, session_id TEXT, picked INTEGER, ok INTEGER, at_ms INTEGER",
        .names = "question_id, session_id, picked, ok, at_ms",
        .values = kAnswerOrderValues,
        .indexes = {},
    });
    out.emplace_back(kAnswerOrderIndex);
    return out;
  }();
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> statements(std::begin(kSchema), std::end(kSchema));
    statements.insert(statements.end(), order.begin(), order.end());
    return statements;
  }();
  return all;
}

StoreResult<bool> question_ever_answered(store::Connection& connection, std::string_view question_id) {
  auto stmt = connection.prepare_cached(kAnsweredSql);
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
  // A session read twice keeps its last reading.
  std::vector<SessionFact> session_facts;
  TextIndex sessions;
  auto sessions_read = for_each_exam_session(connection, exam_id, [&](SessionFact& f) {
    bool added = false;
    std::uint32_t& at = sessions.entry(f.id, added);
    if (added) {
      at = static_cast<std::uint32_t>(session_facts.size());
      session_facts.push_back(std::move(f));
    } else {
      session_facts[at] = std::move(f);
    }
  });
  if (!sessions_read) return sessions_read;
  if (sessions.empty()) return {};

  std::vector<TopicPlace> topics;
  TextIndex places;
  auto places_read = read_question_places(connection, exam_id, places, topics);
  if (!places_read) return places_read;

  auto answers = connection.prepare_cached(kAnswerFactsSql);
  if (!answers) return std::unexpected(answers.error());
  store::Statement& s = **answers;
  ExamAnswerFact f;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    const auto session_id = text_view(s, 1), question_id = text_view(s, 2);
    if (!session_id || !question_id) continue;
    std::string_view stored_session, stored_question;
    const std::uint32_t* session = sessions.find(*session_id, stored_session);
    if (session == nullptr) continue;
    const std::uint32_t* place = places.find(*question_id, stored_question);
    if (place == nullptr) continue;
    const TopicPlace& topic = topics[*place];
    f = ExamAnswerFact{};
    f.row_id = text_view(s, 0).value_or("");
    f.session_id = stored_session;
    f.question_id = stored_question;
    f.topic_id = topic.topic_id;
    f.subject_id = topic.subject_id;
    read_answer_members(s, 3, f);
    const SessionFact& from = session_facts[*session];
    if (from.mode) f.mode = *from.mode;
    if (from.guided_phase) f.guided_phase = *from.guided_phase;
    f.started_at = from.started_at;
    f.finished = from.finished;
    visit(f);
  }
}

StoreResult<void> for_each_exam_session(store::Connection& connection, std::string_view exam_id,
                                        const std::function<void(SessionFact&)>& visit) {
  auto stmt = connection.prepare_cached(kExamSessionsSql);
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

namespace {

// How a session of the exam takes part in the latest answers.
struct SessionPart {
  bool counted = false;   // started after the reset and not a guided session outside its post phase
  bool practice = false;
};

// A question's best answer so far in the time order or the slow judgement.
struct Pick {
  bool found = false;
  bool ok = false;
  std::int64_t at = 0;
  std::string row_id;
};

// Newer by time, then by row id.
void offer(Pick& pick, std::int64_t at, std::string_view row_id, bool ok) {
  if (pick.found && (at < pick.at || (at == pick.at && row_id <= pick.row_id))) return;
  pick.found = true;
  pick.ok = ok;
  pick.at = at;
  pick.row_id.assign(row_id);
}

// One question's answers judged from the read model's rows, as the full reading judges them.
StoreResult<void> judge_question(store::Connection& connection, std::string_view question_id,
                                 const TextIndex& sessions, const std::vector<SessionPart>& parts,
                                 std::int64_t reset, Pick& overall, Pick& practice) {
  overall = Pick{};
  practice = Pick{};
  auto stmt = connection.prepare_cached(kQuestionAnswersSql);
  if (!stmt) return std::unexpected(stmt.error());
  return walk(**stmt, question_id, [&](const store::Statement& s) {
    if (text_view(s, 2) != "text") return;
    const auto session_id = text_view(s, 1);
    if (!session_id) return;
    std::string_view stored;
    const std::uint32_t* session = sessions.find(*session_id, stored);
    if (session == nullptr || !parts[*session].counted) return;
    const StoredTime answered = stored_time(s, 4);
    const StoredTime when = answered.read == StoredTime::Read::Missing ? stored_time(s, 5) : answered;
    if (when.read == StoredTime::Read::Unreadable || when.ms <= reset) return;
    const std::string_view row_id = text_view(s, 0).value_or("");
    const bool ok = is_one(s, 3);
    offer(overall, when.ms, row_id, ok);
    if (parts[*session].practice) offer(practice, when.ms, row_id, ok);
  });
}

// The slot of a session id in `slots`, a new default one for an id seen first.
template <class T>
T& session_slot(TextIndex& index, std::string_view id, std::vector<T>& slots) {
  bool added = false;
  std::uint32_t& at = index.entry(id, added);
  if (added) {
    at = static_cast<std::uint32_t>(slots.size());
    slots.emplace_back();
  }
  return slots[at];
}

}  // namespace

StoreResult<std::int64_t> count_unguided_exam_answers(store::Connection& connection, std::string_view exam_id,
                                                      std::int64_t reset) {
  auto order = connection.prepare_cached(kAnswerOrderCountSql);
  if (!order) return std::unexpected(order.error());
  TextIndex sessions;
  std::vector<char> counted;
  auto sessions_read = for_each_exam_session(connection, exam_id, [&](SessionFact& f) {
    session_slot(sessions, f.id, counted) = f.started_at.read != StoredTime::Read::Unreadable && f.started_at.ms > reset && f.mode != "guided";
  });
  if (!sessions_read) return std::unexpected(sessions_read.error());
  std::int64_t n = 0;
  if (sessions.empty()) return n;
  std::vector<TopicPlace> topics;
  TextIndex places;
  auto places_read = read_question_places(connection, exam_id, places, topics);
  if (!places_read) return std::unexpected(places_read.error());

  std::string question;
  bool active = false;
  store::Statement& s = **order;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return n;
    const auto question_id = text_view(s, 0);
    if (!question_id) continue;
    if (*question_id != question) {
      question.assign(*question_id);
      std::string_view stored;
      active = places.find(question, stored) != nullptr;
    }
    if (!active) continue;
    const auto session_id = text_view(s, 3);
    if (!session_id) continue;
    std::string_view stored;
    const std::uint32_t* session = sessions.find(*session_id, stored);
    if (session == nullptr || !counted[*session]) continue;
    if (store::column_type(s, 1) == store::ColumnType::Integer) {
      n += *s.column_int64(1) > reset;
      continue;
    }
    // A time the order could not place: judged from the stored member.
    auto times = connection.prepare_cached(kAnswerTimesSql);
    if (!times) return std::unexpected(times.error());
    StoredTime when{StoredTime::Read::Unreadable, 0};
    auto judged = walk(**times, text_view(s, 2).value_or(""), [&](const store::Statement& t) {
      const StoredTime answered = stored_time(t, 0);
      when = answered.read == StoredTime::Read::Missing ? stored_time(t, 1) : answered;
    });
    if (!judged) return std::unexpected(judged.error());
    n += when.read == StoredTime::Read::Ok && when.ms > reset;
  }
}

StoreResult<LatestAnswers> latest_exam_answers(store::Connection& connection, std::string_view exam_id,
                                               std::int64_t reset) {
  auto order = connection.prepare_cached(kAnswerOrderSql);
  if (!order) return std::unexpected(order.error());

  TextIndex sessions;
  std::vector<SessionPart> parts;
  auto sessions_read = for_each_exam_session(connection, exam_id, [&](SessionFact& f) {
    SessionPart& part = session_slot(sessions, f.id, parts);
    const bool started = f.started_at.read != StoredTime::Read::Unreadable && f.started_at.ms > reset;
    part.counted = started && (f.mode != "guided" || f.guided_phase == "post");
    part.practice = f.mode == "practice";
  });
  if (!sessions_read) return std::unexpected(sessions_read.error());
  LatestAnswers out;
  if (sessions.empty()) return out;

  std::vector<TopicPlace> topics;
  TextIndex places;
  auto places_read = read_question_places(connection, exam_id, places, topics);
  if (!places_read) return std::unexpected(places_read.error());

  // The question being walked: its picks, and whether one of its answers has no placed time.
  std::string question;
  Pick overall, practice;
  bool unplaced = false;
  auto finish = [&]() -> StoreResult<void> {
    if (question.empty()) return {};
    std::string_view stored;
    const std::uint32_t* place = places.find(question, stored);
    if (place == nullptr) return {};
    if (unplaced) {
      if (auto judged = judge_question(connection, question, sessions, parts, reset, overall, practice); !judged) {
        return judged;
      }
    }
    const TopicPlace& topic = topics[*place];
    for (auto [pick, list] : {std::pair{&overall, &out.overall}, std::pair{&practice, &out.practice}}) {
      if (!pick->found) continue;
      list->push_back(LatestAnswer{question, pick->ok, topic.topic_id, topic.subject_id, pick->at});
    }
    return {};
  };

  store::Statement& s = **order;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const std::string_view question_id = text_view(s, 0).value_or("");
    if (question_id != question) {
      if (auto done = finish(); !done) return std::unexpected(done.error());
      question.assign(question_id);
      overall = Pick{};
      practice = Pick{};
      unplaced = false;
    }
    if (store::column_type(s, 1) != store::ColumnType::Integer) {
      unplaced = true;  // met after every placed answer of the question
      continue;
    }
    if (unplaced || (overall.found && practice.found)) continue;
    const std::int64_t at = *s.column_int64(1);
    if (at <= reset) continue;
    const auto session_id = text_view(s, 3);
    if (!session_id) continue;
    std::string_view stored;
    const std::uint32_t* session = sessions.find(*session_id, stored);
    if (session == nullptr || !parts[*session].counted) continue;
    const std::string_view row_id = text_view(s, 2).value_or("");
    const bool ok = is_one(s, 4);
    if (!overall.found) offer(overall, at, row_id, ok);
    if (!practice.found && parts[*session].practice) offer(practice, at, row_id, ok);
  }
  if (auto done = finish(); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace vexa::quiz
