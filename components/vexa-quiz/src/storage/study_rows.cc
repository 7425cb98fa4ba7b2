// Readers of synced study rows: user settings, bookmarks, latest answers, ledger totals.
#include "vexa/progress/settings.h"
#include "vexa/base/try.h"
#include "vexa/quiz/storage/study_rows.h"
#include "vexa/quiz/storage/answer_facts.h"

#include "vexa/store/column_reads.h"
#include "vexa/store/row_store.h"
#include "vexa/records/kinds.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

namespace vexa::quiz {
namespace {

using store::StoreResult;
using store::TimeRead;

// A time column compared with the reset: a missing time counts as 0; a time that reads as
// neither a number nor a date-time text leaves the row out.
bool time_after(const store::Statement& s, int column, std::int64_t since, std::int64_t& at) {
  at = 0;
  const store::TimeRead read = store::column_time(s, column, at);
  if (read == store::TimeRead::Unreadable) return false;
  if (read == store::TimeRead::Missing) at = 0;
  return at > since;
}

// A numeric column as a real (integers accepted); any other class is the statement's type error.
StoreResult<double> number_column(const store::Statement& s, int column) {
  if (auto real = store::column_real(s, column)) return *real;
  return s.column_double(column);
}

// The draws' columns: question id, subject, earned, possible, time (answeredAt, else updatedAt,
// else 0), row id. Joined to the exam's active questions.
#define VEXA_DRAW_COLUMNS                                                                         \
  "SELECT json_extract(r.data, '$.questionId'), t.subject_id, COALESCE(json_extract(r.data, "     \
  "'$.pointsEarned'), CASE WHEN json_extract(r.data, '$.isCorrect') = 1 THEN 1 ELSE 0 END), "     \
  "COALESCE(json_extract(r.data, '$.pointsPossible'), 1), COALESCE(json_extract(r.data, "         \
  "'$.answeredAt'), json_extract(r.data, '$.updatedAt'), 0) AS at, r.id "
#define VEXA_DRAW_JOINS                                                                           \
  "JOIN questions q ON q.id = json_extract(r.data, '$.questionId') AND q.is_active = 1 LEFT JOIN " \
  "subtopics st ON st.id = q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, "           \
  "st.topic_id) JOIN subjects sj ON sj.id = t.subject_id AND sj.exam_id = ?1 "
#define VEXA_RANDOM_SESSIONS_WHERE                                                                \
  "kind = 'sessions' AND json_extract(data, '$.examId') = ?1 AND json_extract(data, '$.mode') = " \
  "'random' AND (json_type(data, '$.startedAt') = 'text' OR COALESCE(json_extract(data, "         \
  "'$.startedAt'), 0) > ?2)"

// The random sessions' draws, read session by session: the random sessions (id, start time), then
// the answer rows of the counted ones (?2, a JSON array of ids) through the session answer index,
// so that only the random sessions' rows are read. Answer rows whose sessionId is a number sort
// before every text in the index; they join a session by the number's text form (column 6), as a
// comparison with the sessions' text id column would.
constexpr std::string_view kRandomSessionsSql =
    "SELECT id, json_extract(data, '$.startedAt') FROM rows WHERE " VEXA_RANDOM_SESSIONS_WHERE;
constexpr std::string_view kSessionDrawsSql =
    VEXA_DRAW_COLUMNS "FROM json_each(?2) AS w CROSS JOIN rows r INDEXED BY rows_session_answers "
    VEXA_DRAW_JOINS "WHERE r.kind = 'sessionAnswers' AND json_extract(r.data, '$.sessionId') = "
    "w.value AND json_type(r.data, '$.selectedOptionId') = 'text'";
constexpr std::string_view kNumberSessionDrawsSql =
    VEXA_DRAW_COLUMNS ", CAST(json_extract(r.data, '$.sessionId') AS TEXT) FROM rows r INDEXED BY "
    "rows_session_answers " VEXA_DRAW_JOINS "WHERE r.kind = 'sessionAnswers' AND "
    "json_extract(r.data, '$.sessionId') < '' AND json_type(r.data, '$.selectedOptionId') = 'text'";

#undef VEXA_DRAW_COLUMNS
#undef VEXA_DRAW_JOINS
#undef VEXA_RANDOM_SESSIONS_WHERE

// Other devices' running sessions of the exam (not retired, another lane). payloadJson is read
// only when it is valid JSON: one row another device wrote badly must not fail the whole list.
constexpr std::string_view kInProgressListingSql =
    "SELECT json_extract(data, '$.sessionId'), json_extract(data, '$.mode'), "
    "substr(json_extract(data, '$.scopeId'), 1, 64), json_extract(data, '$.progressCurrent'), "
    "json_extract(data, '$.progressTotal'), json_extract(data, '$.updatedAt'), CASE WHEN "
    "json_valid(json_extract(data, '$.payloadJson')) THEN substr(json_extract(json_extract(data, "
    "'$.payloadJson'), '$.title'), 1, 200) END FROM rows WHERE kind = 'inProgressSession' AND "
    "json_extract(data, '$.examId') = ?1 AND json_type(data, '$.deletedAt') IS NOT 'integer' AND "
    "json_type(data, '$.deletedAt') IS NOT 'real' AND COALESCE(json_extract(data, "
    "'$.claimDeviceId'), '') <> COALESCE(?2, '')";

// One session's answer rows in their order, through the session answer index.
constexpr std::string_view kSessionAnswersSql =
    "SELECT data FROM rows INDEXED BY rows_session_answers WHERE kind = 'sessionAnswers' "
    "AND json_extract(data, '$.sessionId') = ?1 ORDER BY COALESCE(json_extract(data, "
    "'$.orderIndex'), 0), id LIMIT ?2";

// Every synced session's exam id with its start time.
constexpr std::string_view kSessionExamsSql =
    "SELECT json_extract(data, '$.examId'), json_extract(data, '$.startedAt') FROM rows WHERE kind "
    "= 'sessions' AND json_extract(data, '$.examId') IS NOT NULL ORDER BY id";

// Column 0 the end time, column 1 the start time.
constexpr std::string_view kCadenceSql =
    "SELECT json_extract(data, '$.endedAt'), json_extract(data, '$.startedAt') FROM rows WHERE "
    "kind = 'sessions' AND json_extract(data, '$.examId') = ?1 AND json_extract(data, '$.mode') = "
    "'random' AND json_extract(data, '$.finished') = 1 AND (json_type(data, '$.startedAt') = "
    "'text' OR COALESCE(json_extract(data, '$.startedAt'), 0) > ?2) AND json_extract(data, "
    "'$.endedAt') IS NOT NULL";

constexpr std::string_view kFinishedSql =
    "SELECT json_extract(data, '$.startedAt') FROM rows WHERE kind = 'sessions' AND "
    "json_extract(data, '$.examId') = ?1 AND (json_type(data, '$.startedAt') = 'text' OR "
    "COALESCE(json_extract(data, '$.startedAt'), 0) > ?2) AND (COALESCE(json_extract(data, "
    "'$.mode'), '') <> 'guided' OR json_extract(data, '$.guidedPhase') = 'post') AND "
    "json_extract(data, '$.finished') = 1";

StoreResult<std::optional<DrawRow>> next_draw_row(store::Statement& s) {
  VEXA_TRY_ASSIGN(auto row, s.step());
  if (!row) return std::optional<DrawRow>{};
  DrawRow d;
  VEXA_TRY_ASSIGN(auto question, s.column_text(0));
  d.question_id = std::string(question);
  VEXA_TRY_ASSIGN(auto subject, s.column_text(1));
  d.subject_id = std::string(subject);
  VEXA_TRY_ASSIGN(auto earned, number_column(s, 2));
  VEXA_TRY_ASSIGN(auto possible, number_column(s, 3));
  d.earned = earned;
  d.possible = possible;
  if (s.column_count() > 5) d.row_id = store::column_text_only(s, 5).value_or("");
  return std::optional<DrawRow>{std::move(d)};
}

StoreResult<std::set<std::string>> collect_days(store::Statement& s, const DayOfMs& day_of) {
  std::set<std::string> days;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, s.step());
    if (!row) break;
    std::int64_t at = 0;
    if (store::column_time(s, 0, at) != store::TimeRead::Ok) continue;
    std::string day = day_of(at);
    if (!day.empty()) days.insert(std::move(day));
  }
  return days;
}


