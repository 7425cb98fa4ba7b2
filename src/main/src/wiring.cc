#include "vexa/main/wiring.h"

#include "vexa/app/app_states.h"
#include "vexa/cards/storage/indexes.h"
#include "vexa/content/storage/indexes.h"
#include "vexa/quiz/storage/indexes.h"
#include "vexa/platform/credential_store.h"
#include "vexa/routes/app_call.h"

#include <memory>

namespace vexa::wiring {

std::vector<std::string_view> storage_indexes() {
  std::vector<std::string_view> all;
  for (auto unit : {content::storage_indexes(), quiz::storage_indexes(), cards::storage_indexes()}) {
    all.insert(all.end(), unit.begin(), unit.end());
  }
  return all;
}

app::AppPlugins app_plugins(WiringOptions options) {
  options.account.store_options.extra_indexes = storage_indexes();
  auto shared = std::make_shared<WiringOptions>(std::move(options));
  app::AppPlugins plugins;
  plugins.route_layer = [shared](app::AppStates& states, boost::asio::thread_pool& blocking) {
    // Lives as long as the program's command table: the program holds its plug-ins to the end.
    auto deps = std::make_shared<routes::RouteDeps>();
    deps->blocking = &blocking;
    deps->now_ms = shared->now_ms;
    app::AppCallFn call = routes::make_app_call(states, *deps);
    return app::AppCallFn([deps, call = std::move(call)](std::string path, json::value body, app::CallEnv env) {
      return call(std::move(path), std::move(body), std::move(env));
    });
  };
  plugins.open_context = [shared](app::AppStates& states) {
    std::unique_ptr<account::CredentialStore> credentials =
        shared->credentials ? shared->credentials() : platform::make_os_credential_store();
    auto ctx = std::make_shared<app::AppContext>();
    if (auto parts = app_account::open_account(*credentials, shared->account)) {
      if (shared->on_open) shared->on_open(*parts);
      ctx->account = parts->account;
      ctx->store = parts->store;
    }
    states.slot.replace(std::move(ctx));
  };
  return plugins;
}

}  // namespace vexa::wiring
