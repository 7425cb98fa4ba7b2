// The screen jobs: the analytics screen's progress overview, the home dashboard, the reading
// progress of the exam's handouts and its "last read" label. Each runs as one read-only store job.
#pragma once

#include "vexa/analytics/study_records.h"

namespace vexa::analytics {

// "Today", "Yesterday", "<n> days ago" (2 to 6), else "<day> <Mon>".
std::string last_read_label(std::int64_t at, std::int64_t now);

// {"overall", "subjects", "topics", "lastReadAt", "subjectNames", "lastReadLabel"}.
StoreResult<json::object> reading_progress(Connection& connection, std::string_view exam_id, std::int64_t now);

// The analytics screen: the readiness report followed by "exams", "reading", "exam",
// "passingPercent", "activity", "guided", "subjectCount".
StoreResult<json::object> progress_overview(Connection& connection, const std::optional<std::string>& exam,
                                            std::int64_t now);

// The home dashboard: {"home": {...}, "settings", "setupDone"}.
StoreResult<json::object> home_view(Connection& connection, const std::optional<std::string>& exam, std::int64_t now);

}  // namespace vexa::analytics
