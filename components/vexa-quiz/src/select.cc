// Question pools of every quiz mode and source, and the quiz shuffle.
#include "vexa/quiz/select.h"

#include "vexa/quiz/storage/quiz_sessions.h"

#include "vexa/store/column_reads.h"
#include "vexa/quiz/portable.h"

#include <algorithm>
#include <cmath>

namespace vexa::quiz {
namespace {

using store::StoreResult;

std::vector<std::string> first_n(std::vector<std::string> ids, std::uint64_t n) {
  if (ids.size() > n) ids.resize(n);
  return ids;
}

const json::value* member(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}

std::optional<std::string> text_member(const json::object& o, std::string_view key) {
  const json::value* v = member(o, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

bool fits_items(const content::QuestionRecord& q) {
  const std::size_t active = static_cast<std::size_t>(std::count_if(
      q.options.begin(), q.options.end(), [](const content::QuestionOption& o) { return o.is_active; }));
  return active >= 2 && active <= 10;
}

}  // namespace

double unit_interval(std::mt19937_64& rng) {
  return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

std::vector<std::string> shuffled(const std::vector<std::string>& list, std::mt19937_64& rng) {
  std::vector<std::string> out = list;
  for (std::size_t i = out.size(); i >= 2; --i) {
    const auto j = static_cast<std::size_t>(std::floor(unit_interval(rng) * static_cast<double>(i)));
    std::swap(out[i - 1], out[std::min(j, i - 1)]);
  }
  return out;
}

std::vector<std::string> pick_mock(const std::vector<std::string>& ids, std::uint64_t length,
                                   std::mt19937_64& rng) {
  return first_n(shuffled(ids, rng), length);
}

std::vector<std::string> pick_least_drawn(const std::vector<std::string>& ids,
                                          const DrawCounts& counts, std::uint64_t length,
                                          std::mt19937_64& rng) {
  const std::uint64_t n = std::min<std::uint64_t>(length, ids.size());
  std::vector<std::string> out;
  if (n == 0) return out;
  std::map<std::int64_t, std::vector<std::string>> groups;
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    auto it = counts.find(id);
    const std::int64_t count = it == counts.end() || it->second < 1 ? 0 : it->second;
    groups[count].push_back(id);
  }
  for (auto& [count, group] : groups) {
    for (std::string& id : shuffled(group, rng)) {
      if (out.size() >= n) return out;
      out.push_back(std::move(id));
    }
  }
  return out;
}

std::vector<std::string> fill_practice(const std::vector<std::string>& ids, std::uint64_t length,
                                       std::mt19937_64& rng) {
  std::vector<std::string> out;
  if (ids.empty() || length == 0) return out;
  out.reserve(length);
  while (out.size() < length) {
    std::vector<std::string> pass = shuffled(ids, rng);
    const std::size_t take = std::min<std::uint64_t>(pass.size(), length - out.size());
    for (std::size_t i = 0; i < take; ++i) out.push_back(std::move(pass[i]));
  }
  return out;
}

std::vector<std::string> take_mistakes_slice(const std::vector<std::string>& ids,
                                             bool longest_untouched, std::uint64_t length,
                                             std::mt19937_64& rng) {
  std::vector<std::string> list = ids;
  if (longest_untouched) std::reverse(list.begin(), list.end());
  if (list.size() >= length) list.resize(length);
  return shuffled(list, rng);
}

std::unordered_set<std::string> wrong_question_ids(const std::vector<LatestAnswer>& list,
                                                   const std::optional<std::string>& subject) {
  std::unordered_set<std::string> out;
  if (!subject) return out;
  for (const LatestAnswer& a : list) {
    if (!a.ok && a.subject_id == *subject) out.insert(a.question_id);
  }
  return out;
}

std::vector<std::string> filter_pool_items(const std::vector<LatestAnswer>& list,
                                           const std::optional<std::string>& subject,
                                           const std::unordered_set<std::string>& topics) {
  std::vector<std::string> out;
  for (const LatestAnswer& a : list) {
    if (a.ok) continue;
    if (subject && a.subject_id != *subject) continue;
    if (!topics.empty() && !topics.contains(a.topic_id)) continue;
    out.push_back(a.question_id);
  }
  return out;
}

std::vector<std::string> retain_subject_ids(const std::vector<std::string>& ids,
                                            const content::QuestionMap& questions,
                                            std::string_view subject) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    auto it = questions.find(id);
    if (it != questions.end() && it->second.subject_id == subject) out.push_back(id);
  }
  return out;
}

std::vector<std::string> collect_question_ids(const std::vector<json::object>& rows) {
  std::vector<std::string> out;
  for (const json::object& row : rows) {
    if (auto id = json_question_id(row)) out.push_back(std::move(*id));
  }
  return out;
}

bool is_guided_pre_phase(const json::object& row) {
  return text_member(row, "mode") == "guided" && text_member(row, "guidedPhase") == "pre";
}

std::vector<std::string> collect_mistake_ids(const std::vector<json::object>& answer_rows,
                                             const content::QuestionMap& questions,
                                             std::string_view exam_id) {
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  for (const json::object& row : answer_rows) {
    const json::value* correct = member(row, "isCorrect");
    if (correct && correct->is_bool() && correct->get_bool()) continue;
    std::string qid = row_question_id(row);
    if (taken.contains(qid)) continue;
    auto it = questions.find(qid);
    if (it == questions.end() || it->second.exam_id != exam_id || !it->second.is_active ||
        !fits_items(it->second)) {
      continue;
    }
    taken.insert(qid);
    out.push_back(std::move(qid));
    if (out.size() >= 250) break;
  }
  return out;
}

StoreResult<std::optional<std::string>> topic_subject_in_exam(store::Connection& connection,
                                                              std::string_view exam_id,
                                                              std::string_view topic_id) {
  auto stmt = connection.prepare_cached(
      "SELECT t.subject_id FROM topics t JOIN subjects s ON s.id = t.subject_id WHERE t.id = ?1 "
      "AND s.exam_id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(topic_id, exam_id); !b) return std::unexpected(b.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto text = (*stmt)->column_text(0);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>{std::string(*text)};
}

StoreResult<bool> subject_in_exam(store::Connection& connection, std::string_view exam_id,
                                  std::string_view subject_id) {
  auto stmt = connection.prepare_cached("SELECT 1 FROM subjects WHERE id = ?1 AND exam_id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(subject_id, exam_id); !b) return std::unexpected(b.error());
  return (*stmt)->step();
}

StoreResult<std::vector<QuestionCandidate>> candidate_questions(store::Connection& connection,
                                                        std::string_view subject_id,
                                                        const std::optional<std::string>& topic_id) {
  // The same rows as "... FROM questions q LEFT JOIN subtopics st ON st.id = q.subtopic_id JOIN
  // topics t ON t.id = COALESCE(q.topic_id, st.topic_id) WHERE t.subject_id = ?1 AND
  // q.is_active = 1 ORDER BY q.id", written as two halves (own topic, else the subtopic's) so
  // that each walks the subject's topics through an index instead of scanning every question.
  auto stmt = connection.prepare_cached(
      "SELECT id, tid FROM (SELECT q.id AS id, t.id AS tid FROM topics t JOIN questions q ON "
      "q.topic_id = t.id WHERE t.subject_id = ?1 AND q.is_active = 1 AND (?2 IS NULL OR t.id = ?2) "
      "UNION ALL SELECT q.id, t.id FROM topics t JOIN subtopics st ON st.topic_id = t.id JOIN "
      "questions q ON q.subtopic_id = st.id WHERE q.topic_id IS NULL AND t.subject_id = ?1 AND "
      "q.is_active = 1 AND (?2 IS NULL OR t.id = ?2)) ORDER BY id");
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto b = s.bind_all(subject_id, topic_id); !b) return std::unexpected(b.error());
  std::vector<QuestionCandidate> out;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto topic = s.column_text(1);
    if (!topic) return std::unexpected(topic.error());
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    out.push_back(QuestionCandidate{std::string(*id), std::string(*topic)});
  }
  return out;
}

namespace {

// The answer of one synced row counted as a draw: its time (answeredAt, else updatedAt, else 0)
// read with the phone app's time rules must be later than the reset; a time that does not read
// leaves the row out. Columns: at, then the fallback time; the question id at `qid`.
void count_synced_draw(const store::Statement& s, int qid, int at_column,
                       std::int64_t progress_reset_at, DrawCounts& counts) {
  std::int64_t at = 0;
  auto read = store::column_time(s, at_column, at);
  if (read == store::TimeRead::Missing) read = store::column_time(s, at_column + 1, at);
  if (read == store::TimeRead::Unreadable) return;
  if (read == store::TimeRead::Missing) at = 0;
  if (at <= progress_reset_at) return;
  if (auto id = store::column_text_only(s, qid)) ++counts[*id];
}

// Random sessions of the exam; their start times are judged in C++.
constexpr std::string_view kRandomSessionsSql =
    "SELECT id, json_extract(data, '$.startedAt') FROM rows WHERE kind = 'sessions' AND "
    "json_extract(data, '$.examId') = ?1 AND json_extract(data, '$.mode') = 'random'";

#define VEXA_DRAW_ANSWER_JOINS                                                                   \
  "JOIN questions q ON q.id = json_extract(r.data, '$.questionId') AND q.is_active = 1 LEFT "    \
  "JOIN subtopics st ON st.id = q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, "     \
  "st.topic_id) AND t.subject_id = ?2 "

// The answers of the sessions in ?1 (a JSON array of ids), found through the session answer
// index: only those sessions' rows are read, never the whole answer history. A store without the
// index fails to prepare these statements and the scan below is used instead.
constexpr std::string_view kSessionDrawsSql =
    "SELECT q.id, json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt') FROM "
    "json_each(?1) AS w CROSS JOIN rows r INDEXED BY rows_session_answers " VEXA_DRAW_ANSWER_JOINS
    "WHERE r.kind = 'sessionAnswers' AND json_extract(r.data, '$.sessionId') = w.value AND "
    "json_type(r.data, '$.selectedOptionId') = 'text'";

// Answer rows whose sessionId is a number (they sort before every text in the index). Joined to a
// session by the session id's text form, as a comparison with the text id column would.
constexpr std::string_view kNumberSessionDrawsSql =
    "SELECT q.id, json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt'), "
    "CAST(json_extract(r.data, '$.sessionId') AS TEXT) FROM rows r INDEXED BY rows_session_answers "
    VEXA_DRAW_ANSWER_JOINS
    "WHERE r.kind = 'sessionAnswers' AND json_extract(r.data, '$.sessionId') < '' AND "
    "json_type(r.data, '$.selectedOptionId') = 'text'";

// Every answer row of the random sessions of the exam in one scan.
constexpr std::string_view kScanDrawsSql =
    "SELECT q.id, json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt'), "
    "json_extract(s.data, '$.startedAt') FROM rows r JOIN rows s ON s.kind = 'sessions' AND s.id "
    "= json_extract(r.data, '$.sessionId') " VEXA_DRAW_ANSWER_JOINS
    "WHERE r.kind = 'sessionAnswers' AND json_type(r.data, '$.selectedOptionId') = 'text' AND "
    "json_extract(s.data, '$.examId') = ?1 AND json_extract(s.data, '$.mode') = 'random'";

#undef VEXA_DRAW_ANSWER_JOINS

bool started_after(const store::Statement& s, int column, std::int64_t progress_reset_at) {
  std::int64_t started = 0;
  if (store::column_time(s, column, started) == store::TimeRead::Unreadable) return false;
  return started > progress_reset_at;
}

StoreResult<void> synced_draws_by_scan(store::Connection& connection, std::string_view exam_id,
                                       std::string_view subject_id,
                                       std::int64_t progress_reset_at, DrawCounts& counts) {
  auto stmt = connection.prepare_cached(kScanDrawsSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto b = s.bind_all(exam_id, subject_id); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (started_after(s, 3, progress_reset_at)) count_synced_draw(s, 0, 1, progress_reset_at, counts);
  }
}

}  // namespace

StoreResult<DrawCounts> random_draw_counts(store::Connection& connection,
                                           std::string_view exam_id, std::string_view subject_id,
                                           std::int64_t progress_reset_at) {
  DrawCounts counts;
  // Synced answers of random sessions. Times are compared here, after reading them with the
  // phone app's time rules, never by SQLite (which sorts any text above any number).
  auto by_session = connection.prepare_cached(kSessionDrawsSql);
  auto by_number = connection.prepare_cached(kNumberSessionDrawsSql);
  if (!by_session || !by_number) {
    if (auto scanned = synced_draws_by_scan(connection, exam_id, subject_id, progress_reset_at, counts);
        !scanned) {
      return std::unexpected(scanned.error());
    }
  } else {
    auto sessions = connection.prepare_cached(kRandomSessionsSql);
    if (!sessions) return std::unexpected(sessions.error());
    store::Statement& ss = **sessions;
    if (auto b = ss.bind(1, exam_id); !b) return std::unexpected(b.error());
    json::array ids;
    std::unordered_set<std::string> id_set;
    for (;;) {
      auto row = ss.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      if (!started_after(ss, 1, progress_reset_at)) continue;
      auto id = store::column_text_only(ss, 0);
      if (id && id_set.insert(*id).second) ids.emplace_back(*id);
    }
    if (!ids.empty()) {
      store::Statement& s = **by_session;
      if (auto b = s.bind_all(json::write_json(ids), subject_id); !b) return std::unexpected(b.error());
      for (;;) {
        auto row = s.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        count_synced_draw(s, 0, 1, progress_reset_at, counts);
      }
      store::Statement& n = **by_number;
      if (auto b = n.bind(2, subject_id); !b) return std::unexpected(b.error());
      for (;;) {
        auto row = n.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto session = store::column_text_only(n, 3);
        if (session && id_set.contains(*session)) count_synced_draw(n, 0, 1, progress_reset_at, counts);
      }
    }
  }
  // Finished local sessions not yet written into synced rows.
  auto read = for_each_finished_random_session(connection, exam_id, [&](Session&& session) {
    if (session.synced_at || session.subject_id != subject_id ||
        session.finished_at.value_or(0) <= progress_reset_at) {
      return;
    }
    const std::size_t n = std::min(session.question_ids.size(), session.answers.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& picks = session.answers[i].picks;
      if (picks && !picks->empty()) ++counts[session.question_ids[i]];
    }
  });
  if (!read) return std::unexpected(read.error());
  return counts;
}

StoreResult<PoolOutcome> build_pool(store::Connection& connection, const QuizStartRequest& request,
                                    std::string_view exam_id,
                                    const std::optional<std::string>& subject,
                                    std::int64_t progress_reset_at, std::mt19937_64& rng) {
  QuizPool pool;
  pool.subject = subject;

  // 1. Bookmarks practice: newest bookmark first, no shuffle.
  if (request.mode == "practice" && request.source == "bookmarks") {
    auto marks = bookmarked_questions(connection, exam_id);
    if (!marks) return std::unexpected(marks.error());
    std::vector<std::string> ids;
    for (auto& m : *marks) ids.push_back(std::move(m.question_id));
    if (subject) {
      auto questions = content::load_questions(connection, ids);
      if (!questions) return std::unexpected(questions.error());
      ids = retain_subject_ids(ids, *questions, *subject);
    }
    pool.ids = first_n(std::move(ids), request.length);
    pool.config.source = "bookmarks";
    return pool;
  }

  // 2. Retry of a past session's missed questions, in answer order.
  if (request.mode == "mistakes" && request.from_session) {
    auto counted = load_counted_session(connection, *request.from_session);
    if (!counted) return std::unexpected(counted.error());
    if (!*counted) return PoolEnd::NotFound;
    const json::object& row = (*counted)->session;
    if (text_member(row, "examId") != exam_id) return PoolEnd::NotFound;
    if (is_guided_pre_phase(row)) return PoolEnd::EmptyPool;
    auto questions = content::load_questions(connection, collect_question_ids((*counted)->answers));
    if (!questions) return std::unexpected(questions.error());
    const std::optional<std::string> mode = text_member(row, "mode");
    pool.subject.reset();
    pool.topic.reset();
    if (mode == "guided" || mode == "practice") {
      if (auto topic = text_member(row, "topicId")) {
        auto found = topic_subject_in_exam(connection, exam_id, *topic);
        if (!found) return std::unexpected(found.error());
        if (*found) pool.topic = *topic;
      }
    } else if (auto subject_id = text_member(row, "subjectId")) {
      auto found = subject_in_exam(connection, exam_id, *subject_id);
      if (!found) return std::unexpected(found.error());
      if (*found) pool.subject = *subject_id;
    }
    pool.ids = collect_mistake_ids((*counted)->answers, *questions, exam_id);
    pool.config.source = "session";
    pool.config.from_session = *request.from_session;
    return pool;
  }

  // 3. One question whose latest answer was wrong.
  if (request.mode == "mistakes" && request.question_id) {
    auto latest = latest_answers(connection, exam_id, progress_reset_at);
    if (!latest) return std::unexpected(latest.error());
    for (const LatestAnswer& a : latest->overall) {
      if (a.question_id == *request.question_id && !a.ok) {
        pool.ids = {a.question_id};
        pool.topic = a.topic_id;
        pool.config.source = "question";
        return pool;
      }
    }
    return PoolEnd::NotFound;
  }

  // 4. Random and mock over a subject, optionally restricted to some of its topics.
  if (request.mode == "random" || request.mode == "mock") {
    const std::string subject_id = subject.value_or("");
    auto candidates = candidate_questions(connection, subject_id, std::nullopt);
    if (!candidates) return std::unexpected(candidates.error());
    std::unordered_set<std::string> topics;
    for (const QuestionCandidate& c : *candidates) topics.insert(c.topic_id);
    std::vector<std::string> requested;
    for (const std::string& t : request.topic_ids) {
      if (topics.contains(t)) requested.push_back(t);
    }
    if (!request.topic_ids.empty() && requested.empty()) return PoolEnd::EmptyPool;
    std::vector<std::string> restrict;
    if (!requested.empty() && requested.size() < topics.size()) restrict = requested;
    const std::unordered_set<std::string> restrict_set(restrict.begin(), restrict.end());
    std::vector<std::string> ids;
    ids.reserve(candidates->size());
    for (QuestionCandidate& c : *candidates) {
      if (restrict_set.empty() || restrict_set.contains(c.topic_id)) ids.push_back(std::move(c.question_id));
    }
    pool.config.topic_ids = restrict;
    if (request.mode == "mock") {
      pool.ids = pick_mock(ids, request.length, rng);
    } else {
      auto counts = random_draw_counts(connection, exam_id, subject_id, progress_reset_at);
      if (!counts) return std::unexpected(counts.error());
      pool.ids = pick_least_drawn(ids, *counts, request.length, rng);
    }
    return pool;
  }

  // 5. Practice on a topic, filled by repeated shuffles.
  if (request.mode == "practice") {
    auto candidates = candidate_questions(connection, subject.value_or(""), request.topic_id);
    if (!candidates) return std::unexpected(candidates.error());
    std::vector<std::string> ids;
    ids.reserve(candidates->size());
    for (QuestionCandidate& c : *candidates) ids.push_back(std::move(c.question_id));
    if (request.pool == "wrong") {
      auto latest = latest_answers(connection, exam_id, progress_reset_at);
      if (!latest) return std::unexpected(latest.error());
      const auto wrong = wrong_question_ids(latest->practice, subject);
      std::erase_if(ids, [&](const std::string& id) { return !wrong.contains(id); });
    }
    pool.config.pool = request.pool;
    pool.topic = request.topic_id;
    pool.ids = fill_practice(ids, request.length, rng);
    return pool;
  }

  // 6. Mistakes over the questions whose latest answer was wrong.
  auto latest = latest_answers(connection, exam_id, progress_reset_at);
  if (!latest) return std::unexpected(latest.error());
  const std::unordered_set<std::string> topic_set(request.topic_ids.begin(), request.topic_ids.end());
  std::vector<std::string> ids = filter_pool_items(latest->overall, subject, topic_set);
  pool.config.topic_ids = request.topic_ids;
  pool.config.slice = request.slice;
  pool.ids = take_mistakes_slice(ids, request.slice == "longestUntouched", request.length, rng);
  return pool;
}

}  // namespace vexa::quiz
