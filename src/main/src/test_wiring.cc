/*
 * Prepares the wiring of a test run: it fills a WiringOptions with a settable clock, a file
 * credential store and a session that is installed once the account opens, and it adds the test
 * commands to finished plug-ins. The window program comes in through window_plugins_from_env,
 * which reads the options from the environment, builds the plug-ins from them and then adds the
 * commands. One clock is shared by the options and the commands, and it has to be in the options
 * before the sign-in is prepared.
 */
#include "vexa/main/test_wiring.h"

#include "vexa/account/account_context.h"
#include "vexa/app_account/open_account.h"
#include "vexa/base/ids.h"
#include "vexa/headless/headless_commands.h"
#include "vexa/headless/test_credential_store.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vexa::wiring {

// The options and the caller share one clock, so a time set through the returned handle shows in
// later now_ms calls.
TestClock use_test_clock(WiringOptions& options, std::optional<std::int64_t> now) {
  auto clock = std::make_shared<headless::TestClock>();
  if (now) clock->fixed.store(*now);
  options.now_ms = [clock] { return clock->now(); };
  return clock;
}

void sign_in_test_account(WiringOptions& options, const std::filesystem::path& data_dir, std::string user_id) {
  options.credentials = [data_dir] {
    return std::make_unique<headless::TestFileCredentialStore>(data_dir / "test-keyring");
  };
  // A test may hand over a token its fake backend issued (VEXA_TEST_ACCESS_TOKEN).
  const char* issued = std::getenv("VEXA_TEST_ACCESS_TOKEN");
  std::string token = issued != nullptr && *issued != '\0' ? issued : "test-access-token";
  // now_ms is copied here, so a clock put into the options afterwards would not reach the
  // session's install time.
  options.on_open = [user_id = std::move(user_id), token, now = options.now_ms](app_account::AccountParts& parts) {
    account::AuthSession session{account::User{user_id, "test@vexa.invalid", "Test User", "google"},
                                 token, "", INT64_MAX};
    parts.account->install_session(std::move(session), account::Access::paired(), now());
  };
  // Its session reaches no backend unless the test names one (VEXA_TEST_API_BASE): nothing
  // listens on port 1.
  account::EndpointSet endpoints =
      options.account.endpoints ? *options.account.endpoints : app_account::build_endpoint_set();
  // Only the API base is replaced. program_settings applies VEXA_TEST_API_BASE later, so an
  // address the test names wins over this one.
  endpoints.api_base = "http://127.0.0.1:1";
  options.account.endpoints = endpoints;
}

void add_test_commands(app::AppPlugins& plugins, TestClock clock) {
  // Holding the shared clock keeps the raw pointer handed to the commands valid while the plug-ins
  // keep this function.
  plugins.test_commands = [clock](app::CommandTable& table, const app::CommandDeps& deps) {
    headless::register_headless_test_commands(table, deps, clock.get());
  };
  for (std::string_view name : headless::kHeadlessTestCommands) plugins.test_command_names.emplace_back(name);
}

// Only the exact text "1" turns the hooks on; with anything else the default options go back and
// `clock` is left as it was.
WiringOptions window_options_from_env(TestClock* clock) {
  WiringOptions options;
  const char* hooks = std::getenv("VEXA_TEST_HOOKS");
  if (hooks == nullptr || std::string_view(hooks) != "1") return options;
  options.test_hooks = true;  // the environment may name a fake backend and its CA
  TestClock made = use_test_clock(options);
  if (clock != nullptr) *clock = made;
  if (const char* account = std::getenv("VEXA_TEST_ACCOUNT"); account != nullptr && *account != '\0') {
    if (!base::is_uuid_text(account)) {
      std::fprintf(stderr, "vexa: VEXA_TEST_ACCOUNT needs a UUID; starting without a test account\n");
    } else if (auto folder = app_account::default_data_folder()) {
      options.account.data_folder = *folder;
      sign_in_test_account(options, *folder, account);
    }
  }
  return options;
}

app::AppPlugins window_plugins_from_env() {
  TestClock clock;
  WiringOptions options = window_options_from_env(&clock);
  // Read before the move below gives the options away.
  const bool hooks = options.test_hooks;
  app::AppPlugins plugins = app_plugins(std::move(options));
  if (hooks) add_test_commands(plugins, std::move(clock));
  return plugins;
}

}  // namespace vexa::wiring
