/*
 * Connects the sync engine to the application: sync_host gathers the account, the store and a set
 * of callbacks into one SyncHost, and the commands, state hooks and background loop here obtain
 * their host through it. The current context is read from the slot at the time of each call, so a
 * signed-out or not yet opened account shows up as a missing host and leads to an idle answer or
 * no work. Single cycles are spawned detached or awaited, depending on whether the caller needs to
 * know when they end.
 */
#include "vexa/app/sync_commands.h"

#include "vexa/account/account_context.h"
#include "vexa/app_account/account_store.h"
#include "vexa/analytics/study_records.h"
#include "vexa/content/duel_exams.h"
#include "vexa/quiz/suggested_exam.h"
#include "vexa/sync/first_sync.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdlib>

namespace vexa::app {

namespace {

constexpr std::chrono::seconds kLoopWake{60};
constexpr std::chrono::seconds kLoopEvery{300};

// The host stores this function and not its result, so the environment is read when the engine
// asks. An unset variable gives nullopt, while one set to nothing gives an empty string; the two
// stay distinct.
std::optional<std::string> push_setting() {
  const char* v = std::getenv("VEXA_SYNC_PUSH");
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Takes the host by value so that the coroutine frame owns it: spawn_cycle returns right after the
// spawn, and a reference to its local host would dangle.
asio::awaitable<void> cycle_task(sync::SyncHost host) { co_await sync::sync_cycle_task(host); }

void spawn_cycle(const CommandDeps& deps, asio::any_io_executor exec) {
  auto ctx = deps.states->slot.get();
  if (!ctx) return;
  if (auto host = sync_host(deps, *ctx)) asio::co_spawn(exec, cycle_task(std::move(*host)), asio::detached);
}

// One cycle after the running one, if any; nothing without an account client.
asio::awaitable<void> wait_for_cycle(CommandDeps deps) {
  auto ctx = deps.states->slot.get();
  if (!ctx) co_return;
  std::optional<sync::SyncHost> host = sync_host(deps, *ctx);
  if (host) co_await sync::run_sync(*host);
}

}  // namespace

// Returns nullopt unless the context has both an account client and a store; callers take that as
// nothing to sync. The callbacks may run long after this returns, so they own what they use,
// except for the event sink, which is a raw pointer and has to outlive the host.
std::optional<sync::SyncHost> sync_host(const CommandDeps& deps, const AppContext& ctx) {
  if (!ctx.has_account_client() || !ctx.store) return std::nullopt;
  sync::SyncHost host;
  host.account = ctx.account;
  host.shared = ctx.store->sync();
  // Each store callback copies this pointer, which keeps the store alive for a cycle still running
  // after the slot has moved on to another context.
  std::shared_ptr<app_account::AccountStore> store = ctx.store;
  host.open_database = [store](std::string_view id) { return store->account_store(id); };
  host.close_database = [store] { store->clear_open_database(); };
  EventSink* events = deps.events;
  host.emit = [events](std::string_view event, json::value payload) {
    if (events != nullptr) events->emit(event, payload);
  };
  host.blocking = deps.blocking;
  host.push_setting = push_setting;
  host.pictures = [store](std::string_view id) {
    return sync::picture_store_for(store->data_folder(), *store->secrets(), id);
  };
  host.adopt_exam = analytics::adopt_active_exam_code;
  host.local_now = [account = ctx.account] { return account->now_ms(); };
  return host;
}

void register_sync_commands(CommandTable& table, const CommandDeps& deps) {
  deps.states->start_sync = [deps](asio::any_io_executor exec) { spawn_cycle(deps, std::move(exec)); };
  // A coroutine lambda reaches its captures through the closure object, so the function stored
  // here must stay in place until the coroutine it started has ended.
  deps.states->reset_sync = [deps]() -> asio::awaitable<void> {
    auto ctx = deps.states->slot.get();
    if (ctx) co_await reset_sync_status(deps, *ctx);
  };
  // wait_for_cycle receives its own copy of deps, so this coroutine does not depend on the stored
  // closure once it has been created.
  deps.states->run_sync = [deps] { return wait_for_cycle(deps); };

  table.add_async("sync_status", [deps](Args, CallEnv) -> asio::awaitable<CommandResult> {
    auto ctx = deps.states->slot.get();
    if (!ctx || !ctx->has_account_client() || !ctx->store) co_return idle_sync_status();
    co_return sync::sync_status_json(ctx->store->sync()->status());
  });

  // The first run on this computer: study data, pictures, the exam to offer.
  table.add_async("first_sync", [deps](Args, CallEnv) -> asio::awaitable<CommandResult> {
    auto ctx = deps.states->slot.get();
    std::optional<sync::SyncHost> host = ctx ? sync_host(deps, *ctx) : std::nullopt;
    // Without a host there is nothing to run, and the gate value is the whole answer.
    if (!host) co_return sync::first_sync_gate();
    sync::SuggestExam suggest = quiz::suggested_exam;
    sync::RecordCatalogue record = content::record_duel_exams;
    co_return co_await sync::first_sync(*host, std::move(suggest), std::move(record));
  });
  table.add_async("first_sync_cancel", [deps](Args, CallEnv) -> asio::awaitable<CommandResult> {
    auto ctx = deps.states->slot.get();
    // Only raises a flag in the shared sync state and does not wait for the first sync to stop.
    // The answer is null whether or not one was running.
    if (ctx && ctx->has_account_client() && ctx->store) ctx->store->sync()->first_sync_cancelled().store(true);
    co_return json::value(nullptr);
  });

  table.add_async("sync_now", [deps](Args, CallEnv) -> asio::awaitable<CommandResult> {
    auto ctx = deps.states->slot.get();
    if (!ctx) co_return idle_sync_status();
    std::optional<sync::SyncHost> host = sync_host(deps, *ctx);
    if (!host) co_return idle_sync_status();
    co_await sync::sync_cycle_task(*host);
    // Read after the await, so the reply carries the status as it stands when the cycle call has
    // returned.
    co_return sync::sync_status_json(host->shared->status());
  });
}

// Starts a single cycle, and only for a paired account; the repeating loop belongs to
// start_background_sync.
void start_sync_loop(const CommandDeps& deps, asio::any_io_executor exec, const account::AccountStatus& status) {
  if (status.access.state != account::Access::State::paired) return;
  spawn_cycle(deps, std::move(exec));
}

void start_background_sync(const CommandDeps& deps, asio::any_io_executor exec) {
  // The atomic exchange lets just the first caller through, even when two arrive together, so one
  // AppStates does not get two loops from here.
  if (deps.states->sync_loop_started.exchange(true)) return;
  // The loop is given a lookup instead of a fixed host, so it can follow a change of account
  // without being restarted.
  auto host_of = [deps]() -> std::optional<sync::SyncHost> {
    auto ctx = deps.states->slot.get();
    if (!ctx) return std::nullopt;
    return sync_host(deps, *ctx);
  };
  asio::co_spawn(exec, sync::sync_loop(std::move(host_of), kLoopWake, kLoopEvery), asio::detached);
}

// Both parameters are references, so the caller has to keep them alive until the coroutine ends;
// the reset_sync hook does so by awaiting it with ctx in its own frame.
asio::awaitable<void> reset_sync_status(const CommandDeps& deps, const AppContext& ctx) {
  std::optional<sync::SyncHost> host = sync_host(deps, ctx);
  if (!host) {
    // No host can still mean a store with a database open, for example when the account client is
    // missing. It is closed before the idle status goes out.
    if (ctx.store) ctx.store->clear_open_database();
    if (deps.events != nullptr) deps.events->emit(sync::kSyncStatusEvent, idle_sync_status());
    co_return;
  }
  co_await sync::update_sync_status(*host);
}

}  // namespace vexa::app
