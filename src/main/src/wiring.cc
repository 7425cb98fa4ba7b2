#include "vexa/main/wiring.h"

#include "vexa/app/app_states.h"
#include "vexa/app/pictures.h"
#include "vexa/base/try.h"
#include "vexa/records/wire.h"
#include "vexa/base/run_blocking.h"
#include "vexa/content/narration.h"
#include "vexa/content/version_store.h"
#include "vexa/handouts/content_documents.h"
#include "vexa/quiz/projection.h"
#include "vexa/platform/credential_store.h"
#include "vexa/platform/mpris_media_controls.h"
#include "vexa/platform/portaudio_output.h"
#include "vexa/routes/app_call.h"
#include "vexa/update/updater.h"
#include "vexa_build_config.h"

#include <boost/asio/this_coro.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <atomic>

#include <boost/asio/post.hpp>

namespace vexa::wiring {

namespace {

#if VEXA_TEST_HOOKS
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
#endif

// Test and demo builds point at a fake backend on an ephemeral port and trust its own CA. A
// release build reads none of it: its endpoints are fixed at build time and it trusts only the
// system's root store.
struct TestEndpoints {
  static void apply(account::EndpointSet& e, bool test_hooks) {
#if VEXA_TEST_HOOKS
    if (!test_hooks) return;
    if (auto v = env("VEXA_TEST_API_BASE")) e.api_base = *v;
    if (auto v = env("VEXA_TEST_AUTH_BASE")) e.auth_base = *v;
    if (auto v = env("VEXA_TEST_SITE_BASE")) e.sign_in_page = *v + "/auth/desktop";
    if (auto v = env("VEXA_TEST_PUBLISHABLE_KEY")) e.publishable_key = *v;
#else
    (void)e;
    (void)test_hooks;
#endif
  }
  // A test names its fake backend's CA; the demo profile trusts its local backend's CA, which the
  // build names (never the environment).
  static std::optional<std::string> ca_file(bool test_hooks) {
#if VEXA_TEST_HOOKS
    if (test_hooks) {
      if (auto v = env("VEXA_TEST_CA_FILE")) return v;
    }
#else
    (void)test_hooks;
#endif
    return app_account::build_demo_ca_file();
  }
};

// The updater's settings: the build's endpoint and key; a test build may name a fake's.
update::UpdaterSettings updater_settings(const WiringOptions& o, const account::EndpointSet& endpoints) {
  update::UpdaterSettings u;
  u.endpoint = VEXA_UPDATE_ENDPOINT;
  u.public_key = VEXA_UPDATE_PUBKEY;
#if VEXA_TEST_HOOKS
  if (o.test_hooks) {
    if (auto v = env("VEXA_TEST_UPDATE_ENDPOINT")) u.endpoint = *v;
    if (auto v = env("VEXA_TEST_UPDATE_PUBKEY")) u.public_key = *v;
  }
#endif
  u.running_version = endpoints.app_version;
  auto root = o.account.data_folder ? o.account.data_folder : app_account::default_data_folder();
  if (root) u.install_root = *root;
  u.entry = std::filesystem::path("bin") / o.program_name;
  return u;
}

// A duration a test build may set in milliseconds through the environment variable `name`;
// `fallback` otherwise.
std::chrono::milliseconds test_duration(const WiringOptions& o, const char* name, std::chrono::milliseconds fallback) {
#if VEXA_TEST_HOOKS
  if (auto v = o.test_hooks ? env(name) : std::nullopt) return std::chrono::milliseconds(std::strtoll(v->c_str(), nullptr, 10));
#else
  (void)o;
  (void)name;
#endif
  return fallback;
}

}  // namespace

ProgramSettings program_settings(const WiringOptions& options) {
  ProgramSettings p;
  p.endpoints = options.account.endpoints ? *options.account.endpoints : app_account::build_endpoint_set();
  TestEndpoints::apply(p.endpoints, options.test_hooks);
  p.ca_file = TestEndpoints::ca_file(options.test_hooks);
  p.updater = updater_settings(options, p.endpoints);
  p.update_delay = test_duration(options, "VEXA_TEST_UPDATE_DELAY_MS", std::chrono::seconds(20));
  p.install_sync_limit = test_duration(options, "VEXA_TEST_INSTALL_SYNC_LIMIT_MS", std::chrono::seconds(30));
  p.http_timeout = test_duration(options, "VEXA_TEST_HTTP_TIMEOUT_MS", std::chrono::seconds(30));
  return p;
}

namespace {

// What the plug-ins share for the program's life: the options and the one HTTP client.
struct Shared {
  WiringOptions options;
  ProgramSettings settings;
  account::EndpointSet endpoints;
  std::mutex http_mu;
  std::shared_ptr<net::HttpClient> http;

  // After this the client stays, stopped: a late request fails at once as cancelled.
  void stop_http_client() {
    std::shared_ptr<net::HttpClient> client;
    {
      std::lock_guard lock(http_mu);
      client = http;
    }
    if (client) client->stop();
  }

