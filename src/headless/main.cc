// vexa-headless: the real command table and route layer without a window, driven by JSON lines
// on stdin/stdout (see json_lines_host.h). Test and measurement harness; built with the test
// hooks only, never installed.
//
//   vexa-headless --data-dir DIR [--test-account UUID] [--seed N] [--now MS]
//
// --data-dir      the application-data folder (accounts, secrets)
// --test-account  start signed in and paired as this user, with a test credential store kept
//                 in DIR/test-keyring; without it the session's Secret Service is used and
//                 nobody is signed in
// --seed          fixes the store thread's random generator
// --now           fixes the clock (milliseconds since the epoch); "test:set_now" moves it
//
// Test commands: "test:import_bundle" {path, code, version} imports a bundle zip into the
// signed-in account's content tables; "test:set_now" {now}; "test:get_row" {kind, id} answers
// a synced row's data (or null). End of stdin waits for every
// started call, runs the shutdown sequence and exits 0.
#include "json_lines_host.h"
#include "test_credential_store.h"

#include "vexa/app_account/open_account.h"
#include "vexa/app/app_states.h"
#include "vexa/app/commands.h"
#include "vexa/app/runtime.h"
#include "vexa/content/importer.h"
#include "vexa/store/row_store.h"
#include "vexa/platform/credential_store.h"
#include "vexa/routes/app_call.h"
#include "vexa/base/ids.h"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <charconv>
#include <expected>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace asio = boost::asio;
using namespace vexa;

constexpr std::int64_t kSystemClock = INT64_MIN;

struct Options {
  std::string data_dir;
  std::optional<std::string> test_account;
  std::optional<std::uint64_t> seed;
  std::optional<std::int64_t> now;
};

int usage(const std::string& why) {
  std::cerr << "vexa-headless: " << why << "\n"
            << "usage: vexa-headless --data-dir DIR [--test-account UUID] [--seed N] [--now MS]\n";
  return 2;
}

template <class T>
bool parse_number(const std::string& text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

std::string import_error_text(const content::BundleError& e) {
  std::string text = std::string("import failed: ") + content::to_string(e.kind);
  if (!e.text.empty()) text += ": " + e.text;
  if (!e.expected.empty()) text += " (expected " + e.expected + ", found " + e.found + ")";
  return text;
}

// The signed-in account's store and user id, or the error text a test command answers.
struct SignedIn {
  std::shared_ptr<app_account::AccountStore> store;
  std::string user_id;
};
std::expected<SignedIn, std::string> signed_in(app::AppStates& states) {
  auto ctx = states.slot.get();
  if (!ctx || !ctx->has_account_client()) return std::unexpected(std::string("keychain_unavailable"));
  auto user = ctx->account->snapshot().user;
  if (!user) return std::unexpected(std::string("signed_out"));
  return SignedIn{ctx->store, user->id};
}

// The test-only commands of the headless host.
void register_headless_test_commands(app::CommandTable& table, app::AppStates* states, asio::thread_pool* blocking,
                                     std::atomic<std::int64_t>* fixed_now) {
  table.add_sync("test:set_now", [fixed_now](const app::Args& a, app::CallEnv&) -> app::CommandResult {
    auto now = a.any("now");
    if (!now) return std::unexpected(now.error());
    if (now->is_int64()) {
      fixed_now->store(now->get_int64());
    } else if (now->is_uint64() && now->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      fixed_now->store(static_cast<std::int64_t>(now->get_uint64()));
    } else {
      return std::unexpected(a.invalid("now", "expected an integer of milliseconds"));
    }
    return json::value(nullptr);
  });
  // {kind, id} -> the synced row's data, or null: lets black-box tests check what a route wrote.
  table.add_async("test:get_row", [states, blocking](app::Args a, app::CallEnv) -> asio::awaitable<app::CommandResult> {
    auto kind = a.text("kind");
    if (!kind) co_return std::unexpected(kind.error());
    auto id = a.text("id");
    if (!id) co_return std::unexpected(id.error());
    auto who = signed_in(*states);
    if (!who) co_return std::unexpected(who.error());
    auto exec = co_await asio::this_coro::executor;
    auto work = [store = who->store, uid = who->user_id, kind = *kind, id = *id]() -> app::CommandResult {
      auto handle = store->account_store(uid);
      if (!handle) return std::unexpected(std::string("store_unavailable"));
      auto row = store::run_store_job(*handle, [&](store::Connection& c) { return store::get_row(c, kind, id); });
      if (!row) return std::unexpected(std::string("failed"));
      if (!*row) return json::value(nullptr);
      return (*row)->data;
    };
    co_return co_await app::run_blocking(*blocking, exec, std::move(work));
  });
  table.add_async("test:import_bundle", [states, blocking](app::Args a, app::CallEnv) -> asio::awaitable<app::CommandResult> {
    auto path = a.text("path");
    if (!path) co_return std::unexpected(path.error());
    auto code = a.text("code");
    if (!code) co_return std::unexpected(code.error());
    auto version = a.u64("version");
    if (!version) co_return std::unexpected(version.error());
    auto who = signed_in(*states);
    if (!who) co_return std::unexpected(who.error());
    auto exec = co_await asio::this_coro::executor;
    auto work = [store = who->store, id = who->user_id, path = *path, code = *code,
                 version = static_cast<std::int64_t>(*version)]() -> app::CommandResult {
      auto handle = store->account_store(id);
      if (!handle) return std::unexpected(std::string("store_unavailable"));
      auto outcome = content::import_bundle_file(*handle, path, code, version);
      if (!outcome) return std::unexpected(import_error_text(outcome.error()));
      json::object o;
      o["examId"] = outcome->exam_id;
      o["questions"] = outcome->questions;
      o["options"] = outcome->options;
      o["handouts"] = outcome->handouts;
      return json::value(std::move(o));
    };
    co_return co_await app::run_blocking(*blocking, exec, std::move(work));
  });
}

}  // namespace

