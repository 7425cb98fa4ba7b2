// The process guard, tried in a child process so the test program keeps its own settings.
#include "vexa/app/process_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexa::app {
namespace {

TEST(ProcessGuard, ForbidsCoreDumps) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!forbid_core_dumps()) _exit(1);
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) _exit(2);
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not applied, 2: core limit, 3: still dumpable";
}

TEST(ProcessGuard, ForgetsTheTlsKeyLogFile) {
  ASSERT_EQ(::setenv("SSLKEYLOGFILE", "/tmp/vexa-keys.log", 1), 0);
  forget_tls_key_log();
  EXPECT_EQ(std::getenv("SSLKEYLOGFILE"), nullptr);
}

}  // namespace
}  // namespace vexa::app