bool latest_first(const LatestAnswer& a, const LatestAnswer& b) {
  if (a.answered_at != b.answered_at) return a.answered_at > b.answered_at;
  return a.question_id > b.question_id;
}

}  // namespace

StoreResult<std::vector<BookmarkedQuestion>> bookmarked_questions(store::Connection& connection,
                                                                  std::string_view exam_id) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(
                     "SELECT q.id, json_extract(r.data, '$.createdAt') FROM rows r JOIN questions q ON q.id = "
                     "json_extract(r.data, '$.questionId') AND q.is_active = 1 LEFT JOIN subtopics st ON st.id = "
                     "q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON "
                     "sj.id = t.subject_id AND sj.exam_id = ?1 WHERE r.kind = 'bookmarks' AND r.deleted_at IS "
                     "NULL"));
  store::Statement& s = *stmt;
  VEXA_TRY(s.bind(1, exam_id));
  std::vector<BookmarkedQuestion> out;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, s.step());
    if (!row) break;
    BookmarkedQuestion b;
    VEXA_TRY_ASSIGN(auto id, s.column_text(0));
    b.question_id = std::string(id);
    std::int64_t created = 0;
    if (store::column_time(s, 1, created) == store::TimeRead::Ok) b.created_at = created;
    out.push_back(std::move(b));
  }
  std::sort(out.begin(), out.end(), [](const BookmarkedQuestion& a, const BookmarkedQuestion& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.question_id > b.question_id;
  });
  return out;
}

