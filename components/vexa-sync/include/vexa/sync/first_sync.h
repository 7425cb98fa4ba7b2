// The first sync of an account on this computer: the study data, then the pictures, then the
// exam to offer for download, in one call that reports its progress with "first-run-progress".
//
// One first sync runs at a time (the account store's first-sync lock). Its picture passes take
// the sync lock one at a time, so they alternate with background cycles and never overlap one.
// Every pass waits `kFirstSyncPicturePause` after each of its batches (the last one of a page
// too), so the first run never floods the backend. Cancelling stops the passes at their next
// check and still builds the reply.
#pragma once

#include "vexa/account/bundles.h"
#include "vexa/base/json.h"
#include "vexa/store/store_error.h"
#include "vexa/sync/sync_run.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexa::sync {

inline constexpr std::chrono::milliseconds kFirstSyncPicturePause{1500};
// The longest wait a rate limit may impose on the first sync.
inline constexpr std::uint64_t kMaxFirstSyncWaitSecs = 120;

// The first sync's waits: one step of a rate-limit wait (a second) and the pause after each
// picture batch. Tests shorten them.
struct FirstSyncTimings {
  std::chrono::milliseconds wait_step{1000};
  std::chrono::milliseconds batch_pause = kFirstSyncPicturePause;
};

// The exam to offer from the catalogue's (id, code) pairs: a store job (reads only).
using SuggestExam = std::function<store::StoreResult<std::optional<std::string>>(
    store::Connection&, const std::vector<std::pair<std::string, std::string>>& catalogue)>;

// Keeps what the catalogue says about this computer's exams (which offer duels): a write job run
// inside "BEGIN IMMEDIATE" ... "COMMIT" once the catalogue was read; its failure is ignored.
using RecordCatalogue = std::function<store::StoreResult<void>(store::Connection&,
                                                               const std::vector<account::CatalogExam>& catalogue)>;

// {"phase", "done", "total"} as "first-run-progress"; a failed emit is ignored.
void emit_first_run_progress(const SyncHost& host, std::string_view phase, std::uint64_t done, std::uint64_t total);

// {"result": "ok"|"gate"|"offline"|"paused"|"error", "pendingPictures", "suggestedExam"}; never
// fails. `timings` are its waits (tests shorten them).
boost::asio::awaitable<json::value> first_sync(const SyncHost& host, SuggestExam suggest, RecordCatalogue record = {},
                                               FirstSyncTimings timings = {});

// {"result": "gate", "pendingPictures": 0, "suggestedExam": null}.
json::value first_sync_gate();

}  // namespace vexa::sync
