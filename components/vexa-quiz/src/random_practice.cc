// Random practice figures: draws, passes, cadence and the day arithmetic.
#include "vexa/quiz/random_practice.h"

#include "vexa/progress/study_day.h"

#include "vexa/store/column_reads.h"
#include "vexa/records/dart_time.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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
StoreResult<double> column_real(const store::Statement& s, int column) {
  sqlite3_stmt* raw = s.raw();
  const int type = sqlite3_column_type(raw, column);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(raw, column));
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

// Every answer row of the exam's random sessions in one scan (a store without the session answer
// index). Column 6 is the session's start time.
constexpr std::string_view kDrawsSql =
    "WITH s AS ( SELECT id, json_extract(data, '$.startedAt') AS started FROM rows WHERE "
    VEXA_RANDOM_SESSIONS_WHERE " ) " VEXA_DRAW_COLUMNS ", s.started FROM rows r JOIN s ON s.id = "
    "json_extract(r.data, '$.sessionId') " VEXA_DRAW_JOINS "WHERE r.kind = 'sessionAnswers' AND "
    "json_type(r.data, '$.selectedOptionId') = 'text'";

// The same draws read session by session: the random sessions (id, start time), then the answer
// rows of the counted ones (?2, a JSON array of ids) through the session answer index, so that
// only the random sessions' rows are read. Answer rows whose sessionId is a number sort before
// every text in the index; they join a session by the number's text form (column 6), as the
// comparison with the text id column does in the scan.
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

constexpr std::string_view kSubjectTotalsSql =
    "SELECT t.subject_id, count(*) FROM questions q LEFT JOIN subtopics st ON st.id = "
    "q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON "
    "sj.id = t.subject_id AND sj.exam_id = ?1 WHERE q.is_active = 1 GROUP BY 1 ORDER BY "
    "min(sj.display_order), 1";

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

}  // namespace

json::array random_subject_progress(const std::vector<std::pair<std::string, std::int64_t>>& subjects,
                                    const std::map<std::string, DrawHistogram>& histograms,
                                    const std::map<std::string, DrawTotals>& totals) {
  static const DrawHistogram kNoDraws;
  static const DrawTotals kNoTotals;
  json::array out;
  out.reserve(subjects.size());
  for (const auto& [subject, total] : subjects) {
    auto h = histograms.find(subject);
    const DrawHistogram& histogram = h == histograms.end() ? kNoDraws : h->second;
    auto t = totals.find(subject);
    const DrawTotals& sums = t == totals.end() ? kNoTotals : t->second;
    std::int64_t pass = 1, done = 0;
    if (total >= 1) {
      std::int64_t distinct = 0;
      std::optional<std::int64_t> fewest;
      for (const auto& [count, questions] : histogram) {
        if (count <= 0 || questions <= 0) continue;
        distinct += questions;
        fewest = fewest ? std::min(*fewest, count) : count;
      }
      const std::int64_t completed = fewest && distinct >= total ? *fewest : 0;
      pass = completed + 1;
      for (const auto& [count, questions] : histogram) {
        if (questions > 0 && count > completed) done += questions;
      }
      done = std::clamp<std::int64_t>(done, 0, total);
    }
    json::object record;
    record["subjectId"] = subject;
    record["total"] = total;
    record["pass"] = pass;
    record["done"] = done;
    record["drawn"] = sums.drawn;
    if (!(sums.possible > 0)) {
      record["accuracy"] = 0.0;
    } else {
      const double accuracy = sums.earned / sums.possible;
      record["accuracy"] = std::isfinite(accuracy) ? json::value(accuracy) : json::value(nullptr);
    }
    out.emplace_back(std::move(record));
  }
  return out;
}

std::int64_t sum_drawn(const json::array& records) {
  std::int64_t sum = 0;
  for (const json::value& r : records) {
    if (!r.is_object()) continue;
    const json::value* drawn = r.get_object().if_contains("drawn");
    if (drawn == nullptr) continue;
    if (drawn->is_int64()) {
      sum += drawn->get_int64();
    } else if (drawn->is_uint64() && drawn->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      sum += static_cast<std::int64_t>(drawn->get_uint64());
    }
  }
  return sum;
}

