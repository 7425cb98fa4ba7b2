#include "vexa/sync/engine_run.h"

#include "vexa/base/try.h"
#include "vexa/records/kinds.h"
#include "vexa/sync/apply.h"
#include "vexa/sync/fetch_missing.h"
#include "vexa/sync/pull.h"
#include "vexa/sync/push_phase.h"
#include "vexa/sync/reply_readers.h"
#include "vexa/sync/repair.h"

namespace vexa::sync {

namespace asio = boost::asio;

asio::awaitable<EngineResult<void>> catch_up_kinds(const EngineContext& ctx, RunCounters& counters, bool fresh,
                                                   int max_pages) {
  VEXA_CO_TRY_ASSIGN(auto kv, co_await read_sync_value(ctx, sync_key::kKindsVersion));
  if (kv >= KINDS_VERSION) co_return EngineResult<void>{};
  std::vector<std::string_view> new_kinds;
  if (kv > 0) new_kinds = records::kinds_newer_than(static_cast<std::uint32_t>(kv));
  if (!fresh && !new_kinds.empty()) {
    VEXA_CO_TRY_ASSIGN(auto epoch, co_await read_sync_value(ctx, sync_key::kEpoch));
    VEXA_CO_TRY_ASSIGN(auto cursor, co_await read_sync_value(ctx, sync_key::kCatchUpSeq));
    bool finished = false;
    for (int page = 0; page < max_pages; ++page) {
      VEXA_CO_TRY_ASSIGN(auto reply, co_await pull_page(ctx.client, epoch, cursor, kPullLimit, &new_kinds));
      if (reply.epoch != epoch) co_return std::unexpected(EngineError::full_resync(reply.epoch));
      std::vector<records::WireRow> rows = parse_wire_rows(std::move(reply.rows));
      counters.pulled += rows.size();
      VEXA_CO_TRY(co_await apply_pulled_rows(ctx, std::move(rows), SyncValueWrite{sync_key::kCatchUpSeq, reply.cursor},
                                             std::move(reply.set_aside)));
      cursor = reply.cursor;
      if (!reply.has_more) {
        finished = true;
        break;
      }
    }
    // More to come: the version and the cursor stay, so no row of a new kind is lost.
    if (!finished) co_return EngineResult<void>{};
  }
  VEXA_CO_TRY(co_await write_sync_value(ctx, sync_key::kKindsVersion, KINDS_VERSION));
  co_return co_await write_sync_value(ctx, sync_key::kCatchUpSeq, 0);
}

namespace {

// Whether the push phase still runs after the pull ended with `e`.
bool push_after_failed_pull(const EngineError& e) {
  if (e.is(EngineError::Kind::MalformedReply)) return true;
  // A refusal that is neither about the account nor asks the device to wait or to reset.
  return e.is(EngineError::Kind::Http) && classify_engine_error(e).issue == SyncIssue::transient &&
         e.refusal != RefusalClass::too_many_requests && !e.retry_after_secs;
}

// The push phase with the repair before it and its cursor writes after it, then the second pull
// a push asked for (none when the first pull could not finish: it would stop where that did).
//
// After a failed pull the repair runs only when a page of this run read the backend's time. An
// offset read by an earlier run is as wrong as the local clock has been set since: a clock moved
// back a day would "repair" a fresh edit into yesterday, where an older edit of another device
// beats it. So such a push leaves every stamp as it is and holds back, unsent, the rows that a
// repair at the backend's time as last read and carried on the monotonic clock would move (a
// clock that runs ahead stays ahead until a run can repair it); with no time read at all since
// the program started, it sends nothing.
asio::awaitable<EngineResult<void>> push_and_pull_again(const EngineContext& ctx, RunCounters& counters,
                                                        bool pull_failed, bool clock_read) {
  if (ctx.push_mode == PushMode::off) co_return EngineResult<void>{};

  counters.would_push = 0;
  counters.pull_again = false;
  const bool dry_run = ctx.push_mode == PushMode::dry_run;
  VEXA_CO_TRY_ASSIGN(auto epoch, co_await read_sync_value(ctx, sync_key::kEpoch));
  if (epoch == 0) co_return EngineResult<void>{};  // nothing is pushed before the device has an epoch
  std::optional<std::int64_t> hold_back_at;
  if (pull_failed && !clock_read && !dry_run) {
    hold_back_at = ctx.clock->carried_now(ctx.steady_now());
    if (!hold_back_at) co_return EngineResult<void>{};
  } else if (ctx.clock->known() && !dry_run) {
    const std::int64_t now = ctx.now();
    auto repair = [now](store::Connection& c) { return repair_future_timestamps(c, now); };
    VEXA_CO_TRY(co_await store_job(ctx, std::move(repair)));
  }
  VEXA_CO_TRY_ASSIGN(auto pushed, co_await push_phase(ctx, counters, epoch, hold_back_at));
  // The whole window went through (nothing held back): the next run starts above it.
  if (!dry_run && pushed.held_back == 0) {
    auto seq = co_await write_sync_value(ctx, sync_key::kPushedSeq, pushed.local_seq);
    if (!seq) co_return seq;
    if (pushed.full_scan) {
      auto base = co_await write_sync_value(ctx, sync_key::kBaseline, epoch);
      if (!base) co_return base;
    }
  }
  if (counters.pull_again && !pull_failed) co_return co_await pull_rows(ctx, counters);
  co_return EngineResult<void>{};
}

}  // namespace

asio::awaitable<EngineResult<void>> engine_run(const EngineContext& ctx, RunCounters& counters) {
  VEXA_CO_TRY_ASSIGN(auto epoch0, co_await read_sync_value(ctx, sync_key::kEpoch));
  const bool fresh = epoch0 == 0;

  // A pull that cannot finish (a page that cannot be read, a backend failing on a page) must not
  // hold back the local changes: the push phase still runs, and the run then ends with the
  // pull's error, so the status says the pull did not go through.
  std::optional<EngineError> pull_failed;
  const std::uint64_t readings = ctx.clock->readings();
  auto pulled = co_await pull_rows(ctx, counters);
  if (!pulled) {
    if (!push_after_failed_pull(pulled.error())) co_return pulled;
    pull_failed = std::move(pulled.error());
  } else {
    auto caught_up = co_await catch_up_kinds(ctx, counters, fresh);
    if (!caught_up) co_return caught_up;
    auto fetched = co_await fetch_missing_rows(ctx);
    if (!fetched) co_return fetched;
  }
  const bool clock_read = ctx.clock->readings() != readings;
  auto result = co_await push_and_pull_again(ctx, counters, pull_failed.has_value(), clock_read);
  if (!result || !pull_failed) co_return result;
  co_return std::unexpected(std::move(*pull_failed));
}

}  // namespace vexa::sync
