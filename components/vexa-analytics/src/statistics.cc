// Subject and topic statistics, readiness and its weekly trend, guided-path progress.
#include "vexa/analytics/statistics.h"

#include "vexa/analytics/activity.h"
#include "vexa/analytics/counted_answers.h"
#include "vexa/base/time.h"
#include "vexa/content/storage/exam_catalogue.h"
#include "vexa/quiz/storage/answer_facts.h"
#include "vexa/quiz/storage/answer_tallies.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace vexa::analytics {
namespace {

// Turns answers into subject and topic scores, a readiness headline, a twelve-week trend and
// guided-path progress. Answers are grouped by subject, topic and mode with a weight that falls
// with age, then reduced to percentages. The groups can be built answer by answer or from stored
// day and hour tallies, which are used only where all their answers share one weight and, for the
// trend, one week. Subject lists are sorted weakest first, and the bottleneck search depends on
// that order. The JSON functions at each stage only reshape finished results.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kFullWeightAge = 30 * kDay;
constexpr std::int64_t kHalfWeightAge = 90 * kDay;
// Twelve weeks of seven days, matching kTrendWeeks.
constexpr std::int64_t kTrendSpan = 84 * kDay;
// Serves both as the end of the trend's full-weight band and as the age at which the trend counts
// as stale; evidence_summary relies on the two being the same value.
constexpr std::int64_t kStaleAge = 31 * kDay;
// The trend's bands end a day later than the evidence bands. An answer 30.5 days old weighs 0.5 in
// the groups but 1.0 in the trend.
constexpr std::int64_t kTrendHalfAge = 91 * kDay;
constexpr int kTrendWeeks = 12;

// Percentage of points earned; with nothing possible it gives 0 instead of dividing by zero.
double score_of(double earned, double possible) { return possible == 0 ? 0 : earned / possible * 100; }

json::object topic_json(const TopicStats& t) {
  json::object o;
  o["topicId"] = t.topic_id;
  o["topicName"] = t.topic_name;
  o["subjectId"] = t.subject_id;
  o["answeredDistinct"] = t.answered_distinct;
  o["correctDistinct"] = t.correct_distinct;
  o["earnedPoints"] = t.earned_points;
  o["possiblePoints"] = t.possible_points;
  o["score"] = t.score;
  return o;
}

json::array subject_list_json(const std::vector<SubjectStats>& list) {
  json::array out;
  for (const SubjectStats& s : list) out.emplace_back(subject_stats_json(s));
  return out;
}

}  // namespace

// Inactive topics keep their names here, so old answers on them can still be labelled, but they
// stay out of active_topics, which guided progress counts against.
StoreResult<ExamTopicCatalogue> exam_topic_catalogue(Connection& connection, std::string_view exam_id) {
  auto topics = content::read_catalogue_topics(connection, exam_id);
  if (!topics) return std::unexpected(topics.error());
  ExamTopicCatalogue c;
  for (content::CatalogueTopicRow& t : *topics) {
    c.topic_names[t.topic_id] = {t.topic_name, t.subject_name};
    if (t.active) c.active_topics.emplace_back(t.topic_id, t.subject_name);
  }
  auto subjects = content::read_active_subjects(connection, exam_id);
  if (!subjects) return std::unexpected(subjects.error());
  for (content::CatalogueSubjectRow& s : *subjects) c.subjects.emplace_back(std::move(s.id), std::move(s.name));
  return c;
}

