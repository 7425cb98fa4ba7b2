// The rendering devices the system's EGL offers, asked before the first web view is made.
#pragma once

#include "vexa/shell/shell_host.h"

#include <optional>
#include <vector>

namespace vexa::shell {

// Every EGL device with its extensions; nothing when EGL cannot list its devices (no
// EGL_EXT_device_enumeration), in which case the caller keeps WebKit's own choice.
std::optional<std::vector<RenderDevice>> egl_render_devices();

}  // namespace vexa::shell
