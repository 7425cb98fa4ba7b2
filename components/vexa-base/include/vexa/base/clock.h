// The clock: milliseconds since the Unix epoch. Everything that stamps or compares times takes
// a `Clock` (or a reading of one) instead of asking the system, so that a test or the headless
// host can fix time and replay a run exactly.
//
// Beside it, the one monotonic clock: for how long ago something happened in this process, which
// no setting of the wall clock moves.
#pragma once

#include <cstdint>
#include <functional>

namespace vexa::base {

using Clock = std::function<std::int64_t()>;

// The system's wall clock.
std::int64_t system_now_ms();

// Milliseconds since the computer booted, time spent suspended included: a computer that slept
// for an hour is an hour further on this clock too (a steady clock that stops in suspend would
// make everything measured across the sleep look fresh). It has no epoch: only differences and
// order mean anything, within one boot.
std::int64_t monotonic_now_ms();

}  // namespace vexa::base