// Sums answers per topic in unweighted points. The score is not computed here; subject_stats fills
// it in.
std::vector<TopicStats> topic_stats_from_answers(const std::vector<LatestAnswer>& latest,
                                                 const ExamTopicCatalogue& catalogue) {
  std::vector<TopicStats> topics;
  // Maps a topic id to its index in `topics`. An index stays valid when the vector grows, where a
  // pointer or reference would not.
  std::unordered_map<std::string, std::size_t> at;
  for (const LatestAnswer& a : latest) {
    auto [it, inserted] = at.try_emplace(a.topic_id, topics.size());
    if (inserted) {
      TopicStats t;
      t.topic_id = a.topic_id;
      t.subject_id = a.subject_id;
      // A topic the catalogue does not know is still counted, only without names.
      if (auto names = catalogue.topic_names.find(a.topic_id); names != catalogue.topic_names.end()) {
        t.topic_name = names->second.first;
        t.subject_name = names->second.second;
      }
      topics.push_back(std::move(t));
    }
    TopicStats& t = topics[it->second];
    t.answered_distinct += 1;
    t.correct_distinct += a.ok ? 1 : 0;
    t.earned_points += static_cast<double>(a.earned);
    t.possible_points += static_cast<double>(a.possible);
  }
  // Sorting must wait until the counting is over, since it invalidates the indices in `at`. The
  // fixed order also settles ties in the stable sorts of subject_stats.
  std::sort(topics.begin(), topics.end(), [](const TopicStats& a, const TopicStats& b) {
    return std::tie(a.subject_id, a.topic_id) < std::tie(b.subject_id, b.topic_id);
  });
  return topics;
}

// Rolls topics up into subjects and sorts both levels by rising score. The topics are taken by
// value so that each can be moved into its subject.
std::vector<SubjectStats> subject_stats(std::vector<TopicStats> topics) {
  std::vector<SubjectStats> subjects;
  for (TopicStats& t : topics) {
    auto it = std::find_if(subjects.begin(), subjects.end(), [&](const SubjectStats& s) { return s.subject_id == t.subject_id; });
    if (it == subjects.end()) {
      SubjectStats s;
      s.subject_id = t.subject_id;
      s.subject_name = t.subject_name;
      subjects.push_back(std::move(s));
      it = subjects.end() - 1;
    }
    // Both the score and the sums below have to be taken before the topic is moved away.
    t.score = score_of(t.earned_points, t.possible_points);
    it->answered_distinct += t.answered_distinct;
    it->correct_distinct += t.correct_distinct;
    it->earned_points += t.earned_points;
    it->possible_points += t.possible_points;
    it->topics.push_back(std::move(t));
  }
  for (SubjectStats& s : subjects) {
    // The subject score pools points and does not average topic scores: topics at 1 of 2 and 8 of
    // 8 give 9 of 10, so 90, where the average would be 75.
    s.score = score_of(s.earned_points, s.possible_points);
    std::stable_sort(s.topics.begin(), s.topics.end(), [](const TopicStats& a, const TopicStats& b) { return a.score < b.score; });
  }
  std::stable_sort(subjects.begin(), subjects.end(), [](const SubjectStats& a, const SubjectStats& b) { return a.score < b.score; });
  return subjects;
}

// Expects the list sorted weakest first, as subject_stats returns it. Subjects without answers
// score 0 and sort to the front, so they have to be passed over here.
std::optional<SubjectStats> bottleneck_subject(const std::vector<SubjectStats>& subjects) {
  for (const SubjectStats& s : subjects) {
    if (s.answered_distinct >= 1) return s;
  }
  return std::nullopt;
}

// Follows the catalogue's order and gives one entry per catalogue subject, blank when it has no
// answers, so the axes stay put as scores change. Subjects outside the catalogue are dropped.
std::vector<SubjectStats> radar_subjects(const std::vector<SubjectStats>& subjects,
                                         const std::vector<std::pair<std::string, std::string>>& catalogue_subjects) {
  std::vector<SubjectStats> out;
  for (const auto& [id, name] : catalogue_subjects) {
    auto it = std::find_if(subjects.begin(), subjects.end(), [&](const SubjectStats& s) { return s.subject_id == id; });
    if (it != subjects.end()) {
      out.push_back(*it);
    } else {
      SubjectStats empty;
      empty.subject_id = id;
      empty.subject_name = name;
      out.push_back(std::move(empty));
    }
  }
  return out;
}

