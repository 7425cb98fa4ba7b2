// Readers of synced study rows: user settings, bookmarks, latest answers, ledger totals.
#include "vexa/progress/settings.h"
#include "vexa/quiz/study_readers.h"

#include "vexa/store/column_reads.h"
#include "vexa/store/row_store.h"
#include "vexa/records/kinds.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vexa::quiz {
namespace {

using store::StoreResult;
using store::TimeRead;

// Ties on the time fall back to the higher question id. Each map holds one entry per question, so
// this gives one fixed order however the hash map iterates.
bool latest_first(const LatestAnswer& a, const LatestAnswer& b) {
  if (a.answered_at != b.answered_at) return a.answered_at > b.answered_at;
  return a.question_id > b.question_id;
}

// The row id is carried only to settle ties between two answers to the same question; it is
// dropped when the result is built.
struct AnswerCandidate {
  LatestAnswer answer;
  std::string row_id;
};

// Newer by answer time, then by row id.
bool newer(const AnswerCandidate& a, const AnswerCandidate& b) {
  if (a.answer.answered_at != b.answer.answered_at) return a.answer.answered_at > b.answer.answered_at;
  return a.row_id > b.row_id;
}

// Moves the answers out, so the map's entries must not be read afterwards.
std::vector<LatestAnswer> sorted_latest(std::unordered_map<std::string, AnswerCandidate>& by_question) {
  std::vector<LatestAnswer> out;
  out.reserve(by_question.size());
  for (auto& [qid, c] : by_question) out.push_back(std::move(c.answer));
  std::sort(out.begin(), out.end(), latest_first);
  return out;
}

}  // namespace

// The inner joins decide what is listed: a bookmark is dropped when its question is inactive, has
// no topic either directly or through its subtopic, or belongs to another exam.
StoreResult<std::vector<BookmarkedQuestion>> bookmarked_questions(store::Connection& connection,
                                                                  std::string_view exam_id) {
  auto stmt = connection.prepare_cached(
      "SELECT q.id, json_extract(r.data, '$.createdAt') FROM rows r JOIN questions q ON q.id = "
      "json_extract(r.data, '$.questionId') AND q.is_active = 1 LEFT JOIN subtopics st ON st.id = "
      "q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON "
      "sj.id = t.subject_id AND sj.exam_id = ?1 WHERE r.kind = 'bookmarks' AND r.deleted_at IS "
      "NULL");
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto b = s.bind(1, exam_id); !b) return std::unexpected(b.error());
  std::vector<BookmarkedQuestion> out;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    BookmarkedQuestion b;
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    b.question_id = std::string(*id);
    std::int64_t created = 0;
    // A creation time that is missing or unreadable does not drop the bookmark; created_at is just
    // not set from it.
    if (store::column_time(s, 1, created) == store::TimeRead::Ok) b.created_at = created;
    out.push_back(std::move(b));
  }
  // Sorted here on the converted times, because SQLite would place any text value above every
  // number.
  std::sort(out.begin(), out.end(), [](const BookmarkedQuestion& a, const BookmarkedQuestion& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.question_id > b.question_id;
  });
  return out;
}

// Keeps one answer per question, in two sets: practice sessions alone, and all sessions. The query
// takes only rows whose selected option is text, so unanswered questions never replace an earlier
// answer.
StoreResult<LatestAnswers> latest_answers(store::Connection& connection, std::string_view exam_id,
                                          std::int64_t progress_reset_at) {
  auto stmt = connection.prepare_cached(
      "SELECT a.id, q.id, json_extract(a.data, '$.isCorrect'), json_extract(a.data, "
      "'$.answeredAt'), json_extract(a.data, '$.updatedAt'), json_extract(s.data, '$.mode'), "
      "json_extract(s.data, '$.startedAt'), json_extract(s.data, '$.guidedPhase'), t.id, "
      "t.subject_id FROM rows a JOIN rows s ON s.kind = 'sessions' AND s.id = "
      "json_extract(a.data, '$.sessionId') JOIN questions q ON q.id = json_extract(a.data, "
      "'$.questionId') AND q.is_active = 1 LEFT JOIN subtopics st ON st.id = q.subtopic_id JOIN "
      "topics t ON t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON sj.id = "
      "t.subject_id AND sj.exam_id = ?1 WHERE a.kind = 'sessionAnswers' AND json_type(a.data, "
      "'$.selectedOptionId') = 'text' AND json_extract(s.data, '$.examId') = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto b = s.bind(1, exam_id); !b) return std::unexpected(b.error());
  std::unordered_map<std::string, AnswerCandidate> practice, overall;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::int64_t started = 0;
    store::TimeRead st = store::column_time(s, 6, started);
    if (st == store::TimeRead::Unreadable) continue;
    // A session without a start counts as started at 0, so with a reset time of 0 or more the next
    // check drops it.
    if (st == store::TimeRead::Missing) started = 0;
    // Both the session and the answer must be later than the reset. An answer given after the
    // reset in a session begun before it does not count.
    if (started <= progress_reset_at) continue;
    std::int64_t at = 0;
    store::TimeRead ar = store::column_time(s, 3, at);
    // The update time stands in only when the answer time is missing. An unreadable answer time
    // drops the row instead.
    if (ar == store::TimeRead::Missing) ar = store::column_time(s, 4, at);
    if (ar == store::TimeRead::Unreadable) continue;
    if (ar == store::TimeRead::Missing) at = 0;
    if (at <= progress_reset_at) continue;
    auto mode = store::column_text_only(s, 5);
    // Guided sessions count only in their "post" phase. A missing phase also compares unequal to
    // "post", so it is skipped too.
    if (mode == "guided" && store::column_text_only(s, 7) != "post") continue;
    AnswerCandidate c;
    c.row_id = store::column_text_only(s, 0).value_or("");
    c.answer.question_id = store::column_text_only(s, 1).value_or("");
    {
      sqlite3_stmt* raw = s.raw();
      const int type = sqlite3_column_type(raw, 2);
      // The column type is checked first because SQLite would convert the text "1" to the number
      // 1. JSON true arrives as the integer 1 and counts as correct.
      c.answer.ok = (type == SQLITE_INTEGER && sqlite3_column_int64(raw, 2) == 1) ||
                    (type == SQLITE_FLOAT && sqlite3_column_double(raw, 2) == 1.0);
    }
    c.answer.topic_id = store::column_text_only(s, 8).value_or("");
    c.answer.subject_id = store::column_text_only(s, 9).value_or("");
    c.answer.answered_at = at;
    // The query has no ORDER BY, so each row is compared with the one held. Of two answers at 5000
    // with row ids "s-001" and "s-002", the second stays. The candidate is copied, since a
    // practice answer goes into both maps.
    auto keep = [&](std::unordered_map<std::string, AnswerCandidate>& map) {
      auto [it, inserted] = map.try_emplace(c.answer.question_id, c);
      if (!inserted && newer(c, it->second)) it->second = c;
    };
    if (mode == "practice") keep(practice);
    keep(overall);
  }
  LatestAnswers out;
  out.practice = sorted_latest(practice);
  out.overall = sorted_latest(overall);
  return out;
}

// An empty string means no usable id: the row is not an object, or the field is absent or not a
// string.
std::string row_question_id(const json::value& row) {
  if (!row.is_object()) return {};
  auto it = row.get_object().find("questionId");
  if (it == row.get_object().end() || !it->value().is_string()) return {};
  return std::string(it->value().get_string());
}

}  // namespace vexa::quiz
