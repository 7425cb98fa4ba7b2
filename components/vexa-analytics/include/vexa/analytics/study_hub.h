// The study hub: the exam's curriculum with per-topic practice statistics and mastery, counts of
// bookmarks, mistakes and finished sessions, running sessions here and on other devices, and on
// request the random-practice progress.
#pragma once

#include "vexa/analytics/study_records.h"
#include "vexa/content/installed_content.h"

#include <unordered_map>

namespace vexa::analytics {

struct PracticeTopicStats {
  std::int64_t answered = 0;
  double earned = 0, possible = 0;
  std::int64_t wrong = 0;
};

// Each subject object with "mastery", "answered" and "topicStats" filled from the practice stats:
// topic mastery = (earned x answered) / (questions x possible), 0 without questions or points; a
// subject's mastery is the mean over its topics that have questions.
json::array topic_stats_json(const std::vector<content::SubjectCounts>& subjects,
                             const std::unordered_map<std::string, PracticeTopicStats>& stats);

// {"overview": {...}, "settings"}.
StoreResult<json::object> study_overview(Connection& connection, const std::optional<std::string>& exam, bool random,
                                         std::string_view today);

}  // namespace vexa::analytics
