// What the benchmarks share: the CPU time of this process and of another one (a fake backend). (Benchmarks that sign in keep the
// operating system's credential store in memory with account::testing::MemoryCredentialStore.)
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace vexa::bench {

// User plus system CPU seconds of this process so far.
inline double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User plus system CPU seconds of another process so far (fields 14 and 15 of /proc/<pid>/stat);
// 0 when it cannot be read.
inline double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t after_name = stat.rfind(')');  // the command name may hold spaces
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How many times the benchmark's account is multiplied: `--scale N` on the command line, else the
// environment variable VEXA_BENCH_SCALE, else 1. A value that is not a whole number from 1 to
// 1000 ends the program with a message.
inline int scale_of(int argc, char** argv) {
  const char* text = std::getenv("VEXA_BENCH_SCALE");
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--scale" && i + 1 < argc) text = argv[++i];
    else if (arg.starts_with("--scale=")) text = argv[i] + 8;
  }
  if (text == nullptr) return 1;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1 || n > 1000) {
    std::fprintf(stderr, "--scale takes a whole number from 1 to 1000, not \"%s\"\n", text);
    std::exit(2);
  }
  return static_cast<int>(n);
}

// A user's pause between two actions. The store thread copies its log into the database while no
// job waits (after a quarter of a second), so an action that follows a pause finds the log short.
// The answer and finish benchmarks pause whenever the log has grown past `kPauseAfterLogFrames`
// pages: that checkpoint then runs inside the sample window, as it does for a user, where nobody
// waits for it, while a burst of actions still meets whatever the store does between them.
inline constexpr int kPauseAfterLogFrames = 1000;
inline bool pause_like_a_user(int log_frames) {
  if (log_frames < kPauseAfterLogFrames) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return true;
}

}  // namespace vexa::bench
