// The daily activity ledger and the streak.
//
// Each device keeps one synced "dailyActivityLedger" row per (day, epoch) under its own lane
// (id "<date> <lane> <epoch>"), counting that day's finished quiz sessions, its other counted
// activity (cram rounds) and its listening time. A recomputation never lowers a stored total: the
// ledger merge keeps the larger of each count. The epoch is the progressResetAt of the settings
// at the time, so a progress reset starts every count afresh.
//
// The streak (lastActiveDate, currentStreak, longestStreak of the userSettings row) advances on
// the first activity of a new day, written as a partial settings row whose field versions are
// newer than the stored ones. The partial row carries the stored progressResetAt, so that after a
// reset the settings merge compares longestStreak within the same reset and can still raise it.
//
// Everything runs inside the caller's store job and transaction.
#pragma once

#include "vexa/base/json.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vexa::progress {

inline constexpr std::string_view kLedgerLaneSetting = "ledgerLane";

// The device lane, created from the store thread's generator the first time.
store::StoreResult<std::string> ensure_ledger_lane(store::Connection& connection);

// The quiz sessions a day counts (they belong to the quiz engine, which reads them).
struct SessionTotals {
  std::int64_t sessions = 0;
  std::int64_t questions = 0;
  std::int64_t correct = 0;
  std::int64_t duration_ms = 0;
};

// Writes this device's ledger row of (date, epoch) from the day's session totals plus its logged
// activity and listening time, and advances the streak when the day counts.
store::StoreResult<void> write_daily_ledger(store::Connection& connection, std::string_view date,
                                            std::int64_t epoch, const SessionTotals& sessions,
                                            std::int64_t now);

// Recomputes this device's ledger row of a day and epoch (the quiz engine's
// `update_daily_ledger`); the hook that cram rounds and listening time call after they log.
using DailyLedgerUpdate = std::function<store::StoreResult<void>(
    store::Connection&, std::string_view local_date, std::int64_t ledger_epoch, std::int64_t now_ms)>;

// (currentStreak, longestStreak) after activity on `today`.
std::pair<std::int64_t, std::int64_t> advance_streak(const std::optional<std::string>& last_active,
                                                     std::int64_t current, std::int64_t longest,
                                                     std::string_view today);

// The three version entries of a streak update, each a whole second after its previous one.
json::array streak_field_versions(const std::map<std::string, std::int64_t>& versions, std::int64_t now);

}  // namespace vexa::progress
