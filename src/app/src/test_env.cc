/*
 * Collects test settings from the command line and an environment lookup into one TestEnv. Builds
 * without VEXA_TEST_HOOKS leave both inputs alone and return the defaults.
 */
#include "vexa/app/test_env.h"

#include "vexa_build_config.h"

#include <cstdlib>

namespace vexa::app {

// An empty variable counts as unset, so callers have one kind of absence to handle.
std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

TestEnv read_test_env(std::vector<std::string>& args, const EnvLookup& env) {
  TestEnv t;
#if VEXA_TEST_HOOKS
  // WebKitWebDriver starts the program with the arguments the session asks for.
  bool automation_arg = false;
  std::erase_if(args, [&](const std::string& a) {
    if (a != "--automation") return false;
    automation_arg = true;
    return true;
  });
  // The erase comes first, so --automation is gone from args even when this returns the defaults.
  // The value must be exactly "1"; "true" does not count.
  if (env("VEXA_TEST_HOOKS") != std::optional<std::string>("1")) return t;
  auto text = [&](const char* name) { return env(name).value_or(""); };
  t.hooks = true;
  t.automation = automation_arg || env("VEXA_TEST_AUTOMATION") == std::optional<std::string>("1");
  t.app_id = text("VEXA_TEST_APP_ID");
  t.opener_log = text("VEXA_TEST_OPENER_LOG");
  t.ui_dir = text("VEXA_TEST_UI_DIR");
  t.event_log = text("VEXA_TEST_EVENT_LOG");
  t.report_file = text("VEXA_TEST_REPORT");
  t.paint_probe = text("VEXA_TEST_PAINT_PROBE");
#else
  (void)args;
  (void)env;
#endif
  return t;
}

}  // namespace vexa::app
