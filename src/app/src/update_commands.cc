/*
 * Checks for, announces and installs program updates. A check stores the release it finds in the
 * shared Pending state, where update_pending can read it and an install takes it out; an install
 * that finds none there runs its own check. The install then goes through a fixed sequence: audio
 * off, one bounded sync, download and install, restart, with progress sent on a channel. The mutex
 * in Pending guards both the stored release and the installing mark, and is held only for short
 * blocks without a co_await inside.
 */
#include "vexa/app/update_commands.h"

#include "vexa/app/account_commands.h"
#include "vexa/app/sync_commands.h"
#include "vexa/base/try.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace vexa::app {

namespace {

json::value check_failed() {
  json::object o;
  o["available"] = false;
  o["error"] = "check_failed";
  return o;
}

json::value install_error(std::string_view code) {
  json::object o;
  o["ok"] = false;
  o["error"] = code;
  return o;
}

void diagnostic(std::string_view what, std::string_view text) {
  std::cerr << "[vexa-update] " << what << " failed: " << text << std::endl;
}

json::value phase(std::string_view name) {
  json::object o;
  o["phase"] = name;
  return o;
}

// Clears the running-install mark when the install ends, however it ends.
struct InstallMark {
  Pending* pending;
  ~InstallMark() {
    std::lock_guard lock(pending->mu);
    pending->installing = false;
  }
};

// The timer is set to the latest time the clock can express, so the wait ends only if it is
// cancelled or its coroutine is destroyed.
asio::awaitable<void> wait_forever() {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  boost::system::error_code ec;
  co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Tells the install that its sync cycle ended: the wait's timer (on its strand) is moved into
// the past, which ends a wait in progress and makes a later one end at once.
asio::awaitable<void> cycle_then_wake(sync::SyncHost host, std::shared_ptr<asio::steady_timer> timer) {
  co_await sync::sync_cycle_task(host);
  // A timer must not be touched from two threads at once, so the change is posted to its own
  // executor. The captured shared_ptr keeps the timer valid when the limit has passed and
  // sync_at_most has already returned.
  asio::post(timer->get_executor(), [timer] { timer->expires_at(asio::steady_timer::time_point::min()); });
}

// One sync cycle (none when another one holds the lock), waited for at most `limit`; a cycle
// that takes longer goes on by itself. Runs on a strand, which the timer shares.
asio::awaitable<void> sync_at_most(sync::SyncHost host, asio::any_io_executor cycle_exec, std::chrono::milliseconds limit) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit);
  asio::co_spawn(cycle_exec, cycle_then_wake(std::move(host), timer), asio::detached);
  boost::system::error_code ignored;
  // Reaching the limit gives no error and the early wake gives a cancellation; both simply end the
  // wait, so the code is not looked at.
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<CommandResult> install_update(CommandDeps deps, Channel progress) {
  Pending& pending = deps.states->pending;
  std::optional<UpdateInfo> release;
  {
    std::lock_guard lock(pending.mu);
    // This return comes before InstallMark exists, so a refused second install cannot clear the
    // mark of the one in progress.
    if (pending.installing) co_return install_error("busy");
    pending.installing = true;
    // The swap empties the stored release. After a failed install update_pending answers null, and
    // another attempt has to check again unless a new check has stored one.
    release.swap(pending.update);
  }
  // Created after the lock block has closed, because its destructor locks the same mutex. From
  // here on each co_return clears the mark.
  InstallMark mark{&pending};
  co_await shutdown_audio(*deps.states);
  if (!release) {
    if (!deps.updater) co_return install_error("unavailable");
    auto found = co_await deps.updater->check();
    // The result has two layers: a failed check is "offline", while a successful check holding no
    // release is "no_update".
    if (!found) co_return install_error("offline");
    if (!*found) co_return install_error("no_update");
    release = std::move(**found);
  }
  progress.send(phase("syncing"));
  // What was studied since the last cycle reaches the backend before the program is replaced.
  if (auto ctx = deps.states->slot.get()) {
    if (std::optional<sync::SyncHost> host = sync_host(deps, *ctx)) {
      const asio::any_io_executor exec = co_await asio::this_coro::executor;
      // Only the wait runs on the new strand, making it the timer's executor; the cycle gets the
      // plain executor. The wait is therefore bounded by install_sync_limit even if the cycle
      // takes much longer.
      co_await asio::co_spawn(asio::make_strand(exec), sync_at_most(std::move(*host), exec, deps.install_sync_limit),
                              asio::use_awaitable);
    }
  }
  if (!deps.updater) co_return install_error("unavailable");
  update::DownloadProgress report = [progress](std::uint64_t downloaded, std::optional<std::uint64_t> total) mutable {
    json::object o;
    o["phase"] = "downloading";
    o["downloaded"] = downloaded;
    if (total) {
      o["total"] = *total;
    } else {
      // An unknown size is sent as null, so the key is present in every download message.
      o["total"] = nullptr;
    }
    progress.send(std::move(o));
  };
  auto installed = co_await deps.updater->install(std::move(*release), std::move(report));
  if (!installed) {
    diagnostic("install", update::to_string(installed.error()));
    co_return install_error("install_failed");
  }
  progress.send(phase("restarting"));
  if (deps.restart && deps.restart(*installed)) {
    // The frame stays suspended here with its InstallMark alive, so another install started
    // meanwhile is answered "busy".
    co_await wait_forever();  // the program is going away; nothing is answered
  }
  // The new version is in place and starts next time; this run could not hand over to it.
  diagnostic("install", "the new version could not be started");
  co_return install_error("install_failed");
}

}  // namespace

