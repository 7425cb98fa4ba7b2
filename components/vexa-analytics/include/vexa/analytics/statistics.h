// Subject and topic statistics, readiness with its weekly trend, and guided-path progress: the
// analytics screen's figures for one exam, from each question's latest counted answer, the
// recency-weighted counted answers, finished mock sessions and the guided statuses.
//
// Subjects and topics are listed weakest first (stable score order over id order); the radar
// lists the exam's active subjects in display order.
#pragma once

#include "vexa/analytics/study_records.h"

#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexa::analytics {

struct ExamTopicCatalogue {
  std::vector<std::pair<std::string, std::string>> subjects;       // (id, name), active, in order
  std::vector<std::pair<std::string, std::string>> active_topics;  // (topic id, subject name)
  std::unordered_map<std::string, std::pair<std::string, std::string>> topic_names;  // id -> (topic, subject)
};
StoreResult<ExamTopicCatalogue> exam_topic_catalogue(Connection& connection, std::string_view exam_id);

struct TopicStats {
  std::string topic_id, topic_name, subject_id, subject_name;
  std::int64_t answered_distinct = 0, correct_distinct = 0;
  double earned_points = 0, possible_points = 0, score = 0;
};
struct SubjectStats {
  std::string subject_id, subject_name;
  std::vector<TopicStats> topics;
  std::int64_t answered_distinct = 0, correct_distinct = 0;
  double earned_points = 0, possible_points = 0, score = 0;
};

std::vector<TopicStats> topic_stats_from_answers(const std::vector<LatestAnswer>& latest,
                                                 const ExamTopicCatalogue& catalogue);
std::vector<SubjectStats> subject_stats(std::vector<TopicStats> topics);
std::optional<SubjectStats> bottleneck_subject(const std::vector<SubjectStats>& subjects);
std::vector<SubjectStats> radar_subjects(const std::vector<SubjectStats>& subjects,
                                         const std::vector<std::pair<std::string, std::string>>& catalogue_subjects);
json::object subject_stats_json(const SubjectStats& subject);

// Recency-weighted counted answers per (subject, topic, mode), ordered by the three.
struct ModeStatsRow {
  std::string subject_id, topic_id, mode;
  double weight = 0, correct_weight = 0, possible_weight = 0, earned_weight = 0;
};
struct TrendPoint {
  std::int64_t at = 0;
  double earned = 0, possible = 0;
};
struct MockSessions {
  std::vector<std::string> subject_ids;
  std::int64_t count = 0;
};

// The three evidence reads in one pass over the counted answers (answers need "isCorrect" as a
// boolean and a pick). Trend points are the answers with an answeredAt at or after
// max(reset + 1, since), oldest first.
struct Evidence {
  std::vector<ModeStatsRow> rows;
  std::vector<TrendPoint> points;
};
StoreResult<Evidence> weighted_evidence(Connection& connection, std::string_view exam_id, std::int64_t reset_at,
                                        std::int64_t now);
// The same folded from counted answers one at a time.
class EvidenceFold {
 public:
  EvidenceFold(std::int64_t reset_at, std::int64_t now);
  void add(const CountedAnswer& answer);
  // Only to the groups; false for an answer that is not evidence (no pick, "isCorrect" not a
  // boolean, a guided session outside its post phase).
  bool add_to_groups(const CountedAnswer& answer);
  // `count` answers of one group that share the weight `w`, with their sums.
  void add_tally(std::string_view subject_id, std::string_view topic_id, std::string_view mode, double w,
                 std::int64_t count, std::int64_t correct, double possible, double earned);
  // The weight of an answer given at `answered_at` (missing: the oldest band's).
  double weight(std::optional<std::int64_t> answered_at) const;
  std::int64_t trend_since() const { return since_; }
  Evidence finish();

 private:
  std::int64_t full_, half_, since_;
  // Looked up by views of the answer's texts: a key is copied only when its group is new.
  std::map<std::tuple<std::string, std::string, std::string>, ModeStatsRow, std::less<>> groups_;
  std::vector<TrendPoint> points_;
};
StoreResult<MockSessions> mock_sessions(Connection& connection, std::string_view exam_id, std::int64_t reset_at);

std::optional<double> mean_subject_percent(const std::vector<ModeStatsRow>& rows, std::initializer_list<std::string_view> modes);

struct TrendWeek {
  std::string week_start;
  double percent = 0, weighted_attempts = 0;
};
std::vector<TrendWeek> weekly_trend(const std::vector<TrendPoint>& points, std::int64_t now);

// The weekly trend and whether the newest trend answer is at least the stale age old.
struct TrendSummary {
  std::vector<TrendWeek> weeks;
  bool stale = false;
};
TrendSummary trend_of_points(const std::vector<TrendPoint>& points, std::int64_t now);

// What the analytics screen shows of the evidence: the recency-weighted groups and the trend. Read
// from the answers' tallies, each day's and hour's answers one by one only where a band or a week
// begins inside it.
struct EvidenceSummary {
  std::vector<ModeStatsRow> rows;
  TrendSummary trend;
};
StoreResult<EvidenceSummary> evidence_summary(Connection& connection, std::string_view exam_id, std::int64_t reset_at,
                                              std::int64_t now);

struct ReadinessReport {
  std::vector<SubjectStats> subjects, radar;
  std::vector<TrendWeek> weekly_trend;
  std::optional<SubjectStats> bottleneck;
  std::string state = "studyProgress";
  bool no_activity = false;
  double headline_percent = 0;
  std::int64_t mocks_used = 0, random_questions_used = 0;
  bool stale = false;
};
ReadinessReport readiness(const std::vector<ModeStatsRow>& rows, std::vector<TopicStats> topics,
                          const TrendSummary& trend, const MockSessions& mocks,
                          const std::vector<std::pair<std::string, std::string>>& catalogue_subjects,
                          bool guided_activity, std::int64_t now);
json::object analytics_json(const ReadinessReport& report);

// Guided path: curriculumProgress statuses of the exam's active topics.
struct TopicStatus {
  std::string status;
  std::optional<std::int64_t> next_review_at;
};
struct GuidedSummary {
  std::optional<std::int64_t> next_review_at;
  std::int64_t total_topics = 0, mastered = 0, covered = 0, needs_review = 0, in_progress = 0, covered_total = 0;
  double completion = 0;
  bool has_activity = false;
};
struct GuidedSubject {
  std::string name;
  std::int64_t covered = 0, total = 0;
};
GuidedSummary guided_summary(const ExamTopicCatalogue& catalogue, const std::map<std::string, TopicStatus>& statuses);
std::vector<GuidedSubject> guided_subject_counts(const ExamTopicCatalogue& catalogue,
                                                 const std::map<std::string, TopicStatus>& statuses);
json::object guided_progress_json(const GuidedSummary& summary, const std::vector<GuidedSubject>& subjects);

}  // namespace vexa::analytics
