// Listening time into the activity log: the whole seconds an account listened (or read) per local
// date, each day added to that day's 'study' row under the current progress epoch (the settings'
// progressResetAt), after which the day's ledger row is recomputed.
//
// Runs inside the caller's store job and write frame; the ledger update is the quiz engine's
// (`DailyLedgerUpdate`), handed in by whoever wires the audio side.
#pragma once

#include "vexa/progress/ledger.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace vexa::progress {

// Logs `ms` for each (local date, ms) of `days` (a day under 1 ms is skipped), then runs
// `update_ledger` for that day when it is set. The first failure ends the job with its error.
store::StoreResult<void> record_listening_time(store::Connection& connection,
                                               std::span<const std::pair<std::string, std::int64_t>> days,
                                               std::int64_t now_ms, const DailyLedgerUpdate& update_ledger);

}  // namespace vexa::progress