int main(int argc, char** argv) {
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

  std::atomic<std::int64_t> fixed_now{opt.now ? *opt.now : kSystemClock};
  routes::RouteDeps deps;
  app::Runtime runtime;
  deps.blocking = &runtime.blocking();
  deps.now_ms = [&fixed_now]() {
    const std::int64_t now = fixed_now.load();
    return now == kSystemClock ? routes::system_now_ms() : now;
  };

  // The application context: the account side over the chosen credential store.
  std::unique_ptr<account::CredentialStore> credentials;
  if (opt.test_account) {
    credentials = std::make_unique<headless::TestFileCredentialStore>(std::filesystem::path(opt.data_dir) / "test-keyring");
  } else {
    credentials = platform::make_os_credential_store();
  }
  app_account::OpenAccountOptions open_opts;
  open_opts.data_folder = std::filesystem::path(opt.data_dir);
  open_opts.store_options.seed = opt.seed;
  app::AppStates states;
  if (auto parts = app_account::open_account(*credentials, open_opts)) {
    if (opt.test_account) {
      app_account::User user{*opt.test_account, "test@vexa.invalid", "Test User", "google"};
      parts->account->establish(std::move(user), app_account::Access::paired(), deps.now_ms());
    }
    auto ctx = std::make_shared<app::AppContext>();
    ctx->account = parts->account;
    ctx->store = parts->store;
    states.slot.replace(std::move(ctx));
  }

  app::CommandTable table(runtime.io());
  app::CommandDeps cdeps;
  cdeps.states = &states;
  cdeps.blocking = &runtime.blocking();
  cdeps.shell = nullptr;
  cdeps.app_call = routes::make_app_call(states, deps);
  cdeps.version = app_account::build_endpoint_set().app_version;
  app::register_app_commands(table, std::move(cdeps));
  app::register_test_commands(table, app::TestCommandSettings{}, nullptr);
  register_headless_test_commands(table, &states, &runtime.blocking(), &fixed_now);

  headless::JsonLinesHost host(table, std::cout);
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) host.handle_line(line);

  // End of input: every started call answers, then the shutdown sequence. The audio side is
  // the only exit work and is not part of this build; the runtime's tasks end here.
  host.finish();
  runtime.stop();
  return 0;
}
