// The readers every statistic and review screen shares: whole-number settings members, the
// installed exam a request names, the latest counted answer to each question (with its picks and
// points), adopting the synced exam choice as this device's active exam, and the exam to offer on
// a first run.
//
// The counted-session rule: a session of the exam counts when it started after progressResetAt
// and is not a guided session, or is a guided session in phase "post"; one of its answers counts
// when it has a picked option (a text "selectedOptionId") and was answered (answeredAt, else
// updatedAt, else 0) after progressResetAt. Times are read with the phone app's rules; a time that
// does not read leaves its row out.
//
// Everything runs inside the caller's store job; only `adopt_active_exam_code` writes (inside the
// caller's transaction).
#pragma once

#include "vexa/analytics/counted_answers.h"
#include "vexa/content/installed_content.h"
#include "vexa/base/json.h"
#include "vexa/base/text_map.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::analytics {

using store::Connection;
using store::StoreResult;

inline constexpr std::int64_t kDefaultPassingPercent = 70;
inline constexpr std::int64_t kDefaultDailyGoal = 20;

// A member that is a whole number (70.0 reads 70; 70.5 and "70" read nothing).
std::optional<std::int64_t> settings_i64(const json::object& settings, std::string_view key);
std::int64_t passing_percent(const json::object& settings);

// A finite whole value below 9e15 in magnitude as an integer, another finite value as a real,
// NaN and infinities as null.
json::value json_number(double value);

// The installed exam with exactly that id.
StoreResult<std::optional<content::ExamSummary>> find_exam(Connection& connection, std::string_view exam_id);

struct LatestAnswer {
  std::string question_id;
  std::string topic_id;
  std::string subject_id;
  std::vector<std::string> picks;
  std::int64_t earned = 0;
  std::int64_t possible = 0;
  std::int64_t at = 0;  // answeredAt, else updatedAt, else 0
  bool ok = false;
  bool operator==(const LatestAnswer&) const = default;
};

struct LatestAnswerLists {
  std::vector<LatestAnswer> practice;  // each question's latest counted practice answer
  std::vector<LatestAnswer> latest;    // each question's latest counted answer of any mode
  bool operator==(const LatestAnswerLists&) const = default;
};

// Within a question the latest is the one with the greatest answeredAt (an answer without one
// ranks last), then the greatest row id. Both lists newest first by `at`, then question id
// descending. Read from the answers' tallies, with the answers they leave to C++.
StoreResult<LatestAnswerLists> latest_answers(Connection& connection, std::string_view exam_id,
                                              std::int64_t reset_at);
// The same folded from counted answers one at a time (a screen that needs the answers for more
// than one figure reads them once). Only the winning answer of each question is copied.
class LatestAnswerFold {
 public:
  void add(const CountedAnswer& answer);
  LatestAnswerLists finish() const;

 private:
  struct Best {
    std::string row_id, topic_id, subject_id;
    std::optional<std::string> first_pick, picks_json;
    double earned = 0, possible = 0;
    std::optional<std::int64_t> answered_at;
    std::int64_t at = 0;
    bool ok = false;
  };
  using BestMap = base::TextMap<Best>;
  static void keep(BestMap& best, const CountedAnswer& answer);
  static std::vector<LatestAnswer> newest_first(const BestMap& best);
  BestMap practice_, latest_;
};

// The synced activeExamCode becomes the device setting activeExamId when it names an installed
// exam other than the one in effect; true when the setting changed.
StoreResult<bool> adopt_active_exam_code(Connection& connection);

}  // namespace vexa::analytics
