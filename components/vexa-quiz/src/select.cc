// Question pools of every quiz mode and source, and the quiz shuffle.
#include "vexa/base/json_access.h"
#include "vexa/base/try.h"
#include "vexa/quiz/select.h"

#include "vexa/content/storage/content_tables.h"

#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/quiz/storage/study_rows.h"

#include "vexa/store/column_reads.h"
#include "vexa/quiz/portable.h"

#include <algorithm>
#include <cmath>

namespace vexa::quiz {
namespace {

using store::StoreResult;

// Chooses the question ids for a quiz. build_pool tries the mode and source cases from the most
// specific to the most general, and the first match decides. Each case gathers ids from bookmarks,
// past answers or active content, narrows them by subject or topic, and passes them to a picking
// helper that applies the requested length. All randomness comes from the caller's generator
// through shuffled, so the same generator state and inputs give the same order. random_draw_counts
// feeds the random mode, which prefers questions drawn least often.
std::vector<std::string> first_n(std::vector<std::string> ids, std::uint64_t n) {
  if (ids.size() > n) ids.resize(n);
  return ids;
}


// Missing and non-text members both give an empty optional, which compares unequal to any text, so
// callers can test the result directly without checking it first.
std::optional<std::string> text_member(const json::object& o, std::string_view key) {
  const json::value* v = base::json_member(&o, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// Same bounds as the check made when a quiz is resumed: 2 to 10 active options.
bool fits_items(const content::QuestionRecord& q) {
  const std::size_t active = static_cast<std::size_t>(std::count_if(
      q.options.begin(), q.options.end(), [](const content::QuestionOption& o) { return o.is_active; }));
  return active >= 2 && active <= 10;
}

}  // namespace

// Keeps the top 53 bits, exactly what a double can hold, and scales them by 2^-53. The result is
// at least 0 and below 1; converting all 64 bits could round up to 1.
double unit_interval(std::mt19937_64& rng) {
  return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

// Fisher-Yates from the end, on a copy. With i at 4 and a draw of 0.6, j is floor(2.4) = 2, so
// slots 3 and 2 swap. The min keeps j inside the unsettled part. Lists of zero or one id use no
// random numbers.
std::vector<std::string> shuffled(const std::vector<std::string>& list, std::mt19937_64& rng) {
  std::vector<std::string> out = list;
  for (std::size_t i = out.size(); i >= 2; --i) {
    const auto j = static_cast<std::size_t>(std::floor(unit_interval(rng) * static_cast<double>(i)));
    std::swap(out[i - 1], out[std::min(j, i - 1)]);
  }
  return out;
}

// Shuffles the whole list before cutting it, so every id has a chance and not just the leading
// ones.
std::vector<std::string> pick_mock(const std::vector<std::string>& ids, std::uint64_t length,
                                   std::mt19937_64& rng) {
  return first_n(shuffled(ids, rng), length);
}

// Groups ids by draw count and empties the groups from the lowest count up, shuffling inside each.
// With counts a:0, b:2, c:0, d:1 and length 3, the result is a and c in either order, then d. Ids
// without a count, or with one below 1, join group 0.
std::vector<std::string> pick_least_drawn(const std::vector<std::string>& ids,
                                          const DrawCounts& counts, std::uint64_t length,
                                          std::mt19937_64& rng) {
  const std::uint64_t n = std::min<std::uint64_t>(length, ids.size());
  std::vector<std::string> out;
  if (n == 0) return out;
  std::map<std::int64_t, std::vector<std::string>> groups;
  // The views point into ids, which outlives this set and is not changed here.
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

// Repeats questions when the pool is smaller than the length: 3 ids and length 8 give passes of 3,
// 3 and 2. Each pass is a fresh shuffle, so no listed entry comes up again before the others have
// had their turn in that pass.
std::vector<std::string> fill_practice(const std::vector<std::string>& ids, std::uint64_t length,
                                       std::mt19937_64& rng) {
  std::vector<std::string> out;
  // An empty pool would add nothing per pass, and the loop below would never end.
  if (ids.empty() || length == 0) return out;
  out.reserve(length);
  while (out.size() < length) {
    std::vector<std::string> pass = shuffled(ids, rng);
    const std::size_t take = std::min<std::uint64_t>(pass.size(), length - out.size());
    for (std::size_t i = 0; i < take; ++i) out.push_back(std::move(pass[i]));
  }
  return out;
}

// The slice is cut before the shuffle, so the input order decides which questions are in and
// chance decides only their sequence. For five ids and length 2, the flag selects the last two and
// its absence the first two.
std::vector<std::string> take_mistakes_slice(const std::vector<std::string>& ids,
                                             bool longest_untouched, std::uint64_t length,
                                             std::mt19937_64& rng) {
  std::vector<std::string> list = ids;
  if (longest_untouched) std::reverse(list.begin(), list.end());
  if (list.size() >= length) list.resize(length);
  return shuffled(list, rng);
}

// Without a subject the set is empty, which leaves a practice pool limited to wrong answers with
// no questions.
std::unordered_set<std::string> wrong_question_ids(const std::vector<LatestAnswer>& list,
                                                   const std::optional<std::string>& subject) {
  std::unordered_set<std::string> out;
  if (!subject) return out;
  for (const LatestAnswer& a : list) {
    if (!a.ok && a.subject_id == *subject) out.insert(a.question_id);
  }
  return out;
}

// An unset subject or an empty topic set means no restriction on that side. Input order is kept,
// as take_mistakes_slice depends on it.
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

// Ids that are not in the loaded map are dropped along with those of other subjects; the rest keep
// their order, which matters for bookmarks.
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

// Any row not marked exactly true counts as missed, including one without a result. A question
// enters once, at its first missed row, and a correct row elsewhere does not remove it. Questions
// that are inactive, belong to another exam or have an unsuitable number of options are left out,
// and collection stops at 250.
std::vector<std::string> collect_mistake_ids(const std::vector<json::object>& answer_rows,
                                             const content::QuestionMap& questions,
                                             std::string_view exam_id) {
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  for (const json::object& row : answer_rows) {
    const json::value* correct = base::json_member(&row, "isCorrect");
    if (correct && correct->is_bool() && correct->get_bool()) continue;
    std::string qid = row_question_id(row);
    if (taken.contains(qid)) continue;
    auto it = questions.find(qid);
    if (it == questions.end() || it->second.exam_id != exam_id || !it->second.is_active ||
        !fits_items(it->second)) {
      continue;
    }
    // Has to come before the move on the next line, which empties qid.
    taken.insert(qid);
    out.push_back(std::move(qid));
    if (out.size() >= 250) break;
  }
  return out;
}




StoreResult<DrawCounts> random_draw_counts(store::Connection& connection,
                                           std::string_view exam_id, std::string_view subject_id,
                                           std::int64_t progress_reset_at) {
  DrawCounts counts;
  // Synced answers of the subject's random sessions, through the one reader of draws.
  VEXA_TRY(for_each_random_draw(connection, exam_id, progress_reset_at, [&](DrawRow& d) {
    if (d.subject_id == subject_id) ++counts[d.question_id];
  }));
  // Finished local sessions not yet written into synced rows.
  VEXA_TRY(for_each_finished_random_session(connection, exam_id, [&](Session&& session) {
    // A session with a sync time is skipped because its answers belong to the synced rows read
    // above; counting it here too would double its draws. One finished exactly at the reset moment
    // is left out as well.
    if (session.synced_at || session.subject_id != subject_id ||
        session.finished_at.value_or(0) <= progress_reset_at) {
      return;
    }
    // Stops at the shorter list, so a session whose lists differ in length is not read past its
    // end.
    const std::size_t n = std::min(session.question_ids.size(), session.answers.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& picks = session.answers[i].picks;
      // Only questions with at least one pick count as drawn; skipped ones keep their priority for
      // the next pool.
      if (picks && !picks->empty()) ++counts[session.question_ids[i]];
    }
  }));
  return counts;
}

// The order of the cases matters. Bookmark practice must come before general practice, which would
// otherwise take it, and a mistakes request naming both a session and a question is treated as a
// session retry.
StoreResult<PoolOutcome> build_pool(store::Connection& connection, const QuizStartRequest& request,
                                    std::string_view exam_id,
                                    const std::optional<std::string>& subject,
                                    std::int64_t progress_reset_at, std::mt19937_64& rng) {
  QuizPool pool;
  pool.subject = subject;

  // 1. Bookmarks practice: newest bookmark first, no shuffle.
  if (request.mode == "practice" && request.source == "bookmarks") {
    VEXA_TRY_ASSIGN(auto marks, bookmarked_questions(connection, exam_id));
    std::vector<std::string> ids;
    for (auto& m : marks) ids.push_back(std::move(m.question_id));
    // The subject filter runs before the cut, so the length applies to matching bookmarks and not
    // to the newest ones overall.
    if (subject) {
      VEXA_TRY_ASSIGN(auto questions, content::load_questions(connection, ids));
      ids = retain_subject_ids(ids, questions, *subject);
    }
    pool.ids = first_n(std::move(ids), request.length);
    pool.config.source = "bookmarks";
    return pool;
  }

  // 2. Retry of a past session's missed questions, in answer order.
  if (request.mode == "mistakes" && request.from_session) {
    VEXA_TRY_ASSIGN(auto counted, load_counted_session(connection, *request.from_session));
    if (!counted) return PoolEnd::NotFound;
    const json::object& row = counted->session;
    if (text_member(row, "examId") != exam_id) return PoolEnd::NotFound;
    if (is_guided_pre_phase(row)) return PoolEnd::EmptyPool;
    VEXA_TRY_ASSIGN(auto questions, content::load_questions(connection, collect_question_ids(counted->answers)));
    const std::optional<std::string> mode = text_member(row, "mode");
    // The scope of a retry comes from the past session, not from the request. It is set only if
    // that topic or subject is still found in the exam; otherwise it stays empty and the questions
    // are used all the same.
    pool.subject.reset();
    pool.topic.reset();
    if (mode == "guided" || mode == "practice") {
      if (auto topic = text_member(row, "topicId")) {
        VEXA_TRY_ASSIGN(auto found, content::topic_subject_in_exam(connection, exam_id, *topic));
        if (found) pool.topic = *topic;
      }
    } else if (auto subject_id = text_member(row, "subjectId")) {
      VEXA_TRY_ASSIGN(auto found, content::subject_in_exam(connection, exam_id, *subject_id));
      if (found) pool.subject = *subject_id;
    }
    pool.ids = collect_mistake_ids(counted->answers, questions, exam_id);
    pool.config.source = "session";
    pool.config.from_session = *request.from_session;
    return pool;
  }

  // 3. One question whose latest answer was wrong.
  if (request.mode == "mistakes" && request.question_id) {
    VEXA_TRY_ASSIGN(auto latest, latest_answers(connection, exam_id, progress_reset_at));
    for (const LatestAnswer& a : latest.overall) {
      // A question that has since been answered correctly no longer matches, and the request ends
      // as not found.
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
    VEXA_TRY_ASSIGN(auto candidates, content::candidate_questions(connection, subject_id, std::nullopt));
    std::unordered_set<std::string> topics;
    // The known topics are those with at least one candidate question, so a requested topic
    // without questions is ignored.
    for (const content::QuestionCandidate& c : candidates) topics.insert(c.topic_id);
    std::vector<std::string> requested;
    for (const std::string& t : request.topic_ids) {
      if (topics.contains(t)) requested.push_back(t);
    }
    // If none of the requested topics has questions, the request ends here. Going on would leave
    // the restriction empty, which below means the whole subject.
    if (!request.topic_ids.empty() && requested.empty()) return PoolEnd::EmptyPool;
    std::vector<std::string> restrict;
    if (!requested.empty() && requested.size() < topics.size()) restrict = requested;
    const std::unordered_set<std::string> restrict_set(restrict.begin(), restrict.end());
    std::vector<std::string> ids;
    ids.reserve(candidates.size());
    for (content::QuestionCandidate& c : candidates) {
      if (restrict_set.empty() || restrict_set.contains(c.topic_id)) ids.push_back(std::move(c.question_id));
    }
    pool.config.topic_ids = restrict;
    if (request.mode == "mock") {
      pool.ids = pick_mock(ids, request.length, rng);
    } else {
      VEXA_TRY_ASSIGN(auto counts, random_draw_counts(connection, exam_id, subject_id, progress_reset_at));
      pool.ids = pick_least_drawn(ids, counts, request.length, rng);
    }
    return pool;
  }

  // 5. Practice on a topic, filled by repeated shuffles.
  if (request.mode == "practice") {
    VEXA_TRY_ASSIGN(auto candidates, content::candidate_questions(connection, subject.value_or(""), request.topic_id));
    std::vector<std::string> ids;
    ids.reserve(candidates.size());
    for (content::QuestionCandidate& c : candidates) ids.push_back(std::move(c.question_id));
    if (request.pool == "wrong") {
      VEXA_TRY_ASSIGN(auto latest, latest_answers(connection, exam_id, progress_reset_at));
      const auto wrong = wrong_question_ids(latest.practice, subject);
      // Filtering has to come before fill_practice, which would otherwise spend part of the length
      // on questions that are removed afterwards.
      std::erase_if(ids, [&](const std::string& id) { return !wrong.contains(id); });
    }
    pool.config.pool = request.pool;
    pool.topic = request.topic_id;
    pool.ids = fill_practice(ids, request.length, rng);
    return pool;
  }

  // 6. Mistakes over the questions whose latest answer was wrong.
  VEXA_TRY_ASSIGN(auto latest, latest_answers(connection, exam_id, progress_reset_at));
  const std::unordered_set<std::string> topic_set(request.topic_ids.begin(), request.topic_ids.end());
  std::vector<std::string> ids = filter_pool_items(latest.overall, subject, topic_set);
  pool.config.topic_ids = request.topic_ids;
  pool.config.slice = request.slice;
  // The length and slice apply after the subject and topic filters, so they count only matching
  // mistakes. Any slice other than "longestUntouched" takes from the front of the list.
  pool.ids = take_mistakes_slice(ids, request.slice == "longestUntouched", request.length, rng);
  return pool;
}

}  // namespace vexa::quiz