json::object subject_stats_json(const SubjectStats& s) {
  json::object o;
  o["subjectId"] = s.subject_id;
  o["subjectName"] = s.subject_name;
  o["answeredDistinct"] = s.answered_distinct;
  o["correctDistinct"] = s.correct_distinct;
  o["earnedPoints"] = s.earned_points;
  o["possiblePoints"] = s.possible_points;
  o["score"] = s.score;
  json::array topics;
  for (const TopicStats& t : s.topics) topics.emplace_back(topic_json(t));
  o["topics"] = std::move(topics);
  return o;
}

// Reads every counted answer singly and returns the groups along with the individual trend points.
// evidence_summary derives its groups from tallies instead and returns a finished trend.
StoreResult<Evidence> weighted_evidence(Connection& connection, std::string_view exam_id, std::int64_t reset_at,
                                        std::int64_t now) {
  EvidenceFold fold(reset_at, now);
  auto read = for_each_counted_answer(connection, exam_id, reset_at, [&](const CountedAnswer& a) { fold.add(a); });
  if (!read) return std::unexpected(read.error());
  return fold.finish();
}

// The trend starts at the later of one millisecond after the reset and 84 days before `now`.
// Additions saturate, so extreme times clamp instead of overflowing.
EvidenceFold::EvidenceFold(std::int64_t reset_at, std::int64_t now)
    : full_(base::saturating_add(now, -kFullWeightAge)),
      half_(base::saturating_add(now, -kHalfWeightAge)),
      since_(std::max(base::saturating_add(reset_at, 1), base::saturating_add(now, -kTrendSpan))) {}

// Band edges are inclusive: exactly 30 days old still weighs 1.0 and exactly 90 days 0.5. An
// answer with no time gets the lowest weight, 0.25.
double EvidenceFold::weight(std::optional<std::int64_t> answered_at) const {
  return answered_at && *answered_at >= full_ ? 1.0 : answered_at && *answered_at >= half_ ? 0.5 : 0.25;
}

// Returns whether the answer counted, so callers can keep rejected answers out of the trend as
// well.
bool EvidenceFold::add_to_groups(const CountedAnswer& a) {
  if (!in_counted_session(a) || !a.has_pick || !a.ok_is_bool) return false;
  add_tally(a.subject_id, a.topic_id, a.mode, weight(a.answered_at), 1, a.ok ? 1 : 0, a.possible, a.earned);
  return true;
}

void EvidenceFold::add(const CountedAnswer& a) {
  if (!add_to_groups(a)) return;
  // An answer without a time, or from before the trend's start, still counts in the groups but
  // adds no trend point.
  if (a.answered_at && *a.answered_at >= since_) points_.push_back({*a.answered_at, a.earned, a.possible});
}

// `possible` and `earned` are totals over the `count` answers, so they are multiplied by the
// weight alone. Weight 0.5 with 4 answers, 3 correct, 4 points possible and 3 earned adds 2, 1.5,
// 2 and 1.5.
void EvidenceFold::add_tally(std::string_view subject_id, std::string_view topic_id, std::string_view mode, double w,
                             std::int64_t count, std::int64_t correct, double possible, double earned) {
  // The lookup uses views, so strings are built only when a group is new.
  const std::tuple<std::string_view, std::string_view, std::string_view> key{subject_id, topic_id, mode};
  auto group = groups_.find(key);
  if (group == groups_.end()) group = groups_.try_emplace(std::tuple<std::string, std::string, std::string>(key)).first;
  ModeStatsRow& row = group->second;
  row.weight += w * static_cast<double>(count);
  row.correct_weight += w * static_cast<double>(correct);
  row.possible_weight += possible * w;
  row.earned_weight += earned * w;
}

