// The device-local activity log (table `activity_log`): study that is not a quiz session (cram
// rounds, listening) counted into the day's ledger, and the synced ledger rows' day totals.
//
// Runs inside the caller's store job and transaction; writes nothing else.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::progress {

// One entry: a counted round (kind "cram") or listening time (kind "study", study_ms only).
struct ActivityEntry {
  std::string id;
  std::string kind;
  std::string local_date;
  std::int64_t ledger_epoch = 0;
  std::int64_t answered = 0;
  std::int64_t correct = 0;
  std::int64_t duration_ms = 0;
  std::int64_t created_at = 0;
};

// Adds the entry unless one with its id exists (a repeated report changes nothing).
store::StoreResult<void> log_activity(store::Connection& connection, const ActivityEntry& entry);

// The day and epoch under which the entry of `id` was logged.
struct ActivityDay {
  std::string local_date;
  std::int64_t ledger_epoch = 0;
};
store::StoreResult<std::optional<ActivityDay>> activity_day(store::Connection& connection, std::string_view id);

// The counted entries of a day and epoch (every kind but listening), summed.
struct CountedActivity {
  std::int64_t entries = 0;
  std::int64_t answered = 0;
  std::int64_t correct = 0;
  std::int64_t duration_ms = 0;
};
store::StoreResult<CountedActivity> counted_activity(store::Connection& connection, std::string_view date,
                                                     std::int64_t epoch);

// Adds `ms` of listening time to the day's 'study' row of the epoch (id "study-<date>-<epoch>"),
// created at `now_ms` on its first write; a row never holds more than one day.
store::StoreResult<void> add_listening_time(store::Connection& connection, std::string_view date,
                                            std::int64_t epoch, std::int64_t ms, std::int64_t now_ms);

// Listening time of the day in the epoch.
store::StoreResult<std::int64_t> day_study_ms(store::Connection& connection, std::string_view date,
                                              std::int64_t epoch);

struct DailyTotals {
  std::int64_t question_count = 0;
  std::int64_t study_ms = 0;
  bool operator==(const DailyTotals&) const = default;
};

// Synced ledger totals per date text from `from_date` on, in epochs from `from_epoch` on, summed
// over all device lanes (a text epoch counts as epoch 0).
store::StoreResult<std::map<std::string, DailyTotals>> daily_activity(store::Connection& connection,
                                                                      std::string_view from_date,
                                                                      std::int64_t from_epoch);

}  // namespace vexa::progress
