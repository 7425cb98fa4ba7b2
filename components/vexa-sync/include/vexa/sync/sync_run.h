// The sync run: one pass of the signed-in account's data through the engine, one at a time.
//
// `SyncShared` is the sync side of an account store: the sync lock (held for a whole cycle), the
// status behind a plain lock (held only to copy or replace it, never while emitting), the
// server clock and the process's dry-run flag. `SyncHost` is what a cycle is given by the program
// around it: the account client, the database of an account, the event sink and the blocking pool.
//
// `run_sync` waits for the lock and runs a cycle; `sync_cycle_task` runs one only when the lock
// is free. Both run one more cycle when the first re-established the device's session.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/account_status.h"
#include "vexa/base/async_mutex.h"
#include "vexa/base/clock.h"
#include "vexa/store/store.h"
#include "vexa/sync/engine_context.h"
#include "vexa/sync/picture_store.h"
#include "vexa/sync/sync_status.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::sync {

inline constexpr std::string_view kSyncStatusEvent = "sync-status";
inline constexpr std::string_view kAccountStatusEvent = "account-status";
inline constexpr std::string_view kFirstRunProgressEvent = "first-run-progress";

class SyncShared {
 public:
  base::AsyncMutex& lock() { return lock_; }
  SyncStatus status() const {
    std::lock_guard g(mu_);
    return status_;
  }
  // Replaces the status and answers the copy to emit (after the lock is let go).
  template <class Fn>
  SyncStatus update(Fn&& fn) {
    std::lock_guard g(mu_);
    fn(status_);
    return status_;
  }
  const std::shared_ptr<ServerClock>& clock() const { return clock_; }
  // True for the first caller only.
  bool take_dry_run() { return !dry_run_done_.exchange(true); }

  // The first sync: one at a time, its cancel flag, and the pending-picture count the last
  // picture download of a cycle started with (the first-run progress total).
  base::AsyncMutex& first_sync_lock() { return first_sync_lock_; }
  std::atomic<bool>& first_sync_cancelled() { return first_sync_cancelled_; }
  std::atomic<std::uint64_t>& pictures_total() { return pictures_total_; }

 private:
  base::AsyncMutex lock_;
  mutable std::mutex mu_;
  SyncStatus status_;
  std::shared_ptr<ServerClock> clock_ = std::make_shared<ServerClock>();
  std::atomic<bool> dry_run_done_{false};
  base::AsyncMutex first_sync_lock_;
  std::atomic<bool> first_sync_cancelled_{false};
  std::atomic<std::uint64_t> pictures_total_{0};
};

struct SyncHost {
  std::shared_ptr<account::AccountContext> account;
  std::shared_ptr<SyncShared> shared;
  // The account's database (opened on first use, cached): none when it cannot be had. Blocking.
  std::function<std::optional<store::StoreHandle>(std::string_view account_id)> open_database;
  // Drops the cached database handle (sign-out, account deletion).
  std::function<void()> close_database;
  // Sends an event to the web UI; failures are ignored.
  std::function<void(std::string_view event, json::value payload)> emit;
  boost::asio::thread_pool* blocking = nullptr;
  // The value of "VEXA_SYNC_PUSH" (none when unset or not text).
  std::function<std::optional<std::string>()> push_setting;
  // The account's picture store (blocking; none when it cannot be had).
  std::function<std::optional<PictureStore>(std::string_view account_id)> pictures;
  // After a run that went through: takes the synced exam choice as this device's active exam
  // (true when that changed it). Runs as a store job inside "BEGIN IMMEDIATE" ... "COMMIT".
  std::function<store::StoreResult<bool>(store::Connection&)> adopt_exam;
  base::Clock local_now = base::system_now_ms;
};

struct SyncOutcome {
  enum class Kind : std::uint8_t { access, finished, retry, account_changed };
  Kind kind = Kind::finished;
  account::Access access;  // Kind::access
  SyncLast last;           // Kind::finished
};

// "0.1.7" -> 1007, "1.2.3-beta.4" -> 1002003, "2" -> 2000000 (pieces split at ".", "-", "+").
std::int64_t app_version_number(std::string_view version);

// Exactly "off": off; exactly "dryrun": dry_run for the first such cycle of the process, then
// off; anything else (none included): normal.
PushMode choose_push_mode(const std::optional<std::string>& setting, SyncShared& shared);

// One cycle; only with the sync lock held.
boost::asio::awaitable<SyncOutcome> sync_cycle(const SyncHost& host);
boost::asio::awaitable<SyncOutcome> run_sync(const SyncHost& host);
boost::asio::awaitable<void> sync_cycle_task(const SyncHost& host);

// The reset when the account goes away: waits for a running cycle, drops the database handle,
// puts the status back to idle and emits it.
boost::asio::awaitable<void> update_sync_status(const SyncHost& host);

// The account's reconnection while offline: a fresh registration decides the new access.
boost::asio::awaitable<account::AccountStatus> reconnect_if_offline(account::AccountContext& account);

// The background loop: wakes every `wake` (60 s), reconnects an offline account at every wake,
// else runs a cycle when `every` (300 s) has passed since its last one. `host_of` gives the host
// of the current application context (none while the secret store is unusable). Never ends.
boost::asio::awaitable<void> sync_loop(std::function<std::optional<SyncHost>()> host_of,
                                       std::chrono::milliseconds wake, std::chrono::milliseconds every);

}  // namespace vexa::sync
