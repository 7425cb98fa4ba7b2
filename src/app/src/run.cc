// Process start, the setup hook, run events and shutdown of the desktop program.
//
// Order of the build: single-instance guard and deep links (the GApplication of the shell
// host), the external opener (the navigation policy), the "vexa-blob" and "vexa-asset"
// schemes, the application context (built on its own thread with an 8 MiB stack), the
// command table, then the setup hook once the event loop is ready.
#include "vexa/app/run.h"
#include "vexa/app/update_commands.h"

#include "vexa/app/exams.h"
#include "vexa/app/pictures.h"

#include "vexa/app/account_commands.h"
#include "vexa/app/deep_link.h"
#include "vexa/app/application_context.h"
#include "vexa/app/audio.h"
#include "vexa/app/app_states.h"
#include "vexa/app/command_table.h"
#include "vexa/app/commands.h"
#include "vexa/app/process_guard.h"
#include "vexa/app/runtime.h"
#include "vexa/app/test_env.h"
#include "vexa/base/try.h"
#include "vexa/shell/shell_host.h"
#include "vexa/base/json.h"
#include "vexa/base/process_memory.h"
#include "vexa_build_config.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace vexa::app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Reports the first frame painted with content: the page's clock when the UI's root got its
// first element (or, for a page without a root, when the document was parsed) and one frame
// later had been presented.
std::string paint_probe_script(bool quit) {
  std::string s = R"JS((function () {
  var shell = function () { return window.__VEXA_SHELL__; };
  function report() {
    var t = performance.timeOrigin + performance.now();
    var s = shell();
    if (!s) return;
    s.invoke('test:report', { text: 'paint ' + t.toFixed(3) })QUIT;
  }
  function ready() {
    var root = document.getElementById('root');
    return !!document.body && (!root || !!root.firstElementChild);
  }
  function painted() { requestAnimationFrame(function () { requestAnimationFrame(report); }); }
  function watch() {
    if (ready()) { painted(); return; }
    var mo = new MutationObserver(function () { if (ready()) { mo.disconnect(); painted(); } });
    mo.observe(document, { childList: true, subtree: true });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch); else watch();
})();)JS";
  std::string quit_part = quit ? ".then(function () { return shell().invoke('test:quit'); })" : "";
  s.replace(s.find("QUIT"), 4, quit_part);
  return s;
}

std::string data_dir(std::string_view identifier) {
  std::string base = env("XDG_DATA_HOME");
  if (base.empty()) base = env("HOME") + "/.local/share";
  return base + "/" + std::string(identifier);
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
ApplicationContext build_context_on_thread() {
  struct Job {
    std::optional<ApplicationContext> ctx;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->ctx = build_application_context();
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.ctx) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::exit(101);
  }
  return std::move(*job.ctx);
}

// Events and channel messages go to the page; "deep-link://new-url" also reaches the native
// listener of the setup hook.
class ShellSink final : public EventSink {
 public:
  explicit ShellSink(shell::ShellHost& host) : host_(host) {}

  void emit(std::string_view event, const json::value& payload) override {
    std::function<void(const json::value&)> listener;
    {
      std::lock_guard lock(mu_);
      if (event == kDeepLinkEvent) listener = deep_link_listener_;
    }
    host_.emit(std::string(event), json::write_json(payload));
    if (listener) listener(payload);
  }

  void channel_message(std::uint64_t channel_id, const json::value& data) override {
    host_.deliver(channel_id, json::write_json(data));
  }

  void set_deep_link_listener(std::function<void(const json::value&)> fn) {
    std::lock_guard lock(mu_);
    deep_link_listener_ = std::move(fn);
  }

 private:
  shell::ShellHost& host_;
  std::mutex mu_;
  std::function<void(const json::value&)> deep_link_listener_;
};

class HostPort final : public ShellPort {
 public:
  explicit HostPort(shell::ShellHost& host) : host_(host) {}
  void set_capture_protection(std::string label, bool on,
                              std::function<void(std::expected<void, std::string>)> done) override {
    host_.post([this, label = std::move(label), on, done = std::move(done)] {
      done(host_.set_capture_protection(label, on));
    });
  }
  void quit() override { host_.quit(); }
  void open_in_browser(std::string url, std::function<void(bool)> done) override {
    host_.open_in_browser(std::move(url), std::move(done));
  }
  void present_main() override {
    host_.post([this] { host_.present_window(kMainLabel); });
  }

 private:
  shell::ShellHost& host_;
};


}  // namespace

