// What one engine run works from: the engine client, the account's store handle, the server
// clock, the app version number, the picture hook and the push mode; the counters a run reports;
// the engine's cursors in `sync_state` and the store-job bridge every phase uses.
//
// One engine run exists at a time (the sync lock), so the cursors, the counters and the server
// clock have a single writer; the clock's members are atomics only so that a reader on another
// thread (the status, tests) never sees a torn value.
#pragma once

#include "vexa/base/clock.h"
#include "vexa/base/run_blocking.h"
#include "vexa/store/store.h"
#include "vexa/sync/engine_client.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::sync {

// The kinds version of this build: every kind up to it has been pulled once the catch-up ends.
inline constexpr std::int64_t KINDS_VERSION = 5;

// The sync_state keys of the engine.
namespace sync_key {
inline constexpr std::string_view kEpoch = "premium_epoch";
inline constexpr std::string_view kPullSeq = "premium_pull_seq";
inline constexpr std::string_view kPushedSeq = "premium_pushed_seq";
inline constexpr std::string_view kBaseline = "premium_baseline";
inline constexpr std::string_view kCatchUpSeq = "premium_catch_up_seq";
inline constexpr std::string_view kKindsVersion = "premium_kinds_version";
inline constexpr std::string_view kRefusalBuild = "premium_refusal_build";
inline constexpr std::string_view kProbe = "premium_probe";
}  // namespace sync_key

// The backend's clock as the pull last saw it: backend time minus local time. One per account
// store, kept across runs. Every server time is taken, however far it stands from the local
// clock: the backend's clock is the one all devices share, so a device whose own clock is a day
// or more off still moves its future stamps back before it pushes and still measures another
// device's progress reset against the time the other device saw.
//
// The offset holds only while the local clock is not set: a clock moved by a day after the last
// reading moves `engine_now` by a day too. So the last reading is also kept against the monotonic
// clock (`carried_now`), which no setting of the local clock moves, and the readings are counted,
// so that a run can tell whether one of its own pages read the backend's time.
class ServerClock {
 public:
  // The backend's time `server_ms`, read when the local clock said `local_ms` and the monotonic
  // clock `steady_ms`.
  void learn(std::int64_t server_ms, std::int64_t local_ms, std::int64_t steady_ms);
  std::int64_t offset_ms() const { return offset_ms_.load(); }
  bool known() const { return known_.load(); }
  // The number of server times read so far.
  std::uint64_t readings() const { return readings_.load(); }
  // The backend's time at `steady_ms` as the last reading and the monotonic clock since tell it;
  // none before the first reading. The monotonic clock counts time spent suspended, so the
  // backend's time carried across a sleep is not left where the sleep began.
  std::optional<std::int64_t> carried_now(std::int64_t steady_ms) const;

 private:
  std::atomic<std::int64_t> offset_ms_{0};
  std::atomic<std::int64_t> server_ms_{0};
  std::atomic<std::int64_t> steady_ms_{0};
  std::atomic<std::uint64_t> readings_{0};
  std::atomic<bool> known_{false};
};

// The local clock plus the learned offset (the local clock alone while none is known).
std::int64_t engine_now(const ServerClock& clock, const base::Clock& local);

enum class PushMode : std::uint8_t { off, dry_run, normal };

struct RunCounters {
  std::uint64_t pulled = 0;      // valid rows of the pull pages (not of the targeted fetch)
  std::uint64_t pushed = 0;      // rows the backend accepted
  std::uint64_t would_push = 0;  // rows a dry-run push phase would have sent or refused
  bool pull_again = false;       // a push reply left merged rows out
  bool blob_quota_hit = false;   // a blob upload met the backend's quota
};

// Reads a stored picture or attachment: (store name, path) -> plaintext bytes, or none.
using PictureHook = std::function<std::optional<std::string>(std::string_view store, std::string_view path)>;

struct EngineContext {
  EngineClient client;
  store::StoreHandle store;
  std::shared_ptr<ServerClock> clock;
  std::int64_t app_version = 0;
  PictureHook pictures;  // empty: the picture store is unavailable
  PushMode push_mode = PushMode::normal;
  boost::asio::thread_pool* blocking = nullptr;  // where store jobs are waited for
  base::Clock local_now = base::system_now_ms;
  // Read only against the server clock's last reading: the monotonic clock that counts suspended
  // time, so a reading taken before a sleep carries the backend's time across it.
  base::Clock steady_now = base::monotonic_now_ms;

  std::int64_t now() const { return engine_now(*clock, local_now); }
};

// Runs `job(Connection&) -> StoreResult<T>` on the store thread, waited for on the blocking pool;
// a store error (or a store that never answers) is StoreFailure.
template <class F>
auto store_job(const EngineContext& ctx, F job)
    -> boost::asio::awaitable<EngineResult<typename std::invoke_result_t<F&, store::Connection&>::value_type>> {
  using T = typename std::invoke_result_t<F&, store::Connection&>::value_type;
  auto exec = co_await boost::asio::this_coro::executor;
  auto wait = [handle = ctx.store, job = std::move(job)]() mutable { return store::run_store_job(handle, std::move(job)); };
  store::StoreResult<T> r = co_await base::run_blocking(*ctx.blocking, exec, std::move(wait));
  if (!r) co_return std::unexpected(EngineError::store_failure(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    co_return EngineResult<void>{};
  } else {
    co_return std::move(*r);
  }
}

// The same with the work inside "BEGIN IMMEDIATE" ... "COMMIT".
template <class F>
auto write_job(const EngineContext& ctx, F work) {
  return store_job(ctx, [work = std::move(work)](store::Connection& c) mutable {
    return store::run_in_write_frame(c, work);
  });
}

// A key without a row reads as 0.
boost::asio::awaitable<EngineResult<std::int64_t>> read_sync_value(const EngineContext& ctx, std::string_view key);
boost::asio::awaitable<EngineResult<void>> write_sync_value(const EngineContext& ctx, std::string_view key,
                                                            std::int64_t value);

}  // namespace vexa::sync
