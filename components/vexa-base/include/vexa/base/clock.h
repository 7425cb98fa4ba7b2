// The clock: milliseconds since the Unix epoch. Everything that stamps or compares times takes
// a `Clock` (or a reading of one) instead of asking the system, so that a test or the headless
// host can fix time and replay a run exactly.
#pragma once

#include <cstdint>
#include <functional>

namespace vexa::base {

using Clock = std::function<std::int64_t()>;

// The system's wall clock.
std::int64_t system_now_ms();

}  // namespace vexa::base
