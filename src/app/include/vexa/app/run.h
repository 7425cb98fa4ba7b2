// The window program's entry: builds the application (context, runtime, command table, shell host),
// runs the window's event loop and the shutdown sequence, and returns the exit status.
#pragma once

#include "vexa/app/plugins.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::app {

// Runs the desktop program; returns when the window has closed and the exit work is done
// (0), or with the status of a failure while starting. A second launch hands its command
// line to the running program and returns 0.
int run_app(int argc, char** argv, AppPlugins plugins = {});

}  // namespace vexa::app