// Empties the fold: rows and points are moved out. The key fields of each row are set only now,
// from the group's key.
Evidence EvidenceFold::finish() {
  Evidence e;
  for (auto& [key, row] : groups_) {
    std::tie(row.subject_id, row.topic_id, row.mode) = key;
    e.rows.push_back(std::move(row));
  }
  groups_.clear();
  e.points = std::move(points_);
  points_.clear();
  std::stable_sort(e.points.begin(), e.points.end(), [](const TrendPoint& a, const TrendPoint& b) { return a.at < b.at; });
  return e;
}

// Counts finished mock sessions started after the reset and collects their distinct subjects. A
// start time that cannot be read excludes the session.
StoreResult<MockSessions> mock_sessions(Connection& connection, std::string_view exam_id, std::int64_t reset_at) {
  std::vector<quiz::SessionFact> mocks;
  auto read = quiz::for_each_exam_session(connection, exam_id, [&](quiz::SessionFact& f) {
    if (f.mode != "mock" || !f.finished) return;
    if (f.started_at.read == quiz::StoredTime::Read::Unreadable || f.started_at.ms <= reset_at) return;
    mocks.push_back(std::move(f));
  });
  if (!read) return std::unexpected(read.error());
  // Sorting by id makes the order of subject_ids independent of the order in which sessions are
  // read.
  std::sort(mocks.begin(), mocks.end(), [](const quiz::SessionFact& a, const quiz::SessionFact& b) { return a.id < b.id; });
  MockSessions m;
  m.count = static_cast<std::int64_t>(mocks.size());
  for (const quiz::SessionFact& f : mocks) {
    // A mock without a subject still adds to the count but contributes no subject.
    if (f.subject_id && std::find(m.subject_ids.begin(), m.subject_ids.end(), *f.subject_id) == m.subject_ids.end()) {
      m.subject_ids.push_back(*f.subject_id);
    }
  }
  return m;
}