int run_app(int argc, char** argv, AppPlugins plugins, std::optional<Restart>* restart) {
  // First of all: a program for users never writes its keys and pages into a core file, nor its
  // TLS session keys into the file SSLKEYLOGFILE names (libcurl honours it). The variable goes
  // while this is the only thread, before any TLS library starts.
  if (core_dumps_forbidden_in_this_build() && !forbid_core_dumps()) {
    std::fprintf(stderr, "vexa: could not turn core dumps off: %s\n", std::strerror(errno));
  }
  if (core_dumps_forbidden_in_this_build()) forget_tls_key_log();
  base::return_large_blocks_when_freed();
  std::vector<std::string> argv_all(argv, argv + argc);
  // An update installed earlier: its newer version runs instead of this one.
  if (plugins.installed_update) {
    if (std::optional<std::filesystem::path> newer = plugins.installed_update()) {
      restart_program(*newer, argv_all);
      std::fprintf(stderr, "[vexa-update] cannot start the installed version %s: %s\n", newer->c_str(),
                   std::strerror(errno));
    }
  }
  std::vector<std::string> args(argv_all.begin() + (argc > 0 ? 1 : 0), argv_all.end());
  TestEnv test = read_test_env(args);
  std::vector<std::string> host_argv;
  host_argv.push_back(argc > 0 ? argv_all[0] : std::string("vexa"));
  host_argv.insert(host_argv.end(), args.begin(), args.end());

  const ApplicationContext ctx = build_context_on_thread();

  shell::ShellConfig cfg;
  cfg.application_id = test.app_id.empty() ? ctx.identifier : test.app_id;
  cfg.app_name = ctx.product_name;
  cfg.version = ctx.version.text();
  cfg.csp = ctx.csp_production;
  cfg.data_dir = data_dir(ctx.identifier) + "/webview";
  const AssetTable* assets = ctx.assets;
  cfg.assets.contains = [assets](std::string_view path) { return assets->find(path) != nullptr; };
  cfg.assets.load = [assets](std::string_view path) -> std::expected<shell::AppAsset, std::string> {
    const EmbeddedAsset* a = assets->find(path);
    if (a == nullptr) return std::unexpected("no asset " + std::string(path));
    VEXA_TRY_ASSIGN(auto bytes, decompress_asset(*a));
    return shell::AppAsset{std::move(bytes), csp_hash_list(*a)};
  };
  shell::Grant grant{std::string(kMainLabel), true, granted_commands(ctx, kMainLabel)};
  if (test.hooks) {
    for (std::string_view c : kTestCommands) grant.commands.emplace_back(c);
    for (const std::string& c : plugins.test_command_names) grant.commands.push_back(c);
  }
  cfg.grants.push_back(std::move(grant));
  cfg.test.automation = test.automation;
  cfg.test.opener_log = test.opener_log;
  cfg.test.ui_dir = test.ui_dir;
  cfg.test.event_log = test.event_log;
  if (!test.paint_probe.empty() && test.hooks) cfg.test.extra_user_script = paint_probe_script(test.paint_probe == "quit");

  std::unique_ptr<shell::ShellHost> host = shell::make_gtk_shell_host(std::move(cfg));
  Runtime runtime;
  // However the program ends, the network thread ends with the runtime, before its loop goes.
  if (plugins.stop_network) runtime.add_stop_step(plugins.stop_network);
  AppStates states;
  ShellSink sink(*host);
  HostPort port(*host);

  CommandTable table(runtime.io());
  AppCallFn app_call = plugins.route_layer ? plugins.route_layer(states, runtime.blocking()) : plugins.app_call;
  CommandDeps deps{&states, &runtime.blocking(), &port, app_call, ctx.version.text(), &sink, {}};
  if (plugins.open_context) {
    deps.open_context = [open = plugins.open_context, pool = &runtime.blocking()] { return open(*pool); };
  }
  if (plugins.updater) deps.updater = plugins.updater(runtime.blocking());
  deps.install_sync_limit = plugins.install_sync_limit;
  // An installed update: the window closes as usual; the new version replaces this process after
  // the shutdown (see `Restart`).
  std::mutex restart_mu;
  std::optional<std::filesystem::path> restart_into;
  deps.restart = [&restart_mu, &restart_into, &port](const std::filesystem::path& program) {
    {
      std::lock_guard lock(restart_mu);
      restart_into = program;
    }
    port.quit();
    return true;
  };
  register_app_commands(table, deps);
  if (test.hooks) {
    register_test_commands(table, TestCommandSettings{test.report_file}, &port);
    if (plugins.test_commands) plugins.test_commands(table, deps);
  }

  // Local schemes, "vexa-blob" first: the responders run on the runtime, never on the
  // event-loop thread. A plug-in may stand in for either; by default they serve the signed-in
  // account's pictures and installed exam content.
  for (std::string_view scheme : {shell::kBlobScheme, shell::kAssetScheme}) {
    SchemeServe serve = scheme == shell::kBlobScheme ? plugins.serve_blob : plugins.serve_asset;
    if (!serve && scheme == shell::kAssetScheme) serve = asset_scheme(states, runtime.blocking());
    if (!serve && scheme == shell::kBlobScheme) serve = blob_scheme(states, runtime.blocking());
    host->register_scheme(std::string(scheme),
                          [&runtime, serve](shell::SchemeRequest req, shell::SchemeResponder respond) {
                            // Only "<scheme>://localhost/..." names a local file; any other host
                            // is nothing of ours.
                            std::optional<std::string> path = shell::local_scheme_path(req.uri);
                            if (!path) return respond(shell::SchemeResponse{404, {}, {}, {}});
                            asio::post(runtime.io(), [serve, path = std::move(*path), respond = std::move(respond)]() mutable {
                              serve(std::move(path), std::move(respond));
                            });
                          });
  }

  host->set_invoke_handler([&table, &sink](shell::Invocation inv, shell::Replier reply) {
    CallEnv env;
    env.window_label = inv.caller.window_label;
    env.sink = &sink;
    if (inv.raw) {
      std::vector<RawHeader> headers;
      for (auto& h : inv.raw->headers) headers.push_back({std::move(h.name), std::move(h.value)});
      env.raw_headers = std::move(headers);
      env.raw_body = std::move(inv.raw->bytes);
    }
    table.invoke(inv.cmd, std::move(inv.args), std::move(env), [reply = std::move(reply)](CommandResult r) {
      if (r) {
        reply(json::write_json(*r));
      } else {
        reply(std::unexpected(std::move(r.error())));
      }
    });
  });

  shell::ShellHost* h = host.get();
  shell::Lifecycle life;
  life.setup = [&, h](const std::vector<std::string>& launch_args) -> std::expected<void, std::string> {
    // The shared states exist from here on (AppStates). What an interrupted update or exam
    // install left goes first: this is the program's one instance, and nothing installs yet.
    // Step 1: the application context.
    if (plugins.sweep_leftovers) plugins.sweep_leftovers();
    if (deps.open_context) states.slot.replace(deps.open_context());
    // Step 2: the audio side (player thread, status pump, listening ticker).
    start_audio(states, plugins.audio, runtime.io(), runtime.blocking());
    set_audio_main_thread(states, [h](std::function<void()> fn) { h->post(std::move(fn)); });
    // Step 3: deep links that arrive while the program runs finish a sign-in.
    sink.set_deep_link_listener([&deps, &runtime](const json::value& payload) {
      if (!payload.is_array()) return;  // not a list of URLs: dropped
      std::vector<std::string> urls;
      for (const json::value& u : payload.get_array()) {
        if (u.is_string()) urls.emplace_back(u.get_string());
      }
      dispatch_auth_callbacks(deps, runtime.io().get_executor(), std::move(urls));
    });
    // Step 4: the main window.
    shell::WindowSpec spec;
    spec.label = std::string(kMainLabel);
    spec.title = ctx.product_name;
    spec.width = 1280;
    spec.height = 832;
    spec.min_width = 960;
    spec.min_height = 640;
    spec.url = shell::scheme_base(shell::kAppScheme);
    spec.capture_protected = true;
    if (auto made = h->create_window(spec); !made) return made;
    // Step 5: the media controls, on this (the main) thread.
    bind_media_controls(states);
    // Step 6: the start-up task (restore, then a sign-in callback the launch carried).
    std::vector<std::string> launch_urls;
    if (auto url = deep_link_from_args(launch_args, ctx.deep_link_schemes)) launch_urls.push_back(*url);
    asio::co_spawn(runtime.io(), run_startup(deps, std::move(launch_urls)), asio::detached);
    // Step 7: the background update check.
    asio::co_spawn(runtime.io(), announce_update(deps, plugins.update_check_delay), asio::detached);
    return {};
  };
  life.second_instance = [&, h](const std::vector<std::string>& second_args, const std::string&) {
    if (auto url = deep_link_from_args(second_args, ctx.deep_link_schemes)) {
      json::array urls;
      urls.emplace_back(*url);
      sink.emit(kDeepLinkEvent, urls);
    }
    h->present_window(kMainLabel);
  };
  life.exit = [&] {
    // The only exit work: the audio side, run to completion on the runtime while the
    // event-loop thread waits.
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(runtime.io(), shutdown_audio(states), [&done](std::exception_ptr) { done.set_value(); });
    finished.wait();
  };

  int status = host->run(host_argv, std::move(life));
  end_player_thread(states);
  // Nothing else is flushed: the runtime's tasks end here, before the host they post to, and with
  // them the network thread (the runtime's stop step), so nothing posts into the loop afterwards.
  runtime.stop();
  std::optional<std::filesystem::path> next;
  {
    std::lock_guard lock(restart_mu);
    next = restart_into;
  }
  if (next) {
    // The window, the web view and the bus name go before the new version starts; the caller
    // starts it once the account stores have finished their queued writes.
    host.reset();
    if (restart != nullptr) {
      *restart = Restart{std::move(*next), host_argv};
    } else {
      restart_program(*next, host_argv);
      std::fprintf(stderr, "[vexa-update] install failed: cannot start %s\n", next->c_str());
    }
  }
  return status;
}

}  // namespace vexa::app
