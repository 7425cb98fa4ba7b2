// The analytics, home and reading jobs.
#include "vexa/analytics/overview.h"

#include "vexa/analytics/activity.h"
#include "vexa/analytics/statistics.h"
#include "vexa/analytics/storage/guided_rows.h"
#include "vexa/base/json_access.h"
#include "vexa/cards/review_sitting.h"
#include "vexa/handouts/storage/handout_rows.h"
#include "vexa/progress/settings.h"
#include "vexa/progress/study_day.h"
#include "vexa/progress/storage/activity_log.h"
#include "vexa/store/row_store.h"

#include <array>

namespace vexa::analytics {
namespace {

// Reading counts for one subject, one topic or, with an empty id, the whole exam.
struct ProgressEntry {
  std::string id;
  std::int64_t handouts = 0, started = 0, finished = 0;
};

// Finds the entry by a linear search or appends a new one, so the list keeps the order in which
// ids first appear. The reference points into the vector and may dangle after the next call that
// appends, so use it at once.
ProgressEntry& progress_entry(std::vector<ProgressEntry>& list, const std::string& id) {
  for (ProgressEntry& e : list) {
    if (e.id == id) return e;
  }
  list.push_back({id});
  return list.back();
}

json::object entry_json(const ProgressEntry& e) {
  json::object o;
  o["id"] = e.id;
  o["handouts"] = e.handouts;
  o["started"] = e.started;
  o["finished"] = e.finished;
  return o;
}

json::array entries_json(const std::vector<ProgressEntry>& list) {
  json::array out;
  for (const ProgressEntry& e : list) out.emplace_back(entry_json(e));
  return out;
}

json::object activity_json(const StreakSummary& streak, std::int64_t today_questions, std::int64_t goal) {
  json::object a;
  a["currentStreak"] = streak.current;
  a["longestStreak"] = streak.longest;
  a["todayQuestions"] = today_questions;
  a["dailyGoal"] = goal;
  return a;
}

json::array exams_to_json(const std::vector<content::ExamSummary>& exams) {
  json::array out;
  for (const content::ExamSummary& e : exams) out.emplace_back(content::exam_summary_json(e));
  return out;
}

// The device finished the setup, or the user set an exam date or a daily goal on any device.
StoreResult<bool> setup_done(Connection& connection) {
  auto flag = store::get_device_setting(connection, "setupDone");
  if (!flag) return std::unexpected(flag.error());
  if (*flag) return true;
  auto row = store::get_row(connection, "userSettings", "1");
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  // The check looks at the field names in the version list, not at the current values, so an entry
  // for either field counts whatever that field now holds.
  const json::value* versions = base::json_member((*row)->data, "versions");
  if (versions == nullptr || !versions->is_array()) return false;
  for (const json::value& v : versions->get_array()) {
    auto name = base::json_text(base::json_member(v, "fieldName"));
    if (name == "targetExamDate" || name == "dailyGoal") return true;
  }
  return false;
}

}  // namespace

// Counts calendar days in local time, not spans of 24 hours: something read at 23:50 is
// "Yesterday" at 00:10. A time later than now gives a negative count and reads as "Today".
std::string last_read_label(std::int64_t at, std::int64_t now) {
  const std::string read_day = progress::local_date_text(at);
  const std::int64_t days = day_number(progress::local_date_text(now)) - day_number(read_day);
  if (days <= 0) return "Today";
  if (days == 1) return "Yesterday";
  // Two to six days are counted out; from the seventh day on, the label is the day and month
  // without a year, such as "5 Mar".
  if (days <= 6) return std::to_string(days) + " days ago";
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto date = base::civil_from_days(day_number(read_day));
  // The clamp keeps the month between 1 and 12, so the index stays within the twelve names.
  return std::to_string(date.day) + " " + kMonths[static_cast<std::size_t>(std::clamp(date.month, 1, 12) - 1)];
}

// Works in two passes over the rows: the first gathers the reading state by handout, and the
// second adds each row to its subject, its topic and the overall count.
StoreResult<json::object> reading_progress(Connection& connection, std::string_view exam_id, std::int64_t now) {
  auto rows = handouts::storage::read_handout_reading(connection, exam_id);
  if (!rows) return std::unexpected(rows.error());
  json::object subject_names;
  struct State {
    bool started = false, completed = false;
    std::optional<std::int64_t> last_read_at;
  };
  std::unordered_map<std::string, State> states;
  for (const handouts::storage::HandoutReadingRow& r : *rows) {
    subject_names[r.subject_id] = r.subject_name;
    // A handout without reading data gets no state and later counts as neither started nor
    // finished. One that has reading data but no block and no completion gets a state that is not
    // started.
    if (r.has_reading) states[r.handout_id] = {r.has_block || r.completed, r.completed, r.last_read_at};
  }
  ProgressEntry overall;
  std::vector<ProgressEntry> subjects, topics;
  std::optional<std::int64_t> last_read_at;
  for (const handouts::storage::HandoutReadingRow& r : *rows) {
    auto st = states.find(r.handout_id);
    const bool has = st != states.end();
    const std::int64_t finished = has && st->second.completed ? 1 : 0;
    // Completion also counts as started, so finished cannot exceed started in any entry.
    const std::int64_t started = has && (st->second.started || st->second.completed) ? 1 : 0;
    auto add = [&](ProgressEntry& e) {
      e.handouts += 1;
      e.started += started;
      e.finished += finished;
    };
    add(progress_entry(subjects, r.subject_id));
    // A handout without a topic still counts for its subject and the total, so the topic counts
    // may add up to less than overall.
    if (r.topic_id) add(progress_entry(topics, *r.topic_id));
    add(overall);
    // The latest read time is taken from started handouts only, so one that was opened without a
    // block or completion does not move the label.
    if (has && st->second.last_read_at && started == 1) {
      last_read_at = last_read_at ? std::max(*last_read_at, *st->second.last_read_at) : *st->second.last_read_at;
    }
  }
  json::object o;
  o["overall"] = entry_json(overall);
  o["subjects"] = entries_json(subjects);
  o["topics"] = entries_json(topics);
  o["lastReadAt"] = last_read_at ? json::value(*last_read_at) : json::value(nullptr);
  o["subjectNames"] = std::move(subject_names);
  o["lastReadLabel"] = last_read_at ? json::value(last_read_label(*last_read_at, now)) : json::value(nullptr);
  return o;
}

// Gathers the statistics of one exam into a single reply. The first failed read ends the job with
// its error, so no partial overview is returned.
StoreResult<json::object> progress_overview(Connection& connection, const std::optional<std::string>& requested,
                                            std::int64_t now) {
  const std::string today = progress::local_date_text(now);
  auto choice = resolve_stats_exam(connection, requested);
  if (!choice) return std::unexpected(choice.error());
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  const std::int64_t reset = progress::progress_reset_at(*settings);
  auto streak = streaks(connection, reset, today, *settings);
  if (!streak) return std::unexpected(streak.error());
  auto per_day = questions_per_day(connection, today, reset);
  if (!per_day) return std::unexpected(per_day.error());
  const auto today_count = per_day->find(today);
  // The activity is worked out before the exam is looked at, since streaks and daily questions are
  // read without an exam id and are shown even when there is none.
  json::object activity = activity_json(*streak, today_count == per_day->end() ? 0 : today_count->second,
                                        settings_i64(*settings, "dailyGoal").value_or(kDefaultDailyGoal));
  // With no exam, the report is built from empty input so that the reply keeps the keys of the
  // normal one, with null or zero for the parts tied to an exam.
  if (!choice->exam) {
    json::object o = analytics_json(readiness({}, {}, {}, {}, {}, false, now));
    o["exams"] = json::array();
    o["exam"] = nullptr;
    o["passingPercent"] = kDefaultPassingPercent;
    o["activity"] = std::move(activity);
    o["guided"] = nullptr;
    o["subjectCount"] = 0;
    o["reading"] = nullptr;
    return o;
  }
  const content::ExamSummary& exam = *choice->exam;
  auto evidence = evidence_summary(connection, exam.id, reset, now);
  if (!evidence) return std::unexpected(evidence.error());
  auto latest = latest_answers(connection, exam.id, reset);
  if (!latest) return std::unexpected(latest.error());
  auto mocks = mock_sessions(connection, exam.id, reset);
  if (!mocks) return std::unexpected(mocks.error());
  auto status_rows = read_curriculum_statuses(connection, exam.id);
  if (!status_rows) return std::unexpected(status_rows.error());
  std::map<std::string, TopicStatus> statuses;
  // Keyed by topic id for the guided calculations below; if a topic had two rows, the later one
  // would win.
  for (CurriculumStatusRow& r : *status_rows) statuses[r.topic_id] = {std::move(r.status), r.next_review_at};
  auto catalogue = exam_topic_catalogue(connection, exam.id);
  if (!catalogue) return std::unexpected(catalogue.error());
  std::vector<TopicStats> topics = topic_stats_from_answers(latest->latest, *catalogue);
  // This has to come before the readiness report, which takes the guided activity flag as an
  // input.
  const GuidedSummary guided = guided_summary(*catalogue, statuses);
  ReadinessReport report = readiness(evidence->rows, std::move(topics), evidence->trend, *mocks,
                                     catalogue->subjects, guided.has_activity, now);
  json::object o = analytics_json(report);
  auto reading = reading_progress(connection, exam.id, now);
  if (!reading) return std::unexpected(reading.error());
  o["exams"] = exams_to_json(choice->exams);
  o["reading"] = std::move(*reading);
  o["exam"] = content::exam_summary_json(exam);
  o["passingPercent"] = passing_percent(*settings);
  o["activity"] = std::move(activity);
  // Null tells the reader that guided study has no activity, as opposed to progress that stands at
  // zero.
  o["guided"] = guided.has_activity ? json::value(guided_progress_json(guided, guided_subject_counts(*catalogue, statuses)))
                                    : json::value(nullptr);
  o["subjectCount"] = static_cast<std::int64_t>(catalogue->subjects.size());
  return o;
}

// Builds the home reply: activity, streaks and due cards are read without an exam id, while bank
// size and answered questions depend on the chosen exam.
StoreResult<json::object> home_view(Connection& connection, const std::optional<std::string>& requested,
                                    std::int64_t now) {
  const std::string today = progress::local_date_text(now);
  auto choice = resolve_stats_exam(connection, requested);
  if (!choice) return std::unexpected(choice.error());
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  const std::int64_t reset = progress::progress_reset_at(*settings);
  // Today is itself one of the days, hence the minus one: a span of 7 days would start 6 days
  // back.
  const std::string from = add_days(today, -(kHeatmapDays - 1));
  auto totals = progress::daily_activity(connection, from, reset);
  if (!totals) return std::unexpected(totals.error());
  std::map<std::string, std::int64_t> per_day;
  std::set<std::string> study_only;
  for (const auto& [date, t] : *totals) {
    per_day.emplace(date, t.question_count);
    // A day with questions is already active through its count, so this set takes only days
    // without any whose study time reaches the threshold.
    if (t.question_count < 1 && t.study_ms >= kActiveStudyMs) study_only.insert(date);
  }
  // Both stay 0 when no exam is chosen, and the reply still carries them.
  std::int64_t bank = 0, answered = 0;
  if (choice->exam) {
    auto counts = content::question_counts(connection, choice->exam->id);
    if (!counts) return std::unexpected(counts.error());
    for (const content::SubjectCounts& s : *counts) bank += s.questions;
    auto n = count_answered_questions(connection, choice->exam->id, reset);
    if (!n) return std::unexpected(n.error());
    answered = *n;
  }
  auto streak = streaks(connection, reset, today, *settings);
  if (!streak) return std::unexpected(streak.error());
  auto due = cards::count_due_cards(connection, now);
  if (!due) return std::unexpected(due.error());
  auto done = setup_done(connection);
  if (!done) return std::unexpected(done.error());
  const auto today_count = per_day.find(today);
  const StudyQuote& quote = quote_of_the_day(today);
  json::object home;
  home["exam"] = choice->exam ? json::value(content::exam_summary_json(*choice->exam)) : json::value(nullptr);
  home["today"] = today;
  // A day without recorded activity has no entry in the map and counts as 0 questions.
  home["todayCount"] = today_count == per_day.end() ? 0 : today_count->second;
  home["dailyGoal"] = settings_i64(*settings, "dailyGoal").value_or(kDefaultDailyGoal);
  home["currentStreak"] = streak->current;
  home["longestStreak"] = streak->longest;
  auto target = base::json_text(base::json_member(*settings, "targetExamDate"));
  home["targetExamDate"] = target ? json::value(*target) : json::value(nullptr);
  home["heatmap"] = heatmap_json(activity_heatmap(per_day, study_only, today));
  home["bankSize"] = bank;
  home["answered"] = answered;
  home["flashcardsDue"] = *due;
  json::object q;
  q["text"] = quote.text;
  q["author"] = quote.author;
  home["quote"] = std::move(q);
  json::object reply;
  reply["home"] = std::move(home);
  reply["settings"] = *settings;
  reply["setupDone"] = *done;
  return reply;
}

}  // namespace vexa::analytics
