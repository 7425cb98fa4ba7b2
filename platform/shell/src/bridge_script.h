// The page side of the IPC bridge, injected at document start into the top frame.
#pragma once
#include <string_view>

namespace vexa::shell {
// Defines window.__VEXA_SHELL__: invoke, registerCallback, unregisterCallback, deliver,
// Channel, listen/unlisten helpers and the version query.
std::string_view bridge_script();
}  // namespace vexa::shell
