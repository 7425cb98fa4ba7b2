// `app_call` {path, body} -> RouteReply: reads the current AppContext (one shared reference,
// taken under the slot's read lock and released at once); without an account client every path
// answers 503 "keychain_unavailable"; otherwise the dispatcher answers. The IPC answer is the
// object {"status": n, "body": value}, in that order.
#pragma once

#include "vexa/app/app_states.h"
#include "vexa/app/commands.h"
#include "vexa/routes/route_call.h"
#include "vexa/routes/route_reply.h"

#include <boost/asio/awaitable.hpp>

namespace vexa::routes {

asio::awaitable<RouteReply> app_call(const app::Slot& slot, std::string path, json::value body,
                                     const RouteDeps& deps);

// The seam value for `CommandDeps::app_call` / `AppPlugins::app_call`. `states` and `deps`
// must outlive every call (they live as long as the program's command table).
app::AppCallFn make_app_call(app::AppStates& states, const RouteDeps& deps);

}  // namespace vexa::routes
