// A build with test hooks, run without VEXA_TEST_HOOKS=1, is the program a user runs: none of the
// test settings in its environment (endpoints, CA, HTTP timeout, update endpoint, key and delay, a test
// account on a file keyring, test commands) changes it. With the switch, each of them does.
#include "vexa/main/test_wiring.h"
#include "vexa/main/wiring.h"

#include "vexa_build_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vexa::wiring {
namespace {

// One value for each setting, unlike the build's own, so that a leak shows. The three durations
// differ (5, 7 and 9 ms), which also exposes two variables being mixed up. VEXA_TEST_HOOKS is not
// listed because each test sets the switch itself.
constexpr const char* kSettings[][2] = {
    {"VEXA_TEST_API_BASE", "http://127.0.0.1:9/api"},
    {"VEXA_TEST_AUTH_BASE", "http://127.0.0.1:9/auth"},
    {"VEXA_TEST_SITE_BASE", "http://127.0.0.1:9/site"},
    {"VEXA_TEST_PUBLISHABLE_KEY", "test-key"},
    {"VEXA_TEST_CA_FILE", "/tmp/vexa-test-ca.pem"},
    {"VEXA_TEST_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json"},
    {"VEXA_TEST_UPDATE_PUBKEY", "not-the-build-key"},
    {"VEXA_TEST_UPDATE_DELAY_MS", "5"},
    {"VEXA_TEST_INSTALL_SYNC_LIMIT_MS", "7"},
    {"VEXA_TEST_HTTP_TIMEOUT_MS", "9"},
    {"VEXA_TEST_ACCOUNT", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
};

// Puts every test setting into the environment before a test and takes them out again afterwards,
// so a test only has to decide about the switch.
class TestSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    data_ = std::filesystem::temp_directory_path() / ("vexa-settings-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    for (const auto& [name, value] : kSettings) ::setenv(name, value, 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : kSettings) ::unsetenv(name);
    ::unsetenv("VEXA_TEST_HOOKS");
    // remove_all accepts a folder that was never created, so a test that writes nothing ends
    // cleanly too.
    std::filesystem::remove_all(data_);
  }
  std::filesystem::path data_;
};

TEST_F(TestSettings, WithoutTheSwitchTheEnvironmentChangesNothing) {
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // deduce. "0" and "true" are tried because only "1" may count as on.
  for (const char* hooks : {static_cast<const char*>(nullptr), "0", "true"}) {
    if (hooks == nullptr) {
      ::unsetenv("VEXA_TEST_HOOKS");
    } else {
      ::setenv("VEXA_TEST_HOOKS", hooks, 1);
    }
    const char* label = hooks == nullptr ? "(unset)" : hooks;
    const WiringOptions options = window_options_from_env();
    EXPECT_FALSE(options.test_hooks) << label;
    EXPECT_FALSE(options.credentials) << label << ": no file keyring";
    EXPECT_FALSE(options.on_open) << label << ": no test account";
    // Stays empty although VEXA_TEST_ACCOUNT holds a valid UUID: the account is not even looked at
    // without the switch.
    EXPECT_FALSE(options.account.data_folder) << label;

    // program_settings reads the environment on its own, guarded by options.test_hooks, so it
    // needs its own check besides the options.
    const ProgramSettings settings = program_settings(options);
    const account::EndpointSet build = app_account::build_endpoint_set();
    EXPECT_EQ(settings.endpoints.api_base, build.api_base) << label;
    EXPECT_EQ(settings.endpoints.auth_base, build.auth_base) << label;
    EXPECT_EQ(settings.endpoints.sign_in_page, build.sign_in_page) << label;
    EXPECT_EQ(settings.endpoints.publishable_key, build.publishable_key) << label;
    EXPECT_EQ(settings.ca_file, app_account::build_demo_ca_file()) << label << ": only the build's own CA";
    EXPECT_EQ(settings.updater.endpoint, VEXA_UPDATE_ENDPOINT) << label;
    EXPECT_EQ(settings.updater.public_key, VEXA_UPDATE_PUBKEY) << label;
    EXPECT_EQ(settings.update_delay, std::chrono::seconds(20)) << label;
    EXPECT_EQ(settings.install_sync_limit, std::chrono::seconds(30)) << label;
    EXPECT_EQ(settings.http_timeout, std::chrono::seconds(30)) << label;

    // The same environment once more through the whole path the window program takes, which must
    // skip add_test_commands.
    const app::AppPlugins plugins = window_plugins_from_env();
    EXPECT_TRUE(plugins.test_command_names.empty()) << label << ": no test:* commands";
    EXPECT_FALSE(plugins.test_commands) << label;
    EXPECT_EQ(plugins.update_check_delay, std::chrono::seconds(20)) << label;
    EXPECT_EQ(plugins.install_sync_limit, std::chrono::seconds(30)) << label;
  }
}

// The counterpart: the same environment with the switch on must reach every setting, which also
// shows that the test above passes because of the switch and not because of misspelt variable
// names.
TEST_F(TestSettings, WithTheSwitchEachSettingIsRead) {
  ::setenv("VEXA_TEST_HOOKS", "1", 1);
  const WiringOptions options = window_options_from_env();
  EXPECT_TRUE(options.test_hooks);
  EXPECT_TRUE(options.credentials);
  // The credentials and on_open are both set by the test sign-in, so the UUID was accepted and a
  // data folder was found.
  EXPECT_TRUE(options.on_open);
  const ProgramSettings settings = program_settings(options);
  // The sign-in had put port 1 here; the environment's address is applied after it and replaces
  // it.
  EXPECT_EQ(settings.endpoints.api_base, "http://127.0.0.1:9/api");
  EXPECT_EQ(settings.endpoints.auth_base, "http://127.0.0.1:9/auth");
  EXPECT_EQ(settings.endpoints.sign_in_page, "http://127.0.0.1:9/site/auth/desktop");
  EXPECT_EQ(settings.endpoints.publishable_key, "test-key");
  EXPECT_EQ(settings.ca_file, std::optional<std::string>("/tmp/vexa-test-ca.pem"));
  EXPECT_EQ(settings.updater.endpoint, "http://127.0.0.1:9/latest.json");
  EXPECT_EQ(settings.updater.public_key, "not-the-build-key");
  // The text "5" is read as whole milliseconds, in place of the 20 second default.
  EXPECT_EQ(settings.update_delay, std::chrono::milliseconds(5));
  EXPECT_EQ(settings.install_sync_limit, std::chrono::milliseconds(7));
  EXPECT_EQ(settings.http_timeout, std::chrono::milliseconds(9));
  EXPECT_FALSE(window_plugins_from_env().test_command_names.empty());
}

}  // namespace
}  // namespace vexa::wiring
