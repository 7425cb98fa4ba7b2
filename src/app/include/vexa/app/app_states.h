// The shared states the setup hook registers and the commands use, one lock each, held only
// for a copy, a take or an update (never across a wait).
//
// `AppContext` is the account side's context (account client, account store, content store).
// While the secret store cannot be opened it carries no account client, and every command that
// needs one answers in its own "unusable secret store" form.
#pragma once

#include "vexa/base/async_mutex.h"
#include "vexa/base/json.h"
#include "vexa/update/manifest.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace vexa::account {
class AccountContext;
}  // namespace vexa::account
namespace vexa::app_account {
class AccountStore;
}  // namespace vexa::app_account
namespace vexa::content {
class ContentStore;
}  // namespace vexa::content

namespace vexa::app {

struct AppContext {
  // All three present, or all absent while the secret store cannot be opened.
  std::shared_ptr<account::AccountContext> account;
  std::shared_ptr<app_account::AccountStore> store;
  std::shared_ptr<content::ContentStore> content;
  bool has_account_client() const { return account != nullptr; }
};

// The current AppContext behind a read-write lock; commands copy the handle and let go.
class Slot {
 public:
  explicit Slot(std::shared_ptr<const AppContext> ctx) : ctx_(std::move(ctx)) {}
  std::shared_ptr<const AppContext> get() const {
    std::shared_lock lock(mu_);
    return ctx_;
  }
  void replace(std::shared_ptr<const AppContext> ctx) {
    std::unique_lock lock(mu_);
    ctx_ = std::move(ctx);
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const AppContext> ctx_;
};

// A running task that can be asked to stop; asking twice or after it ended is harmless.
struct TaskHandle {
  std::function<void()> abort;
};

struct TutorTurns {
  std::mutex mu;
  std::optional<TaskHandle> running;
};

struct DuelStreams {
  std::mutex mu;
  std::map<std::string, TaskHandle> streams;
};

// An update found by the last check that found one: the release as the manifest offers it.
using UpdateInfo = update::Release;

struct Pending {
  std::mutex mu;
  std::optional<UpdateInfo> update;
  // An install is running: a second one is refused rather than run beside it.
  bool installing = false;
};

class AudioState;

// The registered audio state (vexa/app/audio.h): absent until the audio set-up ran.
class AudioSlot {
 public:
  std::shared_ptr<AudioState> get() const {
    std::lock_guard lock(mu_);
    return state_;
  }
  void set(std::shared_ptr<AudioState> state) {
    std::lock_guard lock(mu_);
    state_ = std::move(state);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<AudioState> state_;
};

struct AppStates {
  Slot slot{std::make_shared<const AppContext>()};
  // Serialises `keychain_retry`: of two retries at once, one rebuilds the context and runs the
  // start-up task, the other finds the account client in place.
  base::AsyncMutex keychain_retry;
  TutorTurns tutor_turns;
  DuelStreams duel_streams;
  Pending pending;
  AudioSlot audio;
  // Starts a background sync cycle (skipped while one runs); set once when the commands are
  // registered, used by routes after changes other devices must see.
  std::function<void(boost::asio::any_io_executor)> start_sync;
  // Waits for a running sync cycle, drops the account's database handle and puts the sync status
  // back to idle (the account was deleted); set with `start_sync`.
  std::function<boost::asio::awaitable<void>()> reset_sync;
  // Runs one sync cycle under the sync lock (waiting for one in progress) and returns when it has
  // ended; for routes whose reply needs the change on the backend first. Set with start_sync.
  std::function<boost::asio::awaitable<void>()> sync_after_change;
  // The background sync loop is started once per process.
  std::atomic<bool> sync_loop_started{false};
};

// {version, current, notes}: the summary that update_pending, update_check and the event
// "update-available" carry.
json::value update_json(const UpdateInfo& update, std::string_view current);

}  // namespace vexa::app