StoreResult<std::optional<DrawRow>> next_subject_count_row(store::Statement& s) {
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<DrawRow>{};
  DrawRow d;
  auto question = s.column_text(0);
  if (!question) return std::unexpected(question.error());
  d.question_id = std::string(*question);
  auto subject = s.column_text(1);
  if (!subject) return std::unexpected(subject.error());
  d.subject_id = std::string(*subject);
  auto earned = column_real(s, 2);
  if (!earned) return std::unexpected(earned.error());
  auto possible = column_real(s, 3);
  if (!possible) return std::unexpected(possible.error());
  d.earned = *earned;
  d.possible = *possible;
  if (s.column_count() > 5) d.row_id = store::column_text_only(s, 5).value_or("");
  return std::optional<DrawRow>{std::move(d)};
}

StoreResult<std::optional<std::pair<std::string, std::int64_t>>> next_id_count_row(
    store::Statement& s) {
  using Out = std::optional<std::pair<std::string, std::int64_t>>;
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return Out{};
  auto id = s.column_text(0);
  if (!id) return std::unexpected(id.error());
  std::string subject(*id);
  auto count = s.column_int64(1);
  if (!count) return std::unexpected(count.error());
  return Out{std::pair{std::move(subject), *count}};
}

StoreResult<std::set<std::string>> collect_days(store::Statement& s, const DayOfMs& day_of) {
  std::set<std::string> days;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::int64_t at = 0;
    if (store::column_time(s, 0, at) != store::TimeRead::Ok) continue;
    std::string day = day_of(at);
    if (!day.empty()) days.insert(std::move(day));
  }
  return days;
}

std::vector<bool> cadence_flags(const std::vector<std::string>& days, const std::set<std::string>& set) {
  std::vector<bool> out;
  out.reserve(days.size());
  for (const std::string& d : days) out.push_back(set.contains(d));
  return out;
}

StoreResult<std::int64_t> count_finished_sessions(store::Connection& connection,
                                                  std::string_view exam_id, std::int64_t since) {
  auto stmt = connection.prepare_cached(kFinishedSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto b = s.bind_all(exam_id, since); !b) return std::unexpected(b.error());
  std::int64_t count = 0;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::int64_t started = 0;
    if (time_after(s, 0, since, started)) ++count;
  }
  return count;
}

StoreResult<std::vector<DrawRow>> load_random_draws(store::Connection& connection,
                                                    std::string_view exam_id, std::int64_t since) {
  std::vector<DrawRow> draws;
  // Rows of statement s whose time (column 4) is after `since`; `keep` judges the rest.
  auto read = [&](store::Statement& s, auto keep) -> StoreResult<void> {
    for (;;) {
      auto next = next_subject_count_row(s);
      if (!next) return std::unexpected(next.error());
      if (!*next) return {};
      std::int64_t at = 0;
      if (!keep(s) || !time_after(s, 4, since, at)) continue;
      (*next)->at = at;
      draws.push_back(std::move(**next));
    }
  };
  auto by_session = connection.prepare_cached(kSessionDrawsSql);
  auto by_number = connection.prepare_cached(kNumberSessionDrawsSql);
  if (!by_session || !by_number) {
    auto stmt = connection.prepare_cached(kDrawsSql);
    if (!stmt) return std::unexpected(stmt.error());
    store::Statement& s = **stmt;
    if (auto b = s.bind_all(exam_id, since); !b) return std::unexpected(b.error());
    auto done = read(s, [&](const store::Statement& row) {
      std::int64_t started = 0;
      return time_after(row, 6, since, started);
    });
    if (!done) return std::unexpected(done.error());
  } else {
    auto sessions = connection.prepare_cached(kRandomSessionsSql);
    if (!sessions) return std::unexpected(sessions.error());
    store::Statement& ss = **sessions;
    if (auto b = ss.bind_all(exam_id, since); !b) return std::unexpected(b.error());
    json::array ids;
    std::set<std::string> counted;
    for (;;) {
      auto row = ss.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      std::int64_t started = 0;
      if (!time_after(ss, 1, since, started)) continue;
      auto id = store::column_text_only(ss, 0);
      if (id && counted.insert(*id).second) ids.emplace_back(*id);
    }
    if (!ids.empty()) {
      store::Statement& s = **by_session;
      if (auto b = s.bind_all(exam_id, json::write_json(ids)); !b) return std::unexpected(b.error());
      if (auto done = read(s, [](const store::Statement&) { return true; }); !done) {
        return std::unexpected(done.error());
      }
      store::Statement& n = **by_number;
      if (auto b = n.bind_all(exam_id); !b) return std::unexpected(b.error());
      auto done = read(n, [&](const store::Statement& row) {
        auto session = store::column_text_only(row, 6);
        return session && counted.contains(*session);
      });
      if (!done) return std::unexpected(done.error());
    }
  }
  std::sort(draws.begin(), draws.end(), [](const DrawRow& a, const DrawRow& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.row_id > b.row_id;
  });
  return draws;
}

