// The 30 application commands registered in a CommandTable, plus the test commands of test
// builds. Commands whose owners are not built yet are registered with their names and
// arguments and answer in their answer's "unusable" form, or are refused with "unavailable".
#pragma once

#include "vexa/app/app_states.h"
#include "vexa/app/command_table.h"
#include "vexa/update/updater.h"

#include <memory>

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vexa::app {

// What commands need of the window; absent (null) in the headless host.
class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // Applies the window's capture protection on the event-loop thread and calls `done` (from
  // any thread) once it is in force.
  virtual void set_capture_protection(std::string label, bool on,
                                      std::function<void(std::expected<void, std::string>)> done) = 0;
  // Ends the event loop as if the window had been closed.
  virtual void quit() = 0;
  // Opens a URL in the system's default browser (the shell's external opener) and calls
  // `done(opened)` from any thread.
  virtual void open_in_browser(std::string url, std::function<void(bool opened)> done) = 0;
  // Un-minimises the window "main" and gives it the focus; nothing when there is none.
  virtual void present_main() = 0;
};

// The seam of the route layer: answers one `app_call` with a RouteReply {status, body}.
using AppCallFn = std::function<asio::awaitable<json::value>(std::string path, json::value body, CallEnv env)>;

// Builds a new application context (setup step 1 and `keychain_retry`): opens the secret
// store; the context carries no account client when the credential store is unusable. Blocking.
using OpenContextFn = std::function<std::shared_ptr<const AppContext>()>;

struct CommandDeps {
  AppStates* states = nullptr;
  asio::thread_pool* blocking = nullptr;
  ShellPort* shell = nullptr;  // null: no window (headless); nothing opens
  AppCallFn app_call;  // empty: every path answers 501 {"error": "unavailable"}
  std::string version;
  EventSink* events = nullptr;  // where events not tied to a call go ("account-status")
  OpenContextFn open_context;   // empty: `keychain_retry` cannot rebuild the context
  // The updater of this build (none when its settings cannot be used: checks fail and installs
  // answer "unavailable").
  std::shared_ptr<const update::Updater> updater;
  // Starts `program` in place of this process after an installed update: true when the program
  // is on its way out (the window closes, then the new version starts), false when it could not.
  std::function<bool(const std::filesystem::path& program)> restart;
  // The longest an update install waits for its sync cycle; a cycle still running then is left
  // to finish on its own while the install goes on.
  std::chrono::milliseconds install_sync_limit{30'000};
};

// Registers the 30 application commands.
void register_app_commands(CommandTable& table, CommandDeps deps);

// Test-only commands ("test:emit", "test:channel", "test:report", "test:quit"); never
// registered in a shipped program.
struct TestCommandSettings {
  std::string report_file;  // "test:report" appends "<epoch ms> <text>" lines here
};
void register_test_commands(CommandTable& table, TestCommandSettings settings, ShellPort* shell);
inline constexpr std::string_view kTestCommands[] = {"test:emit", "test:channel", "test:report", "test:quit"};

// Answer forms shared by the commands.
json::value route_reply(int status, json::value body);
json::value keychain_status();     // {"user": null, "access": {"state": "error", "code": "keychain_unavailable"}}
json::value idle_sync_status();    // {"running": false, "last": null, "changed": false}

}  // namespace vexa::app
