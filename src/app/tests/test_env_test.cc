// The window program's test settings: none of them is read unless the build has test hooks and
// the program runs with VEXA_TEST_HOOKS=1.
#include "vexa/app/test_env.h"

#include "vexa_build_config.h"

#include <gtest/gtest.h>

#include <map>

namespace vexa::app {
namespace {

// Every test setting the window program knows, each set to a value it would act on.
std::map<std::string, std::string> every_setting() {
  return {{"VEXA_TEST_AUTOMATION", "1"},       {"VEXA_TEST_APP_ID", "dev.example.other"},
          {"VEXA_TEST_OPENER_LOG", "/tmp/o"},  {"VEXA_TEST_UI_DIR", "/tmp/ui"},
          {"VEXA_TEST_EVENT_LOG", "/tmp/e"},   {"VEXA_TEST_REPORT", "/tmp/r"},
          {"VEXA_TEST_PAINT_PROBE", "quit"}};
}

TestEnv read(std::map<std::string, std::string> vars, std::vector<std::string>& args) {
  return read_test_env(args, [&vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(TestEnv, WithoutTheSwitchNothingIsRead) {
  for (const char* hooks : {"", "0", "yes", "11"}) {
    auto vars = every_setting();
    if (*hooks != '\0') vars["VEXA_TEST_HOOKS"] = hooks;
    std::vector<std::string> args{"--automation", "vexa://auth/callback?s=1"};
    const TestEnv t = read(vars, args);
    EXPECT_FALSE(t.hooks) << hooks;
    EXPECT_FALSE(t.automation) << hooks << ": --automation and VEXA_TEST_AUTOMATION are ignored";
    EXPECT_EQ(t.app_id, "") << hooks;
    EXPECT_EQ(t.opener_log, "") << hooks;
    EXPECT_EQ(t.ui_dir, "") << hooks;
    EXPECT_EQ(t.event_log, "") << hooks;
    EXPECT_EQ(t.report_file, "") << hooks;
    EXPECT_EQ(t.paint_probe, "") << hooks;
    if (VEXA_TEST_HOOKS) {
      EXPECT_EQ(args, std::vector<std::string>{"vexa://auth/callback?s=1"}) << "--automation is taken out";
    }
  }
}

TEST(TestEnv, TheSwitchReadsEachSettingInATestBuild) {
  auto vars = every_setting();
  vars["VEXA_TEST_HOOKS"] = "1";
  std::vector<std::string> args{"--automation"};
  const TestEnv t = read(vars, args);
  if (!VEXA_TEST_HOOKS) {
    // A build for users has no test hooks at all.
    EXPECT_FALSE(t.hooks);
    EXPECT_FALSE(t.automation);
    EXPECT_EQ(t.app_id, "");
    EXPECT_EQ(t.ui_dir, "");
    EXPECT_EQ(args, std::vector<std::string>{"--automation"}) << "an argument like any other";
    return;
  }
  EXPECT_TRUE(t.hooks);
  EXPECT_TRUE(t.automation);
  EXPECT_EQ(t.app_id, "dev.example.other");
  EXPECT_EQ(t.opener_log, "/tmp/o");
  EXPECT_EQ(t.ui_dir, "/tmp/ui");
  EXPECT_EQ(t.event_log, "/tmp/e");
  EXPECT_EQ(t.report_file, "/tmp/r");
  EXPECT_EQ(t.paint_probe, "quit");
  EXPECT_TRUE(args.empty());
}

}  // namespace
}  // namespace vexa::app