asio::awaitable<json::value> check_for_update(CommandDeps deps) {
  if (!deps.updater) {
    diagnostic("check", "the updater is not configured");
    co_return check_failed();
  }
  auto found = co_await deps.updater->check();
  if (!found) {
    diagnostic("check", update::to_string(found.error()));
    co_return check_failed();
  }
  json::object o;
  if (!*found) {
    o["available"] = false;
    co_return o;
  }
  // Built before the move below, which leaves the found release in a moved-from state.
  json::value summary = update_json(**found, deps.version);
  {
    std::lock_guard lock(deps.states->pending.mu);
    // Stored before the result is returned, so a client that reacts to it at once with
    // update_install finds the release waiting.
    deps.states->pending.update = std::move(**found);
  }
  o["available"] = true;
  o["update"] = std::move(summary);
  co_return o;
}

asio::awaitable<void> announce_update(CommandDeps deps, std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  json::value result = co_await check_for_update(deps);
  const json::object& o = result.as_object();
  const json::value* available = o.if_contains("available");
  if (available != nullptr && available->is_bool() && available->get_bool() && deps.events != nullptr) {
    // check_for_update sets "update" whenever "available" is true, so at() cannot throw here.
    deps.events->emit(kUpdateAvailableEvent, o.at("update"));
  }
}

// Returns only when execv fails, since success replaces the process image. The flushes come first
// because text still in user-space buffers would be lost with the old image.
void restart_program(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::vector<std::string> args = argv;
  // Guarantees a slot for the program path: an empty argv becomes just {program}, and {"old",
  // "--x"} becomes {program, "--x"}.
  if (args.empty()) args.emplace_back();
  args[0] = program.string();
  std::vector<char*> raw;
  // These pointers refer to the strings inside args, so args must not change between here and
  // execv, which also needs the closing null pointer.
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  ::execv(program.c_str(), raw.data());
}

void register_update_commands(CommandTable& table, const CommandDeps& deps) {
  table.add_async("update_check", [deps](Args, CallEnv) -> asio::awaitable<CommandResult> {
    co_return co_await check_for_update(deps);
  });
  table.add_async("update_install", [deps](Args args, CallEnv env) -> asio::awaitable<CommandResult> {
    // A bad channel argument ends the command here, before any install state is touched.
    VEXA_CO_TRY_ASSIGN(auto channel, args.channel("progress", env.sink));
    co_return co_await install_update(deps, std::move(channel));
  });
  AppStates* st = deps.states;
  std::string version = deps.version;
  // Answers from the stored release under the lock, without asking the updater.
  table.add_sync("update_pending", [st, version](const Args&, CallEnv&) -> CommandResult {
    std::lock_guard lock(st->pending.mu);
    if (!st->pending.update) return json::value(nullptr);
    return update_json(*st->pending.update, version);
  });
}

}  // namespace vexa::app
