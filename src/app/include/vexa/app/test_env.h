// The window program's test settings: what its environment and arguments may ask of a test
// build. A build without test hooks reads none of them; a build with test hooks reads them only
// when the program runs with VEXA_TEST_HOOKS=1. Otherwise every member stays empty, whatever
// the environment holds (and "--automation" is taken out of the arguments and ignored).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexa::app {

struct TestEnv {
  bool hooks = false;       // VEXA_TEST_HOOKS=1 in a build with test hooks
  bool automation = false;  // "--automation" (WebKitWebDriver) or VEXA_TEST_AUTOMATION=1
  std::string app_id;       // VEXA_TEST_APP_ID
  std::string opener_log;   // VEXA_TEST_OPENER_LOG
  std::string ui_dir;       // VEXA_TEST_UI_DIR
  std::string event_log;    // VEXA_TEST_EVENT_LOG
  std::string report_file;  // VEXA_TEST_REPORT
  std::string paint_probe;  // VEXA_TEST_PAINT_PROBE: "1" reports the first paint; "quit" also quits
};

// One environment variable: its value, or none when unset or empty.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> process_env(const char* name);

// Reads the test settings; takes "--automation" out of `args` in builds with test hooks.
TestEnv read_test_env(std::vector<std::string>& args, const EnvLookup& env = process_env);

}  // namespace vexa::app
