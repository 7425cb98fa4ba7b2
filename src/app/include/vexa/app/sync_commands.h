// The sync side of the shell: `sync_status`, `sync_now`, `first_sync` and `first_sync_cancel`,
// the background sync loop, the one-shot cycle after a restored or completed sign-in, and the
// reset at sign-out. The sync runs themselves are vexa-sync's; here they are given the current
// account context, its account store's database and picture store, and the event sink.
#pragma once

#include "vexa/app/commands.h"
#include "vexa/account/account_status.h"
#include "vexa/sync/sync_run.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <optional>

namespace vexa::app {

// What a sync cycle is given in this context; none without an account client.
std::optional<sync::SyncHost> sync_host(const CommandDeps& deps, const AppContext& ctx);

// sync_status and sync_now; also sets `AppStates::start_sync`.
void register_sync_commands(CommandTable& table, const CommandDeps& deps);

// A detached `sync_cycle_task` when the status is paired.
void start_sync_loop(const CommandDeps& deps, boost::asio::any_io_executor exec, const account::AccountStatus& status);

// The background loop, once per process (later calls do nothing).
void start_background_sync(const CommandDeps& deps, boost::asio::any_io_executor exec);

// Waits for a running cycle, drops the database handle, resets and emits the idle status.
asio::awaitable<void> reset_sync_status(const CommandDeps& deps, const AppContext& ctx);

}  // namespace vexa::app
