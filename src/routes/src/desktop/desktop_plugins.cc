/*
 * Builds the two hooks through which the desktop app gets its route handling and its account
 * context. The first ties the routes to the blocking pool, the second fills the app's state slot.
 */
#include "vexa/routes/desktop_plugins.h"

#include "vexa/app_account/open_account.h"
#include "vexa/platform/credential_store.h"
#include "vexa/routes/app_call.h"

#include <memory>

namespace vexa::routes {

app::AppPlugins desktop_plugins() {
  app::AppPlugins plugins;
  plugins.route_layer = [](app::AppStates& states, asio::thread_pool& blocking) {
    // Lives as long as the program's command table (the process).
    static RouteDeps deps;
    deps.blocking = &blocking;
    return make_app_call(states, deps);
  };
  plugins.open_context = [](app::AppStates& states) {
    auto credentials = platform::make_os_credential_store();
    auto ctx = std::make_shared<app::AppContext>();
    // When no account can be opened, the context still replaces the old one, with its account and
    // store left unset.
    if (auto parts = app_account::open_account(*credentials)) {
      ctx->account = parts->account;
      ctx->store = parts->store;
    }
    states.slot.replace(std::move(ctx));
  };
  return plugins;
}

}  // namespace vexa::routes
