// What other parts of the program plug into it: the route layer, the local schemes' responders
// and the opening of the application context. The composition root (src/main) fills them for
// both programs; the window program's run function and the headless host consume them.
#pragma once

#include "vexa/app/audio.h"
#include "vexa/app/commands.h"
#include "vexa/shell/shell_host.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace vexa::app {

// Answers one request of a local scheme: `path` is the request path without its leading
// "/"s (no query, not decoded). Runs on the runtime; must answer `respond` exactly once.
using SchemeServe = std::function<void(std::string path, shell::SchemeResponder respond)>;

// What other subsystems plug into the program. Empty members keep their stand-ins: app_call
// answers 501 {"error": "unavailable"}; the schemes serve the account's pictures and installed
// exam content.
struct AppPlugins {
  AppCallFn app_call;
  SchemeServe serve_asset;  // "vexa-asset": installed exam content
  SchemeServe serve_blob;   // "vexa-blob": the account's pictures and attachments
  // The route layer, made once the shared states and the blocking pool exist (replaces
  // app_call when set).
  std::function<AppCallFn(AppStates& states, asio::thread_pool& blocking)> route_layer;
  // Setup step 1 and `keychain_retry`: opens the secret store and builds a new application
  // context (without an account client when the credential store is unusable). Blocking; the
  // account client runs its secret-store work on `blocking`.
  std::function<std::shared_ptr<const AppContext>(asio::thread_pool& blocking)> open_context;
  // The updater (the build's endpoint and key, the program's HTTP client); null when it cannot
  // be built, and the update commands then answer their failure forms.
  std::function<std::shared_ptr<const update::Updater>(asio::thread_pool& blocking)> updater;
  // At start: the program of a newer version that an update installed, to run in place of this
  // one (none: no such version, or this program is it).
  std::function<std::optional<std::filesystem::path>()> installed_update;
  // Once this process is the program's one instance, before its window opens: removes what an
  // update or an exam install that never finished left behind.
  std::function<void()> sweep_leftovers;
  // Ends the program's HTTP client's network thread (HttpClient::stop), whose completions post
  // into the runtime's loop: the programs add it as a stop step of their runtime.
  std::function<void()> stop_network;
  // How long after start the background update check runs.
  std::chrono::milliseconds update_check_delay{20'000};
  // The longest an update install waits for its sync cycle before it goes on without it.
  std::chrono::milliseconds install_sync_limit{30'000};
  // The audio side's output device, narration, ledger update and media controls.
  AudioPorts audio;
  // Test builds only: further test commands, registered (and granted to the window by the
  // names listed) only while the program runs with its test hooks on.
  std::function<void(CommandTable& table, const CommandDeps& deps)> test_commands;
  std::vector<std::string> test_command_names;
};

}  // namespace vexa::app