StoreResult<LatestAnswers> latest_answers(store::Connection& connection, std::string_view exam_id,
                                          std::int64_t progress_reset_at) {
  VEXA_TRY_ASSIGN(auto latest, latest_exam_answers(connection, exam_id, progress_reset_at));
  std::sort(latest.practice.begin(), latest.practice.end(), latest_first);
  std::sort(latest.overall.begin(), latest.overall.end(), latest_first);
  return latest;
}

std::string row_question_id(const json::value& row) {
  if (!row.is_object()) return {};
  auto it = row.get_object().find("questionId");
  if (it == row.get_object().end() || !it->value().is_string()) return {};
  return std::string(it->value().get_string());
}

StoreResult<std::int64_t> count_finished_sessions(store::Connection& connection,
                                                  std::string_view exam_id, std::int64_t since) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kFinishedSql));
  store::Statement& s = *stmt;
  VEXA_TRY(s.bind_all(exam_id, since));
  std::int64_t count = 0;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, s.step());
    if (!row) break;
    std::int64_t started = 0;
    if (time_after(s, 0, since, started)) ++count;
  }
  return count;
}

StoreResult<void> for_each_random_draw(store::Connection& connection, std::string_view exam_id,
                                       std::int64_t since, const std::function<void(DrawRow&)>& visit) {
  // Rows of statement s whose time (column 4) is after `since`; `keep` judges the rest.
  auto read = [&](store::Statement& s, auto keep) -> StoreResult<void> {
    for (;;) {
      VEXA_TRY_ASSIGN(auto next, next_draw_row(s));
      if (!next) return {};
      std::int64_t at = 0;
      if (!keep(s) || !time_after(s, 4, since, at)) continue;
      next->at = at;
      visit(*next);
    }
  };
  VEXA_TRY_ASSIGN(auto by_session, connection.prepare_cached(kSessionDrawsSql));
  VEXA_TRY_ASSIGN(auto by_number, connection.prepare_cached(kNumberSessionDrawsSql));
  VEXA_TRY_ASSIGN(auto sessions, connection.prepare_cached(kRandomSessionsSql));
  store::Statement& ss = *sessions;
  VEXA_TRY(ss.bind_all(exam_id, since));
  json::array ids;
  std::set<std::string> counted;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, ss.step());
    if (!row) break;
    std::int64_t started = 0;
    if (!time_after(ss, 1, since, started)) continue;
    auto id = store::column_text_only(ss, 0);
    if (id && counted.insert(*id).second) ids.emplace_back(*id);
  }
  if (ids.empty()) return {};
  store::Statement& s = *by_session;
  VEXA_TRY(s.bind_all(exam_id, json::write_json(ids)));
  VEXA_TRY(read(s, [](const store::Statement&) { return true; }));
  store::Statement& n = *by_number;
  VEXA_TRY(n.bind_all(exam_id));
  VEXA_TRY(read(n, [&](const store::Statement& row) {
    auto session = store::column_text_only(row, 6);
    return session && counted.contains(*session);
  }));
  return {};
}

