// Reference readers for the answers' read model and time order: the same answers as
// `for_each_exam_answer`, read straight from the synced rows with one join over them, the latest
// answers folded one answer at a time, and the random sessions' draws in one join instead of
// session by session through the session answer index. Slow (the scan reads every answer row's whole document), so
// only tests and benchmarks use them, to check the fast reads against them.
#pragma once

#include "vexa/quiz/storage/answer_facts.h"
#include "vexa/quiz/storage/study_rows.h"
#include "vexa/store/column_reads.h"
#include "vexa/store/connection.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vexa::quiz::testing {

// Answer row id, session id, question id, topic, subject, then the answer members (pick type,
// first pick, picks JSON, isCorrect type, isCorrect, earned, possible, answeredAt, updatedAt),
// then the session's mode, guidedPhase, startedAt, finished.
inline constexpr std::string_view kExamAnswersScanSql =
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

namespace full_scan_detail {

inline std::optional<std::string_view> text(const store::Statement& s, int column) {
  if (store::column_type(s, column) != store::ColumnType::Text) return std::nullopt;
  auto t = s.column_text(column);
  if (!t) return std::nullopt;
  return *t;
}

inline bool one(const store::Statement& s, int column) { return store::column_real(s, column) == 1.0; }

inline StoredTime time(const store::Statement& s, int column) {
  StoredTime t;
  switch (store::column_time(s, column, t.ms)) {
    case store::TimeRead::Missing: t = StoredTime{StoredTime::Read::Missing, 0}; break;
    case store::TimeRead::Ok: t.read = StoredTime::Read::Ok; break;
    case store::TimeRead::Unreadable: t = StoredTime{StoredTime::Read::Unreadable, 0}; break;
  }
  return t;
}

}  // namespace full_scan_detail

// Every answer of the exam as `for_each_exam_answer` gives it, in no particular order.
inline store::StoreResult<void> for_each_exam_answer_scan(store::Connection& connection, std::string_view exam_id,
                                                          const ExamAnswerVisit& visit) {
  using namespace full_scan_detail;
  auto stmt = connection.prepare(kExamAnswersScanSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = *stmt;
  if (auto bound = s.bind_all(exam_id); !bound) return bound;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    ExamAnswerFact f;
    f.row_id = text(s, 0).value_or("");
    f.session_id = text(s, 1).value_or("");
    f.question_id = text(s, 2).value_or("");
    f.topic_id = text(s, 3).value_or("");
    f.subject_id = text(s, 4).value_or("");
    f.pick_is_text = text(s, 5) == "text";
    if (f.pick_is_text) f.first_pick = text(s, 6);
    f.picks_json = text(s, 7);
    const auto ok_type = text(s, 8);
    f.ok_is_bool = ok_type == "true" || ok_type == "false";
    f.ok = one(s, 9);
    f.earned = store::column_real(s, 10);
    f.possible = store::column_real(s, 11);
    f.answered_at = time(s, 12);
    f.updated_at = time(s, 13);
    f.mode = text(s, 14);
    f.guided_phase = text(s, 15);
    f.started_at = time(s, 16);
    f.finished = one(s, 17);
    visit(f);
  }
}

