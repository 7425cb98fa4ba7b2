// Route bodies through the real dispatcher: the program's wiring (as vexa-headless builds it) on a
// signed-in test account whose encrypted store holds an imported exam bundle. Each input is one
// `app_call`: its first line is the path, the rest the body (JSON when it reads, else a text).
// Every call must answer a RouteReply, whatever the body.
#include "bundle_gen/bundle_gen.h"
#include "recycled_sqlite_memory.h"
#include "vexa/app/app_states.h"
#include "vexa/app/commands.h"
#include "vexa/app/runtime.h"
#include "vexa/app_account/account_store.h"
#include "vexa/headless/headless_commands.h"
#include "vexa/headless/test_credential_store.h"
#include "vexa/main/test_wiring.h"
#include "vexa/main/wiring.h"
#include "vexa/store/store.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace vexa;
namespace fs = std::filesystem;

constexpr char kUser[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::int64_t kNow = 1'765'000'000'000;

class Program {
 public:
  Program() {
    vexa_fuzz::use_recycled_sqlite_memory();
    const char* shm = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(shm) + "/vexa-fuzz-routes-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    data_ = pattern;

    // The headless program's wiring: a fixed clock and a test account signed in and paired.
    wiring::WiringOptions wiring;
    wiring.test_hooks = true;
    clock_ = wiring::use_test_clock(wiring, kNow);
    wiring::sign_in_test_account(wiring, data_, kUser);
    wiring.account.data_folder = data_;
    wiring.account.store_options.seed = 11;
    plugins_ = wiring::app_plugins(std::move(wiring));
    table_ = std::make_unique<app::CommandTable>(runtime_.io());
    app::CommandDeps deps{&states_, &runtime_.blocking(), nullptr, plugins_.route_layer(states_, runtime_.blocking()), "0.0.0",
                          nullptr, {}};
    deps.open_context = [open = plugins_.open_context, pool = &runtime_.blocking()] { return open(*pool); };
    states_.slot.replace(deps.open_context());
    app::register_app_commands(*table_, deps);
    headless::register_headless_test_commands(*table_, deps, clock_.get());
    // A write route asks for a sync run in the background; here it would only fail against the
    // closed endpoint, beside the next input, and make a crash depend on what ran before it. Routes
    // that wait for a run (run_sync) still get one.
    states_.start_sync = [](boost::asio::any_io_executor) {};

    // The exam content every quiz and card route reads.
    const fs::path zip = data_ / "bundle.zip";
    vexa::testing::BundleSpec spec;
    spec.questions = 40;
    std::ofstream(zip, std::ios::binary) << vexa::testing::generate_bundle(spec).zip();
    json::object args{{"path", zip.string()}, {"code", "TEST"}, {"version", 1}};
    if (!call("test:import_bundle", std::move(args))) {
      std::fprintf(stderr, "route fuzzing: the bundle did not import\n");
      std::abort();
    }
  }

  app::CommandResult call(std::string_view cmd, json::value args) {
    std::promise<app::CommandResult> answer;
    auto reply = answer.get_future();
    table_->invoke(cmd, std::move(args), app::CallEnv{}, [&answer](app::CommandResult r) { answer.set_value(std::move(r)); });
    return reply.get();
  }

  void tick() { clock_->fixed += 1000; }

  // A long campaign writes millions of sessions, rows and log lines: now and then everything the
  // routes wrote goes (the imported content stays), so the database stays small.
  void forget_writes() {
    auto ctx = states_.slot.get();
    if (!ctx || !ctx->store) return;
    auto handle = ctx->store->account_store(kUser);
    if (!handle) return;
    (void)store::run_write_job(*handle, [](store::Connection& c) {
      return c.exec("DELETE FROM rows; DELETE FROM quiz_sessions; DELETE FROM activity_log; DELETE FROM report_outbox;");
    });
  }

 private:
  fs::path data_;
  wiring::TestClock clock_;
  app::Runtime runtime_;
  app::AppStates states_;
  app::AppPlugins plugins_;
  std::unique_ptr<app::CommandTable> table_;
};

Program& program() {
  static Program* p = new Program;  // lives as long as the process: its threads run to the end
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program& p = program();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view path = input.substr(0, newline);
  const std::string_view body_text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  json::value body;
  if (auto parsed = json::parse_json(body_text)) {
    body = std::move(*parsed);
  } else {
    body = json::string(body_text);
  }
  p.tick();
  static std::uint64_t calls = 0;
  if (++calls % 20000 == 0) p.forget_writes();
  auto reply = p.call("app_call", json::object{{"path", path}, {"body", std::move(body)}});
  // app_call always answers {"status", "body"}; a refusal of the command itself is a fault here.
  if (!reply || !reply->is_object() || !reply->as_object().contains("status") || !reply->as_object().contains("body")) {
    std::fprintf(stderr, "app_call did not answer a route reply: %s\n", reply ? json::write_json(*reply).c_str() : reply.error().c_str());
    std::abort();
  }
  return 0;
}