  std::shared_ptr<net::HttpClient> http_client() {
    std::lock_guard lock(http_mu);
    if (http) return http;
    net::ClientOptions o = app_account::http_client_options(endpoints);
    o.ca_file = settings.ca_file;
    o.timeout = settings.http_timeout;
    http = app_account::http_client_or_stop(net::HttpClient::create(std::move(o)));
    return http;
  }
};

}  // namespace

namespace {

// A handout's narration for the player: the narration cache, else the backend.
boost::asio::awaitable<std::expected<app::Narration, std::string>> load_narration(
    std::shared_ptr<const app::AppContext> ctx, boost::asio::thread_pool& blocking, std::string user_id,
    std::string handout_id, app::NarrationProgress progress) {
  if (!ctx->content) co_return std::unexpected(std::string("store_unavailable"));
  auto exec = co_await boost::asio::this_coro::executor;
  auto open = [store = ctx->store, user_id] { return store->account_store(user_id); };
  auto db = co_await base::run_blocking(blocking, exec, std::move(open));
  if (!db) co_return std::unexpected(std::string("store_unavailable"));
  content::NarrationDeps deps{ctx->account.get(), ctx->content.get(), *db, &blocking};
  VEXA_CO_TRY_ASSIGN(auto loaded,
                     co_await content::load_handout_audio(std::move(deps), std::move(user_id), std::move(handout_id),
                                                           std::move(progress)));
  co_return app::Narration{std::move(loaded.audio), std::move(loaded.meta.cues), std::move(loaded.exam_code)};
}

// The audio side: PortAudio for output, MPRIS for the media keys, the quiz engine's ledger update
// after listening time is logged.
app::AudioPorts audio_ports(const WiringOptions& options) {
  app::AudioPorts ports;
  ports.output = options.audio_output ? options.audio_output : [] { return platform::make_portaudio_output(); };
  ports.update_ledger = quiz::update_daily_ledger;
  ports.load_narration = load_narration;
  ports.media_controls = [](std::function<void(const audio::MediaEvent&)> on_event) -> std::unique_ptr<audio::MediaControls> {
    return platform::MprisMediaControls::create(std::move(on_event));
  };
  ports.now_ms = options.now_ms;
  return ports;
}

}  // namespace

app::AppPlugins app_plugins(WiringOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->settings = program_settings(options);
  shared->endpoints = shared->settings.endpoints;
  shared->options = std::move(options);

  app::AppPlugins plugins;
  plugins.stop_network = [shared] { shared->stop_http_client(); };
  plugins.route_layer = [shared](app::AppStates& states, boost::asio::thread_pool& blocking) {
    // Lives as long as the program's command table: the program holds its plug-ins to the end.
    auto deps = std::make_shared<routes::RouteDeps>();
    deps->blocking = &blocking;
    deps->now_ms = shared->options.now_ms;
    // Handout documents come from the content store of the context the call is served under.
    deps->handout_content.documents = [&states](const routes::RouteCall& call) {
      std::shared_ptr<const app::AppContext> ctx = states.slot.get();
      return handouts::content_documents(ctx ? ctx->content : nullptr, call.user.id);
    };
    deps->handout_content.fetch = [&states](const routes::RouteCall& call, std::string id) {
      std::shared_ptr<const app::AppContext> ctx = states.slot.get();
      return routes::fetch_content_handout(ctx ? ctx->content : nullptr, call, std::move(id));
    };
    deps->picture_store = [&states](std::string_view account_id) { return app::account_pictures(states, account_id); };
    deps->states = &states;
    deps->content_store = [&states]() -> std::shared_ptr<const content::ContentStore> {
      std::shared_ptr<const app::AppContext> ctx = states.slot.get();
      return ctx ? ctx->content : nullptr;
    };
    deps->start_sync = [&states](boost::asio::any_io_executor exec) {
      if (states.start_sync) states.start_sync(std::move(exec));
    };
    deps->reset_sync_status = [&states]() -> boost::asio::awaitable<void> {
      if (states.reset_sync) co_await states.reset_sync();
    };
    deps->run_sync = [&states]() -> boost::asio::awaitable<void> {
      if (states.run_sync) co_await states.run_sync();
    };
    app::AppCallFn call = routes::make_app_call(states, *deps);
    return app::AppCallFn([deps, call = std::move(call)](std::string path, json::value body, app::CallEnv env) {
      return call(std::move(path), std::move(body), std::move(env));
    });
  };
  plugins.update_check_delay = shared->settings.update_delay;
  plugins.install_sync_limit = shared->settings.install_sync_limit;
  plugins.updater = [shared](boost::asio::thread_pool& blocking) -> std::shared_ptr<const update::Updater> {
    auto made = update::Updater::create(shared->settings.updater, shared->http_client(), blocking);
    if (!made) {
      std::fprintf(stderr, "[vexa-update] updater: %s\n", update::to_string(made.error()).c_str());
      return nullptr;
    }
    return *made;
  };
  plugins.open_context = [shared](boost::asio::thread_pool& blocking) -> std::shared_ptr<const app::AppContext> {
    const WiringOptions& o = shared->options;
    std::unique_ptr<account::CredentialStore> credentials =
        o.credentials ? o.credentials() : platform::make_os_credential_store();
    app_account::OpenAccountOptions account = o.account;
    account.endpoints = shared->endpoints;
    account.http = shared->http_client();
    account.host.now_ms = o.now_ms;
    account.host.blocking = &blocking;
    auto ctx = std::make_shared<app::AppContext>();
    if (auto parts = app_account::open_account(*credentials, account)) {
      if (o.on_open) o.on_open(*parts);
      ctx->account = parts->account;
      ctx->store = parts->store;
      ctx->content = parts->content;
    }
    return ctx;
  };
  plugins.installed_update = [shared]() -> std::optional<std::filesystem::path> {
    return update::installed_newer_program(shared->settings.updater);
  };
  plugins.sweep_leftovers = [shared] {
    const update::UpdaterSettings& settings = shared->settings.updater;
    update::sweep_stale_install_files(settings);
    if (!settings.install_root.empty()) content::sweep_stale_versions(settings.install_root / content::kContentRootFolder);
  };
  plugins.audio = audio_ports(shared->options);
  return plugins;
}

}  // namespace vexa::wiring
