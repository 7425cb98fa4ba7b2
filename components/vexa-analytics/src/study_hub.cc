// The study hub's overview.
#include "vexa/analytics/study_hub.h"

#include "vexa/base/time.h"
#include "vexa/progress/settings.h"
#include "vexa/progress/study_day.h"
#include "vexa/quiz/finish.h"
#include "vexa/quiz/portable.h"
#include "vexa/quiz/random_practice.h"
#include "vexa/quiz/storage/study_rows.h"
#include "vexa/store/row_store.h"

#include <cmath>

namespace vexa::analytics {
namespace {

// Upper bound on how many recent answers enter the rolling percentage; the reply also carries it
// as rollingWindow, next to the number really used.
constexpr std::size_t kRollingWindow = 60;

json::object subtopic_json(const content::SubtopicCounts& s) {
  json::object o;
  o["id"] = s.id;
  o["name"] = s.name;
  o["questions"] = s.questions;
  o["hasHandout"] = s.has_handout;
  // The key is written even without a handout, as null, so readers of the reply find the same
  // shape for each subtopic.
  o["handoutId"] = s.handout_id ? json::value(*s.handout_id) : json::value(nullptr);
  return o;
}

json::object topic_json(const content::TopicCounts& t) {
  json::object o;
  o["id"] = t.id;
  o["name"] = t.name;
  o["questions"] = t.questions;
  json::array subtopics;
  for (const content::SubtopicCounts& s : t.subtopics) subtopics.emplace_back(subtopic_json(s));
  o["subtopics"] = std::move(subtopics);
  return o;
}

// The percentage weighs points, not answers: 1 of 1 and 1 of 3 give round(100 * 2 / 4) = 50, not
// the mean of 100 and 33. The parameter is not const because the subjects are moved out of it, so
// the caller must not read figures.subjects afterwards.
json::object random_progress_json(quiz::RandomPracticeFigures& figures) {
  double earned = 0, possible = 0;
  // Takes entries from the front of recent, so the order in which they were gathered decides which
  // ones count. With 12 entries the sample is 12; with 200 it is 60.
  const std::size_t sample = std::min(figures.recent.size(), kRollingWindow);
  for (std::size_t i = 0; i < sample; ++i) {
    earned += figures.recent[i].earned;
    possible += figures.recent[i].possible;
  }
  json::object r;
  r["subjects"] = std::move(figures.subjects);
  r["drawn"] = figures.drawn;
  // With no possible points, an empty sample included, the result is 0 instead of a division by
  // zero.
  r["rollingPercent"] = possible > 0 ? static_cast<std::int64_t>(std::round(100 * earned / possible)) : 0;
  r["rollingSample"] = static_cast<std::int64_t>(sample);
  r["rollingWindow"] = static_cast<std::int64_t>(kRollingWindow);
  json::array cadence;
  for (bool b : figures.cadence) cadence.emplace_back(b);
  r["cadence7d"] = std::move(cadence);
  return r;
}

}  // namespace

// Joins the exam's catalogue with the per-topic answer sums. The catalogue drives both loops, so a
// topic nobody answered still gets an entry, and sums for a topic outside the catalogue are
// ignored.
json::array topic_stats_json(const std::vector<content::SubjectCounts>& subjects,
                             const std::unordered_map<std::string, PracticeTopicStats>& stats) {
  json::array out;
  for (const content::SubjectCounts& s : subjects) {
    json::object o;
    o["id"] = s.id;
    o["name"] = s.name;
    o["questions"] = s.questions;
    json::array topics;
    for (const content::TopicCounts& t : s.topics) topics.emplace_back(topic_json(t));
    o["topics"] = std::move(topics);
    o["quickReferenceId"] = s.quick_reference_id ? json::value(*s.quick_reference_id) : json::value(nullptr);
    json::object topic_stats;
    double sum = 0;
    std::int64_t counted = 0, answered_total = 0;
    for (const content::TopicCounts& t : s.topics) {
      auto it = stats.find(t.id);
      const PracticeTopicStats p = it == stats.end() ? PracticeTopicStats{} : it->second;
      const double q = static_cast<double>(t.questions);
      // Mastery is the share of points earned times the share of questions answered, as a fraction
      // and not a percentage. With 10 questions, 4 answered and 3 of 4 points earned it is (3 * 4)
      // / (10 * 4) = 0.3. The guard gives 0 where either divisor would be 0.
      const double mastery = t.questions <= 0 || p.possible == 0
                                 ? 0
                                 : (p.earned * static_cast<double>(p.answered)) / (q * p.possible);
      json::object entry;
      entry["answered"] = p.answered;
      entry["mastery"] = mastery;
      entry["wrong"] = p.wrong;
      topic_stats[t.id] = std::move(entry);
      // Topics without questions stay out of the subject's mean, since their 0 would pull it down:
      // 0.3, 0.5 and one empty topic give 0.4. Their answers still count in the subject's answered
      // total below.
      if (t.questions > 0) {
        sum += mastery;
        ++counted;
      }
      answered_total += p.answered;
    }
    o["mastery"] = counted > 0 ? sum / static_cast<double>(counted) : 0.0;
    o["answered"] = answered_total;
    o["topicStats"] = std::move(topic_stats);
    out.emplace_back(std::move(o));
  }
  return out;
}

// Builds the whole reply from a chain of reads, and the first one to fail ends it with its error,
// so no partial overview is returned. Both branches fill the same keys, with empty values when
// there is no exam; only "random" is extra, added when there is an exam and the caller asked for
// it.
StoreResult<json::object> study_overview(Connection& connection, const std::optional<std::string>& requested,
                                         bool random, std::string_view today) {
  auto exams = content::load_installed_exams(connection);
  if (!exams) return std::unexpected(exams.error());
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  auto active_id = store::get_device_setting(connection, "activeExamId");
  if (!active_id) return std::unexpected(active_id.error());
  json::object overview;
  json::array exam_list;
  for (const content::ExamSummary& e : *exams) exam_list.emplace_back(content::exam_summary_json(e));
  overview["exams"] = std::move(exam_list);
  // A null result means there is no exam to show, and the branch below relies on that before it
  // touches exam->id.
  const content::ExamSummary* exam = content::find_exam_or_default(*exams, requested, *active_id);
  json::object counts;
  counts["bookmarks"] = 0;
  counts["mistakes"] = 0;
  counts["sessions"] = 0;
  if (exam == nullptr) {
    overview["exam"] = nullptr;
    overview["subjects"] = json::array();
    overview["counts"] = std::move(counts);
    overview["active"] = json::array();
    overview["remote"] = json::array();
    overview["passingPercent"] = passing_percent(*settings);
  } else {
    // One reset time is read once and handed to the latest answers, the finished-session count and
    // the random figures, so they share the same starting point. Bookmarks and the active and
    // remote lists are read without it.
    const std::int64_t reset = progress::progress_reset_at(*settings);
    auto curriculum = content::question_counts(connection, exam->id);
    if (!curriculum) return std::unexpected(curriculum.error());
    auto latest = latest_answers(connection, exam->id, reset);
    if (!latest) return std::unexpected(latest.error());
    std::unordered_map<std::string, PracticeTopicStats> per_topic;
    // The practice list holds one answer per question, so answered counts distinct questions and
    // not attempts: a question practised three times adds 1, with the points of its best-ranked
    // answer.
    for (const LatestAnswer& a : latest->practice) {
      PracticeTopicStats& t = per_topic[a.topic_id];
      t.answered += 1;
      t.earned += static_cast<double>(a.earned);
      t.possible += static_cast<double>(a.possible);
      t.wrong += a.ok ? 0 : 1;
    }
    auto marks = quiz::bookmarked_questions(connection, exam->id);
    if (!marks) return std::unexpected(marks.error());
    std::int64_t mistakes = 0;
    // Mistakes come from the list that spans the counted modes, not from practice alone, so this
    // number can differ from the sum of the topics' wrong counts.
    for (const LatestAnswer& a : latest->latest) mistakes += a.ok ? 0 : 1;
    auto sessions = quiz::count_finished_sessions(connection, exam->id, reset);
    if (!sessions) return std::unexpected(sessions.error());
    auto active = quiz::list_active_sessions(connection, exam->id);
    if (!active) return std::unexpected(active.error());
    auto remote = quiz::list_remote_sessions(connection, exam->id);
    if (!remote) return std::unexpected(remote.error());
    counts["bookmarks"] = static_cast<std::int64_t>(marks->size());
    counts["mistakes"] = mistakes;
    counts["sessions"] = *sessions;
    overview["exam"] = content::exam_summary_json(*exam);
    overview["subjects"] = topic_stats_json(*curriculum, per_topic);
    overview["counts"] = std::move(counts);
    overview["active"] = std::move(*active);
    overview["remote"] = std::move(*remote);
    overview["passingPercent"] = passing_percent(*settings);
    if (random) {
      // The callback turns a millisecond time into local date text, the form in which the caller
      // also passes today.
      auto figures = quiz::random_practice_figures(connection, exam->id, reset, today,
                                                   [](std::int64_t ms) { return progress::local_date_text(ms); });
      if (!figures) return std::unexpected(figures.error());
      overview["random"] = random_progress_json(*figures);
    }
  }
  // The reply carries settings read after the queries above; the first copy supplied the reset
  // time and the passing percentage.
  auto again = progress::load_user_settings(connection);
  if (!again) return std::unexpected(again.error());
  json::object reply;
  reply["overview"] = std::move(overview);
  reply["settings"] = std::move(*again);
  return reply;
}

}  // namespace vexa::analytics
