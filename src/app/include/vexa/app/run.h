// The program's entry: builds the application (context, runtime, command table, shell host),
// runs the window's event loop and the shutdown sequence, and returns the exit status.
#pragma once

#include "vexa/app/commands.h"
#include "vexa/shell/shell_host.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::app {

// Answers one request of a local scheme: `path` is the request path without its leading
// "/"s (no query, not decoded). Runs on the runtime; must answer `respond` exactly once.
using SchemeServe = std::function<void(std::string path, shell::SchemeResponder respond)>;

// What other subsystems plug into the program. Empty members keep their stand-ins: app_call
// answers 501 {"error": "unavailable"}; both schemes answer 404.
struct AppPlugins {
  AppCallFn app_call;
  SchemeServe serve_asset;  // "vexa-asset": installed exam content
  SchemeServe serve_blob;   // "vexa-blob": the account's pictures and attachments
  // The route layer, made once the shared states and the blocking pool exist (replaces
  // app_call when set).
  std::function<AppCallFn(AppStates& states, asio::thread_pool& blocking)> route_layer;
  // Setup step 1: opens the secret store and puts the application context into the states'
  // slot (left without an account client when the credential store is unusable).
  std::function<void(AppStates& states)> open_context;
};

// Runs the desktop program; returns when the window has closed and the exit work is done
// (0), or with the status of a failure while starting. A second launch hands its command
// line to the running program and returns 0.
int run_app(int argc, char** argv, AppPlugins plugins = {});

}  // namespace vexa::app
