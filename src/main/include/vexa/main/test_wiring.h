// Test builds only: what both programs add to their wiring for tests — a test account that
// starts signed in and paired, a clock the tests can set, and the test-only commands of
// src/headless ("test:import_bundle", "test:set_now", "test:get_row").
#pragma once

#include "vexa/main/wiring.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vexa::headless {
struct TestClock;
}

namespace vexa::wiring {

// A clock that reads the system clock until a test fixes or shifts it (vexa/headless).
using TestClock = std::shared_ptr<headless::TestClock>;

// Makes the wiring's clock the settable one, fixed at `now` when given.
TestClock use_test_clock(WiringOptions& options, std::optional<std::int64_t> now = std::nullopt);

// Starts signed in and paired as `user_id` (a UUID) over a file credential store kept in
// `data_dir`/test-keyring, so the same folder keeps its account (and its database) from run to
// run. The account is established with the wiring's clock, which must be chosen first; its
// session reaches no backend unless VEXA_TEST_API_BASE names one.
void sign_in_test_account(WiringOptions& options, const std::filesystem::path& data_dir, std::string user_id);

// Registers the test-only commands of src/headless with the program's plug-ins.
void add_test_commands(app::AppPlugins& plugins, TestClock clock);

// The window program's test settings from its environment, read only when it runs with
// VEXA_TEST_HOOKS=1: VEXA_TEST_ACCOUNT=<uuid> starts signed in as that account (its data in the
// program's usual application folder, so XDG_DATA_HOME chooses it), with the access token
// VEXA_TEST_ACCESS_TOKEN when a fake backend issued one. Answers the plug-ins.
app::AppPlugins window_plugins_from_env();
// The wiring options behind it (without VEXA_TEST_HOOKS=1: the program's own, test settings off).
WiringOptions window_options_from_env(TestClock* clock = nullptr);

}  // namespace vexa::wiring
