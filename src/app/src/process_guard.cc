#include "vexa/app/process_guard.h"

#include "vexa_build_config.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>

namespace vexa::app {

bool core_dumps_forbidden_in_this_build() { return !VEXA_TEST_HOOKS; }

bool forbid_core_dumps() {
  const rlimit none{0, 0};
  const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
  const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return limited && undumpable;
}

void forget_tls_key_log() { ::unsetenv("SSLKEYLOGFILE"); }

}  // namespace vexa::app
