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
// signed-in account's content tables; "test:set_now" {now} fixes the clock, {offset} runs it that
// far off the system clock; "test:get_row" {kind, id} answers a synced row's data (or null);
// "test:deep_link" {urls}; "test:api" {path, body?};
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
#include "vexa/base/process_memory.h"
#include "vexa/headless/headless_commands.h"
#include "vexa/headless/json_lines_host.h"
#include "vexa/headless/test_credential_store.h"
#include "vexa/main/test_wiring.h"
#include "vexa/main/wiring.h"
#include "vexa/store/store.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <mutex>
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

// The input lines, read straight from fd 0 so that another thread can stop the reading (an
// installed update hands this process over): `wake` ends `each_line` after the line at hand.
class WakeableInput {
 public:
  WakeableInput() : wake_fd_(::eventfd(0, EFD_CLOEXEC)) {}
  ~WakeableInput() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }
  WakeableInput(const WakeableInput&) = delete;
  WakeableInput& operator=(const WakeableInput&) = delete;

  void wake() {
    woken_.store(true);
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  }

  // Hands every line (without its "\n") to `fn` until the input ends or `wake` is called; a last
  // line without "\n" counts too.
  template <class Fn>
  void each_line(Fn fn) {
    std::string pending;
    std::vector<char> buf(64 * 1024);
    while (!woken_.load()) {
      pollfd fds[2] = {{0, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (woken_.load()) return;
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::read(0, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (!pending.empty()) fn(std::string_view(pending));
        return;
      }
      pending.append(buf.data(), static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        fn(std::string_view(pending).substr(start, nl - start));
        if (woken_.load()) return;
      }
      pending.erase(0, start);
    }
  }

 private:
  int wake_fd_;
  std::atomic<bool> woken_{false};
};

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread exists: switching the standard streams away from stdio while the
  // start-up task writes its first event could swallow that event. Input is untied from output:
  // a tied std::cin flushes std::cout before each read, outside the host's output lock, and a
  // line another thread is writing at that moment would come out twice.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  vexa::base::return_large_blocks_when_freed();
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
  // An update installed earlier: its newer version takes this process over, as the window
  // program's does. Then what an interrupted update or exam install left goes.
  const std::vector<std::string> program_argv(argv, argv + argc);
  if (std::optional<std::filesystem::path> newer = plugins.installed_update()) {
    app::restart_program(*newer, program_argv);
    std::cerr << "[vexa-update] cannot start the installed version " << newer->string() << std::endl;
  }
  plugins.sweep_leftovers();

  app::Runtime runtime;
  // However the program ends, the network thread ends with the runtime, before its loop goes.
  if (plugins.stop_network) runtime.add_stop_step(plugins.stop_network);
  app::AppStates states;
  app::CommandTable table(runtime.io());
  headless::JsonLinesHost host(table, std::cout);
  headless::HeadlessPort port(host);
  app::CommandDeps deps{&states, &runtime.blocking(), &port, plugins.route_layer(states, runtime.blocking()),
                        app_account::build_endpoint_set().app_version, &host, {}};
  deps.open_context = [open = plugins.open_context, pool = &runtime.blocking()] { return open(*pool); };
  if (plugins.updater) deps.updater = plugins.updater(runtime.blocking());
  deps.install_sync_limit = plugins.install_sync_limit;
  // An installed update: the new version takes over this process, its input and its output, once
  // this one has shut down (the input is no longer read from then on).
  std::mutex restart_mu;
  std::optional<std::filesystem::path> restart_into;
  WakeableInput input;
  deps.restart = [&restart_mu, &restart_into, &input](const std::filesystem::path& program) {
    {
      std::lock_guard lock(restart_mu);
      restart_into = program;
    }
    input.wake();
    return true;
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

  input.each_line([&host](std::string_view line) { host.handle_line(line); });
  std::optional<std::filesystem::path> next;
  {
    std::lock_guard lock(restart_mu);
    next = restart_into;
  }

  // End of input: every started call answers (unless an install is handing over: its call never
  // answers), then the shutdown sequence: the audio side first, then the runtime's tasks end, and
  // the account stores finish their queued jobs and close their databases (as the window program
  // does).
  if (!next) host.finish();
  boost::asio::co_spawn(runtime.io(), app::shutdown_audio(states), boost::asio::use_future).wait();
  app::end_player_thread(states);
  // The runtime's threads, then the network thread (its stop step): nothing posts into the loop
  // after this, so the loop may go whenever the objects that hold it do.
  runtime.stop();
  const bool stores_closed = store::shut_down_stores(std::chrono::seconds(10));
  if (next) {
    app::restart_program(*next, program_argv);
    std::cerr << "[vexa-update] install failed: cannot start " << next->string() << std::endl;
  }
  if (!stores_closed) {
    std::cout.flush();
    _exit(0);
  }
  return 0;
}
