// The history screen and the past session view: finished counted sessions of an exam newest
// first, fifty to a page, with a mode and a star filter; one session's summary and answers as
// they were shown (from the answer rows' question snapshots); the retry outline of a session.
//
// Paging is driven by the client: the reply's "next" is the start time of the page's last
// session, and the client sends it back as "before" together with that session's id as
// "beforeId", so that sessions sharing that start time are not skipped (without "beforeId" the
// cursor is the start time alone).
#pragma once

#include "vexa/analytics/study_records.h"

namespace vexa::analytics {

inline constexpr std::size_t kHistoryPageSize = 50;
inline constexpr std::int64_t kPastSessionAnswers = 300;

struct HistoryRequest {
  std::optional<std::string> exam;
  std::optional<std::string> mode;  // "practice", "random", "mock" or "guided"
  bool starred = false;
  std::optional<std::int64_t> before;
  std::optional<std::string> before_id;
  std::optional<std::string> id;
};

// {"exam", "page": {"sessions", "next", "outline"}, "selected"}; {"exam": null} without an exam.
StoreResult<json::object> history_page(Connection& connection, const HistoryRequest& request);

// The summary of one session row.
json::object session_summary_json(const json::object& row, const std::optional<std::string>& subject,
                                  const std::optional<std::string>& topic, std::int64_t passing_percent);

// {"session", "answers", "exam"}; none for an unknown session, an exam not installed or a session
// from before the progress reset.
StoreResult<std::optional<json::object>> past_session_view(Connection& connection, std::string_view session_id);

// The file name of a snapshot picture path "<code>/v<digits>/<name>" of the exam.
std::optional<std::string> snapshot_image_name(std::string_view exam_code, const json::value& path);

// {"id", "topics": [{"topicId", "topic", "count"}], "retryCount"}; none unless the session is a
// finished counted session of the exam.
StoreResult<std::optional<json::object>> retry_outline(Connection& connection, std::string_view exam_id,
                                                       std::string_view session_id);

}  // namespace vexa::analytics
