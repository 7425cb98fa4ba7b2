// The activity figures of the home and analytics screens: the exam the statistics are about,
// questions per day and active days from the synced daily ledger, the number of answers given,
// streaks, the 17-week heatmap and the quote of the day.
//
// Dates are "YYYY-MM-DD" texts (they sort chronologically); today is the local calendar date
// (it changes at local midnight). Ledger rows of an epoch below the progress reset never count.
#pragma once

#include "vexa/analytics/study_records.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::analytics {

inline constexpr std::int64_t kActiveStudyMs = 300'000;
inline constexpr int kHeatmapDays = 119;

struct StatsExamChoice {
  std::vector<content::ExamSummary> exams;
  std::optional<content::ExamSummary> exam;
};

// The requested installed exam, else the device's active exam, else the first installed one.
StoreResult<StatsExamChoice> resolve_stats_exam(Connection& connection, const std::optional<std::string>& requested);

// Summed questionCount per date from `first` on.
StoreResult<std::map<std::string, std::int64_t>> questions_per_day(Connection& connection, std::string_view first,
                                                                   std::int64_t epoch);

// Dates from `first` on with at least one question or five minutes of study.
StoreResult<std::set<std::string>> daily_activity(Connection& connection, std::string_view first, std::int64_t epoch);

// Every answer row of the exam's sessions since the reset (guided sessions never), on active
// questions of the exam; a question answered five times counts five times.
StoreResult<std::int64_t> count_answered_questions(Connection& connection, std::string_view exam_id,
                                                   std::int64_t reset_at);

struct StreakSummary {
  std::int64_t current = 0;
  std::int64_t longest = 0;
  bool operator==(const StreakSummary&) const = default;
};

// The pure rule over the active dates: a date after today counts as today; the current streak
// runs back from today (or from yesterday while today has no activity yet); the stored
// longestStreak (when at least 1) is a floor of the longest.
StreakSummary streaks_of(const std::set<std::string>& active_days, std::string_view today,
                         std::optional<std::int64_t> stored_longest);
StoreResult<StreakSummary> streaks(Connection& connection, std::int64_t reset_at, std::string_view today,
                                   const json::object& settings);

struct HeatmapCell {
  std::string date;
  std::int64_t count = 0;
  int level = 0;
  bool operator==(const HeatmapCell&) const = default;
};

int heatmap_level(std::int64_t count, bool study_only);

// 119 cells, oldest first, the last one today.
std::vector<HeatmapCell> activity_heatmap(const std::map<std::string, std::int64_t>& per_day,
                                          const std::set<std::string>& study_only, std::string_view today);
json::array heatmap_json(const std::vector<HeatmapCell>& cells);

struct StudyQuote {
  std::string text;
  std::string author;
};

// The embedded list, parsed once.
const std::vector<StudyQuote>& load_quotes();
// Steps 37 places through the list per day.
const StudyQuote& quote_of_the_day(std::string_view today);

// Calendar arithmetic on date texts; a text that does not parse counts as 1970-01-01.
std::int64_t day_number(std::string_view date);
std::string add_days(std::string_view date, std::int64_t days);
// The Monday of the local week of an instant; empty when the instant cannot be converted.
std::string week_start_text(std::int64_t ms);

}  // namespace vexa::analytics
