// The desktop program: the process entry only calls the application's run function with the
// program's wiring. Test builds read their test settings (a test account, the test commands)
// from the environment, and only when run with VEXA_TEST_HOOKS=1.
#include "vexa/app/run.h"
#include "vexa/main/wiring.h"
#include "vexa_build_config.h"

#if VEXA_TEST_HOOKS
#include "vexa/main/test_wiring.h"
#endif

int main(int argc, char** argv) {
#if VEXA_TEST_HOOKS
  return vexa::app::run_app(argc, argv, vexa::wiring::window_plugins_from_env());
#else
  return vexa::app::run_app(argc, argv, vexa::wiring::app_plugins());
#endif
}