StoreResult<std::vector<std::pair<std::string, std::int64_t>>> load_subject_totals(
    store::Connection& connection, std::string_view exam_id) {
  auto stmt = connection.prepare_cached(kSubjectTotalsSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto b = s.bind_all(exam_id); !b) return std::unexpected(b.error());
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (;;) {
    auto next = next_id_count_row(s);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    out.push_back(std::move(**next));
  }
  return out;
}

StoreResult<std::set<std::string>> random_session_days(store::Connection& connection,
                                                       std::string_view exam_id, std::int64_t since,
                                                       const DayOfMs& day_of) {
  auto stmt = connection.prepare_cached(kCadenceSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto b = s.bind_all(exam_id, since); !b) return std::unexpected(b.error());
  // A text start time passes the SQL filter unjudged; it is judged here by the time rules.
  return collect_days(s, [&](std::int64_t ended) -> std::string {
    std::int64_t started = 0;
    if (!time_after(s, 1, since, started)) return {};
    return day_of(ended);
  });
}

StoreResult<RandomPracticeFigures> random_practice_figures(store::Connection& connection,
                                                           std::string_view exam_id,
                                                           std::int64_t since, std::string_view today,
                                                           const DayOfMs& day_of) {
  auto draws = load_random_draws(connection, exam_id, since);
  if (!draws) return std::unexpected(draws.error());
  std::map<std::string, std::unordered_map<std::string, std::int64_t>> per_question;
  std::map<std::string, DrawTotals> totals;
  for (const DrawRow& d : *draws) {
    ++per_question[d.subject_id][d.question_id];
    DrawTotals& t = totals[d.subject_id];
    ++t.drawn;
    t.earned += d.earned;
    t.possible += d.possible;
  }
  std::map<std::string, DrawHistogram> histograms;
  for (const auto& [subject, counts] : per_question) {
    DrawHistogram& h = histograms[subject];
    for (const auto& [question, count] : counts) ++h[count];
  }
  auto subjects = load_subject_totals(connection, exam_id);
  if (!subjects) return std::unexpected(subjects.error());
  RandomPracticeFigures figures;
  figures.subjects = random_subject_progress(*subjects, histograms, totals);
  figures.drawn = sum_drawn(figures.subjects);
  const std::size_t recent = std::min<std::size_t>(draws->size(), 60);
  figures.recent.assign(draws->begin(), draws->begin() + static_cast<std::ptrdiff_t>(recent));
  auto days = random_session_days(connection, exam_id, since, day_of);
  if (!days) return std::unexpected(days.error());
  figures.cadence = cadence_flags(progress::last_seven_days(today), *days);
  return figures;
}

}  // namespace vexa::quiz
