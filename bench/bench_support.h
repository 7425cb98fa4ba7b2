// What the benchmarks share: this process's CPU time. (Benchmarks that sign in keep the
// operating system's credential store in memory with account::testing::MemoryCredentialStore.)
#pragma once

#include <sys/resource.h>

namespace vexa::bench {

// User plus system CPU seconds of this process so far.
inline double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace vexa::bench
