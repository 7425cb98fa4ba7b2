/*
 * Turns a batch of (date, ms) pairs into study rows and has the supplied callback bring each day's
 * ledger up to date before the next pair is handled.
 */
#include "vexa/progress/listening_time.h"

#include "vexa/base/try.h"
#include "vexa/progress/settings.h"
#include "vexa/progress/storage/activity_log.h"

namespace vexa::progress {

store::StoreResult<void> record_listening_time(store::Connection& connection,
                                               std::span<const std::pair<std::string, std::int64_t>> days,
                                               std::int64_t now_ms, const DailyLedgerUpdate& update_ledger) {
  for (const auto& [date, ms] : days) {
    if (ms < 1) continue;
    VEXA_TRY_ASSIGN(auto settings, load_user_settings(connection));
    const std::int64_t epoch = progress_reset_at(settings);
    if (auto added = add_listening_time(connection, date, epoch, ms, now_ms); !added) return added;
    // The add comes first, so a callback that sums day_study_ms already sees this pair's time.
    if (update_ledger) {
      if (auto updated = update_ledger(connection, date, epoch, now_ms); !updated) return updated;
    }
  }
  return {};
}

}  // namespace vexa::progress