// The latest answers as `latest_answers` gives them, folded over every answer of the read model
// one at a time instead of read through the answers' time order.
inline store::StoreResult<LatestAnswers> latest_answers_by_fold(store::Connection& connection, std::string_view exam_id,
                                                                std::int64_t reset) {
  struct Candidate {
    LatestAnswer answer;
    std::string row_id;
  };
  std::map<std::string, Candidate, std::less<>> practice, overall;
  auto keep = [](std::map<std::string, Candidate, std::less<>>& best, const ExamAnswerFact& f, std::int64_t at) {
    auto it = best.find(f.question_id);
    if (it != best.end() && std::tie(at, f.row_id) <= std::tie(it->second.answer.answered_at, it->second.row_id)) return;
    best[std::string(f.question_id)] = Candidate{
        LatestAnswer{std::string(f.question_id), f.ok, std::string(f.topic_id), std::string(f.subject_id), at},
        std::string(f.row_id)};
  };
  auto read = for_each_exam_answer(connection, exam_id, [&](const ExamAnswerFact& f) {
    if (!f.pick_is_text) return;
    if (f.started_at.read == StoredTime::Read::Unreadable || f.started_at.ms <= reset) return;
    const StoredTime& when = f.answered_at.read == StoredTime::Read::Missing ? f.updated_at : f.answered_at;
    if (when.read == StoredTime::Read::Unreadable || when.ms <= reset) return;
    if (f.mode == "guided" && f.guided_phase != "post") return;
    if (f.mode == "practice") keep(practice, f, when.ms);
    keep(overall, f, when.ms);
  });
  if (!read) return std::unexpected(read.error());
  // Newest first, then question id descending.
  auto sorted = [](const std::map<std::string, Candidate, std::less<>>& best) {
    std::vector<LatestAnswer> out;
    for (const auto& [question, c] : best) out.push_back(c.answer);
    std::sort(out.begin(), out.end(), [](const LatestAnswer& a, const LatestAnswer& b) {
      return std::tie(a.answered_at, a.question_id) > std::tie(b.answered_at, b.question_id);
    });
    return out;
  };
  return LatestAnswers{sorted(practice), sorted(overall)};
}

// Every answered row of the exam's random sessions, joined to its session by id without the session
// answer index: question id, subject, earned, possible, time (answeredAt, else updatedAt, else 0),
// row id, the session's start.
inline constexpr std::string_view kDrawsScanSql =
    "WITH s AS ( SELECT id, json_extract(data, '$.startedAt') AS started FROM rows WHERE kind = "
    "'sessions' AND json_extract(data, '$.examId') = ?1 AND json_extract(data, '$.mode') = 'random' "
    "AND (json_type(data, '$.startedAt') = 'text' OR COALESCE(json_extract(data, '$.startedAt'), 0) "
    "> ?2) ) SELECT json_extract(r.data, '$.questionId'), t.subject_id, COALESCE(json_extract(r.data, "
    "'$.pointsEarned'), CASE WHEN json_extract(r.data, '$.isCorrect') = 1 THEN 1 ELSE 0 END), "
    "COALESCE(json_extract(r.data, '$.pointsPossible'), 1), COALESCE(json_extract(r.data, "
    "'$.answeredAt'), json_extract(r.data, '$.updatedAt'), 0), r.id, s.started FROM rows r JOIN s "
    "ON s.id = json_extract(r.data, '$.sessionId') JOIN questions q ON q.id = json_extract(r.data, "
    "'$.questionId') AND q.is_active = 1 LEFT JOIN subtopics st ON st.id = q.subtopic_id JOIN topics "
    "t ON t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON sj.id = t.subject_id AND "
    "sj.exam_id = ?1 WHERE r.kind = 'sessionAnswers' AND json_type(r.data, '$.selectedOptionId') = "
    "'text'";

// The draws as `load_random_draws` gives them (newest first, then row id descending), read in one
// scan of every answer row.
inline store::StoreResult<std::vector<DrawRow>> load_random_draws_scan(store::Connection& connection,
                                                                       std::string_view exam_id, std::int64_t since) {
  using namespace full_scan_detail;
  auto after = [&](const store::Statement& s, int column, std::int64_t& at) {
    at = 0;
    const store::TimeRead read = store::column_time(s, column, at);
    if (read == store::TimeRead::Missing) at = 0;
    return read != store::TimeRead::Unreadable && at > since;
  };
  auto stmt = connection.prepare(kDrawsScanSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = *stmt;
  if (auto bound = s.bind_all(exam_id, since); !bound) return std::unexpected(bound.error());
  std::vector<DrawRow> draws;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::int64_t started = 0;
    DrawRow d;
    if (!after(s, 6, started) || !after(s, 4, d.at)) continue;
    d.question_id = text(s, 0).value_or("");
    d.subject_id = text(s, 1).value_or("");
    d.earned = store::column_real(s, 2).value_or(0);
    d.possible = store::column_real(s, 3).value_or(0);
    d.row_id = text(s, 5).value_or("");
    draws.push_back(std::move(d));
  }
  std::sort(draws.begin(), draws.end(), [](const DrawRow& a, const DrawRow& b) {
    return std::tie(a.at, a.row_id) > std::tie(b.at, b.row_id);
  });
  return draws;
}

}  // namespace vexa::quiz::testing
