// The window program's entry: builds the application (context, runtime, command table, shell host),
// runs the window's event loop and the shutdown sequence, and returns the exit status.
#pragma once

#include "vexa/app/plugins.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::app {

// A newer version to start in place of this process once it has shut down (an installed update):
// its program and the arguments to give it (the first is replaced by the program's path).
struct Restart {
  std::filesystem::path program;
  std::vector<std::string> argv;
};

// Runs the desktop program; returns when the window has closed and the exit work is done
// (0), or with the status of a failure while starting. A second launch hands its command
// line to the running program and returns 0.
//
// At start, a newer version that an update installed ("current") takes this process's place
// before anything else happens. When an install asks for a restart, the window closes as usual
// and `restart` (when given) receives the new version: the caller starts it once the account
// stores have shut down (`restart_program`), so no queued write is lost.
int run_app(int argc, char** argv, AppPlugins plugins = {}, std::optional<Restart>* restart = nullptr);

}  // namespace vexa::app