StoreResult<std::vector<DrawRow>> load_random_draws(store::Connection& connection, std::string_view exam_id,
                                                    std::int64_t since) {
  std::vector<DrawRow> draws;
  VEXA_TRY(for_each_random_draw(connection, exam_id, since, [&](DrawRow& d) { draws.push_back(std::move(d)); }));
  std::sort(draws.begin(), draws.end(), [](const DrawRow& a, const DrawRow& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.row_id > b.row_id;
  });
  return draws;
}

StoreResult<std::set<std::string>> random_session_days(store::Connection& connection,
                                                       std::string_view exam_id, std::int64_t since,
                                                       const DayOfMs& day_of) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kCadenceSql));
  store::Statement& s = *stmt;
  VEXA_TRY(s.bind_all(exam_id, since));
  // A text start time passes the SQL filter unjudged; it is judged here by the time rules.
  return collect_days(s, [&](std::int64_t ended) -> std::string {
    std::int64_t started = 0;
    if (!time_after(s, 1, since, started)) return {};
    return day_of(ended);
  });
}

StoreResult<std::vector<InProgressListing>> in_progress_listing(store::Connection& connection,
                                                               std::string_view exam_id,
                                                               const std::optional<std::string>& lane) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kInProgressListingSql));
  store::Statement& s = *stmt;
  VEXA_TRY(s.bind_all(exam_id, lane));
  // NULL or the column's own class; any other class leaves the row out.
  auto optional_real = [&](int column, std::optional<double>& out) {
    if (store::column_type(s, column) == store::ColumnType::Null) return true;
    out = store::column_real(s, column);
    return out.has_value();
  };
  auto optional_text = [&](int column, std::optional<std::string>& out) {
    const store::ColumnType type = store::column_type(s, column);
    if (type == store::ColumnType::Null) return true;
    if (type != store::ColumnType::Text) return false;
    out = store::column_text_only(s, column);
    return true;
  };
  std::vector<InProgressListing> out;
  for (;;) {
    auto row = s.step();
    if (!row || !*row) break;  // a failing step ends the list with what was gathered
    InProgressListing l;
    if (!optional_text(0, l.session_id) || !optional_text(1, l.mode) || !optional_text(2, l.scope) ||
        !optional_real(3, l.current) || !optional_real(4, l.total)) {
      continue;
    }
    if (store::column_time(s, 5, l.updated_at) == store::TimeRead::Unreadable) continue;
    l.title = store::column_text_only(s, 6).value_or("");
    out.push_back(std::move(l));
  }
  return out;
}

StoreResult<std::vector<json::object>> load_session_answers(store::Connection& connection,
                                                            std::string_view session_id, std::int64_t limit) {
  // Through the session answer index: one session's rows, not the whole answer history.
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kSessionAnswersSql));
  store::Statement& s = *stmt;
  VEXA_TRY(s.bind_all(session_id, limit));
  std::vector<json::object> out;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, s.step());
    if (!row) break;
    VEXA_TRY_ASSIGN(auto text, s.column_text(0));
    auto parsed = json::parse_json(text);
    if (parsed && parsed->is_object()) out.push_back(std::move(parsed->get_object()));
  }
  return out;
}

StoreResult<std::vector<SessionExamStart>> session_exam_starts(store::Connection& connection) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kSessionExamsSql));
  store::Statement& s = *stmt;
  std::vector<SessionExamStart> out;
  for (;;) {
    VEXA_TRY_ASSIGN(auto row, s.step());
    if (!row) break;
    // An exam id that is no text can match no catalogue id (the session still counts as one).
    std::int64_t at = 0;
    out.push_back(SessionExamStart{store::column_text_only(s, 0),
                                   store::column_time(s, 1, at) == store::TimeRead::Ok ? std::optional(at)
                                                                                       : std::nullopt});
  }
  return out;
}

}  // namespace vexa::quiz
