// The update commands and the background check: `update_check`, `update_install` (progress on
// its channel) and `update_pending`, over the build's updater and the shared `Pending` state.
//
// Check results: {"available": true, "update": {version, current, notes}}, {"available": false}
// or {"available": false, "error": "check_failed"} (with the line "[vexa-update] check failed: "
// on the standard error stream). Install progress: {"phase": "syncing"}, {"phase":
// "downloading", "downloaded", "total" (null without a Content-Length)}, {"phase": "restarting"};
// failures {"ok": false, "error": "no_update" | "offline" | "unavailable" | "install_failed" |
// "busy"} ("busy": another install is running; it is never run twice). A successful install
// restarts the program and is not answered.
#pragma once

#include "vexa/app/commands.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vexa::app {

void register_update_commands(CommandTable& table, const CommandDeps& deps);

// Shared by `update_check` and the background check; remembers a found update in `Pending`.
asio::awaitable<json::value> check_for_update(CommandDeps deps);

// The background check: after `delay`, one check; "update-available" with the summary when it
// found one. Runs once per process.
asio::awaitable<void> announce_update(CommandDeps deps, std::chrono::milliseconds delay);

inline constexpr std::string_view kUpdateAvailableEvent = "update-available";

// Replaces this process with `program`, passing `argv` from its second entry on (the first
// becomes the program's path). Flushes the standard streams first. Returns only on failure.
void restart_program(const std::filesystem::path& program, const std::vector<std::string>& argv);

}  // namespace vexa::app
