// The desktop program: the process entry calls the application's run function with the
// program's wiring, then lets every store thread finish before the process ends (or before an
// installed update takes its place). Test builds read their test settings (a test account, the
// test commands) from the environment, and only when run with VEXA_TEST_HOOKS=1.
#include "vexa/app/run.h"
#include "vexa/app/update_commands.h"
#include "vexa/main/wiring.h"
#include "vexa/store/store.h"
#include "vexa_build_config.h"

#if VEXA_TEST_HOOKS
#include "vexa/main/test_wiring.h"
#endif

#include <chrono>
#include <cstdio>
#include <optional>
#include <unistd.h>

int main(int argc, char** argv) {
  std::optional<vexa::app::Restart> restart;
#if VEXA_TEST_HOOKS
  const int status = vexa::app::run_app(argc, argv, vexa::wiring::window_plugins_from_env(), &restart);
#else
  const int status = vexa::app::run_app(argc, argv, vexa::wiring::app_plugins(), &restart);
#endif
  // The account stores finish the jobs already queued (a user's last actions) and close their
  // databases, copying the log back. A store that does not finish in time is left as a crash
  // would leave it, which the database survives; tearing the process's objects down under it
  // would not be safe, so the process then ends at once (or becomes the new version).
  const bool stores_closed = vexa::store::shut_down_stores(std::chrono::seconds(10));
  if (restart) {
    vexa::app::restart_program(restart->program, restart->argv);
    std::fprintf(stderr, "[vexa-update] install failed: cannot start %s\n", restart->program.c_str());
  }
  if (!stores_closed) {
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}