// Averages the subjects' percentages so each subject counts equally, however many answers it has.
// Weighted points of 9 of 10 and 1 of 2 give (90 + 50) / 2 = 70, not 83.3. Only rows in the given
// modes take part.
std::optional<double> mean_subject_percent(const std::vector<ModeStatsRow>& rows,
                                           std::initializer_list<std::string_view> modes) {
  std::vector<std::tuple<std::string, double, double>> by_subject;  // id, possible, earned
  for (const ModeStatsRow& r : rows) {
    if (std::find(modes.begin(), modes.end(), r.mode) == modes.end()) continue;
    auto it = std::find_if(by_subject.begin(), by_subject.end(), [&](const auto& s) { return std::get<0>(s) == r.subject_id; });
    if (it == by_subject.end()) {
      by_subject.emplace_back(r.subject_id, 0.0, 0.0);
      it = by_subject.end() - 1;
    }
    std::get<1>(*it) += r.possible_weight;
    std::get<2>(*it) += r.earned_weight;
  }
  double sum = 0;
  int n = 0;
  for (const auto& [id, possible, earned] : by_subject) {
    // A subject with no possible points has no percentage and is left out of the mean instead of
    // pulling it down as 0. If no subject remains the result is empty.
    if (possible > 0) {
      sum += earned / possible * 100;
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return sum / n;
}

namespace {

// The weekly trend, from single answers and from sums of answers that share a week and a weight.
class TrendFold {
 public:
  explicit TrendFold(std::int64_t now) : now_(now), weeks_(kTrendWeeks), possible_(kTrendWeeks), earned_(kTrendWeeks) {
    const std::string base = week_start_text(now);
    // The last slot is the week of `now` (7 * 11 - 77 = 0 days) and the first starts 77 days
    // earlier.
    for (int i = 0; i < kTrendWeeks; ++i) weeks_[i].week_start = add_days(base, 7 * i - 77);
  }

  // Full weight below 31 days, half below 91, a quarter beyond. A time after `now` has a negative
  // age and so gets full weight.
  double weight(std::int64_t at) const {
    const std::int64_t age = now_ - at;
    return age < kStaleAge ? 1.0 : age < kTrendHalfAge ? 0.5 : 0.25;
  }

  // The week an answer at `at` falls in, or -1 (before the first week, or a date that does not
  // read). Zone offsets and their changes fall on whole minutes, so a local date (and its week) is
  // the same over each minute of UTC; one zone lookup per minute (each re-checks the system zone).
  int week_of(std::int64_t at) {
    constexpr std::int64_t kMinute = 60 * 1000;
    const std::int64_t minute = base::floor_div(at, kMinute);
    if (minute != cached_minute_) {
      cached_minute_ = minute;
      const std::string key = week_start_text(at);
      cached_week_ = -1;
      // Searches from the newest week back for the first one starting no later than the key. Week
      // starts are compared as text, which needs a format that sorts by date. A time after the
      // last week lands in the last slot.
      for (int i = kTrendWeeks - 1; i >= 0 && !key.empty(); --i) {
        if (weeks_[i].week_start <= key) {
          cached_week_ = i;
          break;
        }
      }
    }
    return cached_week_;
  }

  void add_point(const TrendPoint& p) {
    // The newest time is tracked before the week is checked, so a point outside every week still
    // counts towards staleness.
    newest_ = std::max(newest_.value_or(p.at), p.at);
    const int week = week_of(p.at);
    if (week >= 0) add_sum(week, weight(p.at), 1, p.possible, p.earned);
  }

  // `week` must be a valid slot; callers filter out -1 first. As in add_tally, the points are
  // already totals for the `count` answers.
  void add_sum(int week, double w, std::int64_t count, double possible, double earned) {
    weeks_[week].weighted_attempts += w * static_cast<double>(count);
    possible_[week] += possible * w;
    earned_[week] += earned * w;
  }

  std::optional<std::int64_t> newest() const { return newest_; }

  TrendSummary finish(bool stale) {
    // A week without possible points shows 0 percent; its weightedAttempts tells it apart from a
    // week of wrong answers.
    for (int i = 0; i < kTrendWeeks; ++i) weeks_[i].percent = possible_[i] > 0 ? earned_[i] / possible_[i] * 100 : 0;
    return {std::move(weeks_), stale};
  }

 private:
  std::int64_t now_;
  std::vector<TrendWeek> weeks_;
  std::vector<double> possible_, earned_;
  // Empty until the first lookup, so the first call to week_of always computes its week.
  std::optional<std::int64_t> cached_minute_, newest_;
  int cached_week_ = -1;
};

// With no answers at all there is nothing to be out of date, so the result is false.
bool is_stale(std::optional<std::int64_t> newest, std::int64_t now) { return newest && now - *newest >= kStaleAge; }

}  // namespace

// The staleness here comes from exact answer times, while evidence_summary may only know the hour.
TrendSummary trend_of_points(const std::vector<TrendPoint>& points, std::int64_t now) {
  TrendFold fold(now);
  for (const TrendPoint& p : points) fold.add_point(p);
  return fold.finish(is_stale(fold.newest(), now));
}

std::vector<TrendWeek> weekly_trend(const std::vector<TrendPoint>& points, std::int64_t now) {
  return trend_of_points(points, now).weeks;
}

// Builds the weighted groups and the trend mostly from tallies, reading single answers only where
// a tally straddles a boundary. The tallies must be brought up to date for this reset time before
// anything is read from them.
StoreResult<EvidenceSummary> evidence_summary(Connection& connection, std::string_view exam_id, std::int64_t reset_at,
                                              std::int64_t now) {
  if (auto fresh = quiz::refresh_answer_tallies(connection, reset_at); !fresh) return std::unexpected(fresh.error());
  EvidenceFold groups(reset_at, now);
  TrendFold trend(now);
  const std::int64_t since = groups.trend_since();
  CountedAnswer a;

  // Groups: a day whose answers do not share one weight (a band begins inside it) is read answer
  // by answer.
  std::set<std::int64_t> split_days;
  auto tallies = quiz::for_each_answer_tally(connection, exam_id, [&](const quiz::AnswerTally& t) {
    if (!t.evidence) return;
    // An untimed tally leaves both ends empty; both then weigh 0.25, so it is always added whole.
    std::optional<std::int64_t> first, last;
    if (t.timed) {
      first = t.day * quiz::kTallyDayMs;
      last = *first + quiz::kTallyDayMs - 1;
    }
    const double w = groups.weight(first);
    // Weight only rises with time, so equal weights at the first and last millisecond mean the
    // whole day shares one. If the 30-day edge falls at noon, the ends weigh 0.5 and 1.0 and the
    // day is split.
    if (w != groups.weight(last)) {
      // The test depends on the day alone, so every timed evidence tally of a split day is left
      // out and nothing is counted twice when the day is reread. The set makes that one read per
      // day, however many tallies it has.
      split_days.insert(t.day);
      return;
    }
    groups.add_tally(t.subject_id, t.topic_id, t.mode, w, t.count, t.correct, t.possible, t.earned);
  });
  if (!tallies) return std::unexpected(tallies.error());
  for (std::int64_t day : split_days) {
    auto read = quiz::for_each_evidence_answered_between(
        connection, exam_id, reset_at, day * quiz::kTallyDayMs, (day + 1) * quiz::kTallyDayMs,
        [&](const quiz::EvidenceAnswer& e) {
          groups.add_tally(e.subject_id, e.topic_id, e.mode, groups.weight(e.answered_at), 1, e.ok ? 1 : 0, e.possible,
                           e.earned);
        });
    if (!read) return std::unexpected(read.error());
  }

  // The trend: an hour that starts before the trend's span, or holds the start of a week or of a
  // weight band, is read answer by answer.
  std::set<std::int64_t> split_hours;
  std::optional<std::int64_t> newest_hour;
  auto hours = quiz::for_each_trend_tally(connection, exam_id, [&](const quiz::TrendTally& t) {
    const std::int64_t first = t.hour * quiz::kTallyHourMs, last = first + quiz::kTallyHourMs - 1;
    // An hour that ends before the trend starts cannot contribute and is not worth rereading.
    if (last < since) return;
    const int week = trend.week_of(first);
    if (first < since || trend.weight(first) != trend.weight(last) || week != trend.week_of(last)) {
      split_hours.insert(t.hour);
      return;
    }
    // Recorded even when the hour falls in no week, just as add_point does for single answers.
    newest_hour = std::max(newest_hour.value_or(t.hour), t.hour);
    if (week >= 0) trend.add_sum(week, trend.weight(first), t.count, t.possible, t.earned);
  });
  if (!hours) return std::unexpected(hours.error());
  auto add_point = [&](const CountedAnswer& c) {
    if (c.answered_at && *c.answered_at >= since) trend.add_point({*c.answered_at, c.earned, c.possible});
  };
  for (std::int64_t hour : split_hours) {
    // The lower bound is clipped to the trend's start, so the hour that contains it contributes
    // only its later answers.
    auto read = quiz::for_each_evidence_answered_between(
        connection, exam_id, reset_at, std::max(since, hour * quiz::kTallyHourMs), (hour + 1) * quiz::kTallyHourMs,
        [&](const quiz::EvidenceAnswer& e) { trend.add_point({e.answered_at, e.earned, e.possible}); });
    if (!read) return std::unexpected(read.error());
  }

  // Answers whose times only the C++ rules place.
  auto unplaced = quiz::for_each_unplaced_answer(connection, exam_id, [&](const quiz::ExamAnswerFact& f) {
    // The groups decide first, so an answer that fails the counting rules cannot reach the trend
    // either.
    if (counted_answer_of(f, reset_at, a) && groups.add_to_groups(a)) add_point(a);
  });
  if (!unplaced) return std::unexpected(unplaced.error());

  // Stale when the newest trend answer is old enough. The stale age is also where the trend's
  // first weight band ends, so an hour read as a tally lies wholly on one side of it: its start
  // stands for its answers.
  std::optional<std::int64_t> newest = trend.newest();
  // Combines exact times from single answers with the start of the newest tallied hour; either may
  // be missing.
  if (newest_hour) newest = std::max(newest.value_or(*newest_hour * quiz::kTallyHourMs), *newest_hour * quiz::kTallyHourMs);
  return EvidenceSummary{groups.finish().rows, trend.finish(is_stale(newest, now))};
}

// Puts the headline on mock results when there are enough of them, and otherwise on the other
// modes. `topics` may arrive unscored, since subject_stats computes the scores.
ReadinessReport readiness(const std::vector<ModeStatsRow>& rows, std::vector<TopicStats> topics,
                          const TrendSummary& trend, const MockSessions& mocks,
                          const std::vector<std::pair<std::string, std::string>>& catalogue_subjects,
                          bool guided_activity, std::int64_t now) {
  ReadinessReport r;
  // Guided activity alone is enough for a full report. Without it and without evidence, the report
  // keeps its defaults apart from the flag and twelve zeroed weeks.
  if (rows.empty() && !guided_activity) {
    r.no_activity = true;
    r.weekly_trend = trend_of_points({}, now).weeks;
    return r;
  }
  r.subjects = subject_stats(std::move(topics));
  const std::size_t n = catalogue_subjects.size();
  // Three mocks are enough, or mocks on as many different subjects as the catalogue has: with two
  // subjects, one mock on each will do. The n > 0 check keeps an empty catalogue from passing with
  // no mocks.
  const bool allowed = mocks.count >= 3 || (n > 0 && mocks.subject_ids.size() >= n);
  auto mock_mean = allowed ? mean_subject_percent(rows, {"mock"}) : std::nullopt;
  // Enough mocks may still yield no mean, for instance when their answers carry no possible
  // points; the headline then falls back to the other modes and the state keeps its default.
  if (mock_mean) {
    r.state = "predictedReadiness";
    r.headline_percent = *mock_mean;
  } else {
    r.headline_percent = mean_subject_percent(rows, {"random", "practice", "guided", "mistakes"}).value_or(0);
  }
  r.mocks_used = mocks.count;
  double random_weight = 0;
  for (const ModeStatsRow& row : rows) random_weight += row.mode == "random" ? row.weight : 0;
  // This is a weighted count rounded half up, not a number of answers: random answers weighing 1,
  // 1 and 0.5 sum to 2.5 and are reported as 3.
  r.random_questions_used = base::saturating_int64(std::floor(random_weight + 0.5));
  r.stale = trend.stale;
  // Depends on r.subjects still being in the weakest-first order set above.
  r.bottleneck = bottleneck_subject(r.subjects);
  r.radar = radar_subjects(r.subjects, catalogue_subjects);
  r.weekly_trend = trend.weeks;
  return r;
}

json::object analytics_json(const ReadinessReport& r) {
  json::object o;
  // Missing values are written as explicit nulls, so the keys are present in every report.
  o["empty"] = r.no_activity ? json::value("noActivity") : json::value(nullptr);
  o["state"] = r.state;
  o["headlinePercent"] = r.headline_percent;
  o["mocksUsed"] = r.mocks_used;
  o["randomQuestionsUsed"] = r.random_questions_used;
  o["stale"] = r.stale;
  o["bottleneck"] = r.bottleneck ? json::value(subject_stats_json(*r.bottleneck)) : json::value(nullptr);
  o["subjects"] = subject_list_json(r.subjects);
  o["radarSubjects"] = subject_list_json(r.radar);
  json::array weeks;
  for (const TrendWeek& w : r.weekly_trend) {
    json::object wk;
    wk["weekStart"] = w.week_start;
    wk["percent"] = w.percent;
    wk["weightedAttempts"] = w.weighted_attempts;
    weeks.emplace_back(std::move(wk));
  }
  o["weeklyTrend"] = std::move(weeks);
  return o;
}

// Counts statuses over active topics only; a status stored for any other topic is ignored, and a
// topic without one adds just to the total.
GuidedSummary guided_summary(const ExamTopicCatalogue& catalogue, const std::map<std::string, TopicStatus>& statuses) {
  GuidedSummary g;
  g.total_topics = static_cast<std::int64_t>(catalogue.active_topics.size());
  for (const auto& [topic, subject] : catalogue.active_topics) {
    auto it = statuses.find(topic);
    if (it == statuses.end()) continue;
    const std::string& s = it->second.status;
    if (s == "mastered") ++g.mastered;
    else if (s == "covered") ++g.covered;
    else if (s == "needs_review") ++g.needs_review;
    else if (s == "in_progress") ++g.in_progress;
    // Keeps the earliest review time among active topics, whatever their status.
    if (auto next = it->second.next_review_at) g.next_review_at = g.next_review_at ? std::min(*g.next_review_at, *next) : *next;
  }
  // A topic due for review was covered before, so it stays in the covered total; one in progress
  // does not. Of 10 topics, 2 covered, 1 needing review and 1 mastered give 4 and a completion of
  // 0.4.
  g.covered_total = g.covered + g.needs_review + g.mastered;
  g.completion = g.total_topics == 0 ? 0 : static_cast<double>(g.covered_total) / static_cast<double>(g.total_topics);
  // Topics in progress count as activity although they leave completion at 0.
  g.has_activity = g.covered_total + g.in_progress > 0;
  return g;
}

// Groups by subject name, in the order the names first appear among the active topics.
std::vector<GuidedSubject> guided_subject_counts(const ExamTopicCatalogue& catalogue,
                                                 const std::map<std::string, TopicStatus>& statuses) {
  std::vector<GuidedSubject> out;
  for (const auto& [topic, subject] : catalogue.active_topics) {
    auto it = std::find_if(out.begin(), out.end(), [&](const GuidedSubject& g) { return g.name == subject; });
    if (it == out.end()) {
      out.push_back({subject, 0, 0});
      it = out.end() - 1;
    }
    // The total rises before the status is looked up, so topics not yet started are included.
    ++it->total;
    auto st = statuses.find(topic);
    if (st != statuses.end()) {
      const std::string& s = st->second.status;
      // The same three statuses that make up covered_total in guided_summary; the two must agree,
      // or the subject counts would not add up to the overall figure.
      if (s == "covered" || s == "mastered" || s == "needs_review") ++it->covered;
    }
  }
  return out;
}

json::object guided_progress_json(const GuidedSummary& g, const std::vector<GuidedSubject>& subjects) {
  json::object o;
  o["totalTopics"] = g.total_topics;
  o["mastered"] = g.mastered;
  o["covered"] = g.covered;
  o["needsReview"] = g.needs_review;
  o["inProgress"] = g.in_progress;
  o["coveredTotal"] = g.covered_total;
  o["completion"] = g.completion;
  o["hasActivity"] = g.has_activity;
  // Null when no active topic has a review scheduled.
  o["nextReviewAt"] = g.next_review_at ? json::value(*g.next_review_at) : json::value(nullptr);
  json::array list;
  for (const GuidedSubject& s : subjects) {
    json::object e;
    e["name"] = s.name;
    e["covered"] = s.covered;
    e["total"] = s.total;
    list.emplace_back(std::move(e));
  }
  o["subjects"] = std::move(list);
  return o;
}

}  // namespace vexa::analytics
