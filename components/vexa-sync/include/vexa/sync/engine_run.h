// One engine run: the first pull, the catch-up of kinds added after this device's recorded kinds
// version, the targeted fetch of missing rows, the future-timestamp repair ahead of the push, the
// push phase, and a second pull when a push asks for it. Every database step is a store job
// awaited before the next; any error ends the run at once and nothing already written is undone
// (each page is applied and its cursor stored, so the next run goes on from there). One
// exception: a pull that cannot finish because a reply cannot be read or the backend fails on it
// (a transient refusal without a retry time) still lets the push phase run, and the run then
// ends with the pull's error (with the push's, when that fails too). Such a push repairs stamps
// only with a server time a page of the same run read; without one it holds back the rows with
// stamps ahead of the backend's time as last read, and sends nothing when no time was ever read.
#pragma once

#include "vexa/sync/engine_context.h"
#include "vexa/sync/pull.h"

namespace vexa::sync {

// The kinds catch-up: pages over the kinds added after `kv` from "premium_catch_up_seq". The
// version becomes KINDS_VERSION and the cursor 0 only once the backend said it has no more; a
// catch-up that stops at the page limit keeps both, so the next run goes on where it stopped.
boost::asio::awaitable<EngineResult<void>> catch_up_kinds(const EngineContext& ctx, RunCounters& counters, bool fresh,
                                                          int max_pages = kMaxPullPages);

boost::asio::awaitable<EngineResult<void>> engine_run(const EngineContext& ctx, RunCounters& counters);

}  // namespace vexa::sync
