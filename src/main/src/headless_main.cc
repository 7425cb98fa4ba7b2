// vexa-headless: the real command table and route layer without a window, driven by JSON lines
// on stdin/stdout (see json_lines_host.h). Test and measurement harness; built with the test
// hooks only, never installed.
//
//   vexa-headless --data-dir DIR [--test-account UUID] [--test-keyring DIR] [--seed N] [--now MS]
//
// --data-dir      the application-data folder (accounts, secrets)
// --test-account  start signed in and paired as this user, with a test credential store kept
//                 in DIR/test-keyring; its session reaches no backend unless the environment
//                 names one (VEXA_TEST_API_BASE)
// --test-keyring  a test credential store in this folder, nobody signed in (sign-in tests);
//                 without either option the session's Secret Service is used
// --seed          fixes the store thread's random generator
// --now           fixes the clock (milliseconds since the epoch); "test:set_now" moves it
//
// The endpoints and the CA of a fake backend come from the environment (VEXA_TEST_API_BASE,
// VEXA_TEST_AUTH_BASE, VEXA_TEST_SITE_BASE, VEXA_TEST_PUBLISHABLE_KEY, VEXA_TEST_CA_FILE). At
// start the start-up task runs as in the window program (restore, "account-status").
//
// Test commands: "test:import_bundle" {path, code, version} imports a bundle zip into the
// signed-in account's content tables; "test:set_now" {now}; "test:get_row" {kind, id} answers
// a synced row's data (or null); "test:deep_link" {urls}; "test:api" {path, body?};
// "test:integrity_check" {} answers the database's integrity check ("ok" when sound). URLs the
// program would open in the browser come out as the event "test:opened" {"url"}. End of stdin
// waits for every started call, runs the shutdown sequence and exits 0.
#include "vexa/app/account_commands.h"
#include "vexa/app/app_states.h"
#include "vexa/app/audio.h"
#include "vexa/app/commands.h"
#include "vexa/app/runtime.h"
#include "vexa/app/update_commands.h"
#include "vexa/base/ids.h"
#include "vexa/headless/headless_commands.h"
#include "vexa/headless/json_lines_host.h"
#include "vexa/headless/test_credential_store.h"
#include "vexa/main/test_wiring.h"
#include "vexa/main/wiring.h"
#include "vexa/store/store.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vexa;

struct Options {
  std::string data_dir;
  std::optional<std::string> test_account;
  std::optional<std::string> test_keyring;
  std::optional<std::uint64_t> seed;
  std::optional<std::int64_t> now;
};

int usage(const std::string& why) {
  std::cerr << "vexa-headless: " << why << "\n"
            << "usage: vexa-headless --data-dir DIR [--test-account UUID] [--test-keyring DIR] [--seed N] [--now MS]\n";
  return 2;
}

template <class T>
bool parse_number(const std::string& text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread exists: switching the standard streams away from stdio while the
  // start-up task writes its first event could swallow that event. Input is untied from output:
  // a tied std::cin flushes std::cout before each read, outside the host's output lock, and a
  // line another thread is writing at that moment would come out twice.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage("missing value for " + arg);
    const std::string value = argv[++i];
    if (arg == "--data-dir") {
      opt.data_dir = value;
    } else if (arg == "--test-account") {
      if (!base::is_uuid_text(value)) return usage("--test-account needs a UUID");
      opt.test_account = value;
    } else if (arg == "--test-keyring") {
      opt.test_keyring = value;
    } else if (arg == "--seed") {
      std::uint64_t seed = 0;
      if (!parse_number(value, seed)) return usage("--seed needs a whole number");
      opt.seed = seed;
    } else if (arg == "--now") {
      std::int64_t now = 0;
      if (!parse_number(value, now)) return usage("--now needs milliseconds since the epoch");
      opt.now = now;
    } else {
      return usage("unknown option " + arg);
    }
  }
  if (opt.data_dir.empty()) return usage("--data-dir is required");

  wiring::WiringOptions wiring;
  wiring.test_hooks = true;  // a test program: the environment may name a fake backend
  wiring.program_name = "vexa-headless";
  wiring::TestClock clock = wiring::use_test_clock(wiring, opt.now);
  const std::filesystem::path data_dir(opt.data_dir);
  if (opt.test_keyring) {
    wiring.credentials = [folder = std::filesystem::path(*opt.test_keyring)] {
      return std::make_unique<headless::TestFileCredentialStore>(folder);
    };
  }
  // A file credential store kept in the data folder, so a folder keeps its account from run to
  // run; the test account starts signed in and paired.
  if (opt.test_account) wiring::sign_in_test_account(wiring, data_dir, *opt.test_account);
  wiring.account.data_folder = data_dir;
  wiring.account.store_options.seed = opt.seed;
  app::AppPlugins plugins = wiring::app_plugins(std::move(wiring));

  app::Runtime runtime;
  app::AppStates states;
  app::CommandTable table(runtime.io());
  headless::JsonLinesHost host(table, std::cout);
  headless::HeadlessPort port(host);
  app::CommandDeps deps{&states, &runtime.blocking(), &port, plugins.route_layer(states, runtime.blocking()),
                        app_account::build_endpoint_set().app_version, &host, {}};
  deps.open_context = [open = plugins.open_context, pool = &runtime.blocking()] { return open(*pool); };
  if (plugins.updater) deps.updater = plugins.updater(runtime.blocking());
  deps.install_sync_limit = plugins.install_sync_limit;
  // An installed update: the new version takes over this process, its input and its output.
  const std::vector<std::string> program_argv(argv, argv + argc);
  deps.restart = [program_argv](const std::filesystem::path& program) {
    app::restart_program(program, program_argv);
    return false;
  };
  states.slot.replace(deps.open_context());
  // A test that waits for the start-up event learns here why none will come.
  if (auto ctx = states.slot.get(); !ctx || !ctx->has_account_client()) {
    std::cerr << "vexa-headless: the account could not be opened (keychain unavailable)" << std::endl;
  }
  app::start_audio(states, plugins.audio, runtime.io(), runtime.blocking());
  app::register_app_commands(table, deps);
  app::register_test_commands(table, app::TestCommandSettings{}, nullptr);
  headless::register_headless_test_commands(table, deps, clock.get());
  // The start-up task, as in the window program.
  boost::asio::co_spawn(runtime.io(), app::run_startup(deps, {}), boost::asio::detached);
  boost::asio::co_spawn(runtime.io(), app::announce_update(deps, plugins.update_check_delay), boost::asio::detached);

  std::string line;
  while (std::getline(std::cin, line)) host.handle_line(line);

  // End of input: every started call answers, then the shutdown sequence: the audio side first,
  // then the runtime's tasks end, and the account stores finish their queued jobs and close their
  // databases (as the window program does).
  host.finish();
  boost::asio::co_spawn(runtime.io(), app::shutdown_audio(states), boost::asio::use_future).wait();
  app::end_player_thread(states);
  runtime.stop();
  // The network thread posts its completions into the runtime's loop: the program's HTTP client,
  // held by the plug-ins, must end before that loop is destroyed, so they go now and the states
  // and commands, declared after the runtime, drop the client's last holders before it.
  plugins = {};
  if (!store::shut_down_stores(std::chrono::seconds(10))) {
    std::cout.flush();
    _exit(0);
  }
  return 0;
}
