#include "vexa/base/clock.h"

#include <time.h>

#include <chrono>

namespace vexa::base {

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t monotonic_now_ms() {
  timespec ts{};
  // CLOCK_BOOTTIME keeps counting while the computer is suspended; CLOCK_MONOTONIC (and
  // std::chrono::steady_clock, which is built on it) does not.
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace vexa::base
