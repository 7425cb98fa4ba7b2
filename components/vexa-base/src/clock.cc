#include "vexa/base/clock.h"

#include <chrono>

namespace vexa::base {

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vexa::base
