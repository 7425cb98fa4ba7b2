// The push phase of an engine run: decides between a full scan (the first push under a new
// epoch, repeated until one completes) and the local-sequence window, collects the candidates,
// turns them into Changes 200 rows at a time, refuses rows that are too large, and pushes full
// batches (500 Changes or 1.5 MiB of data) as it goes. In dry-run mode it only counts.
//
// The phase holds one chunk of rows and one batch at a time. It never moves a cursor itself:
// the engine run stores "premium_pushed_seq" (and "premium_baseline" after a full scan) once it
// completed, so an interrupted phase repeats its window and skips what was confirmed already.
#pragma once

#include "vexa/sync/engine_context.h"

namespace vexa::sync {

inline constexpr std::size_t kMaxBatchRows = 500;
inline constexpr std::uint64_t kMaxBatchBytes = 1'572'864;
// Counted per Change on top of its canonical size.
inline constexpr std::uint64_t kBatchRowOverhead = 64;

struct PushPhaseResult {
  bool ran = false;            // false when there is no epoch yet
  std::int64_t local_seq = 0;  // "local_seq" as the collection read it
  bool full_scan = false;
  std::int64_t epoch = 0;
  std::size_t held_back = 0;   // candidates left for a later run (see `hold_back_at`)
};

// Steps 1-7 of the phase with `epoch` read by the caller (not 0). The caller has run the
// future-timestamp repair, or could not (no server time read by this run) and names the
// backend's time as last read instead in `hold_back_at`: the candidates the repair at that time
// would move stay out of this phase, unrepaired, for a run that can repair them.
boost::asio::awaitable<EngineResult<PushPhaseResult>> push_phase(
    const EngineContext& ctx, RunCounters& counters, std::int64_t epoch,
    std::optional<std::int64_t> hold_back_at = std::nullopt);

}  // namespace vexa::sync
