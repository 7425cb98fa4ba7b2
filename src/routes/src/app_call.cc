#include "vexa/routes/app_call.h"

#include "vexa/routes/dispatcher.h"

namespace vexa::routes {

asio::awaitable<RouteReply> app_call(const app::Slot& slot, std::string path, json::value body,
                                     const RouteDeps& deps) {
  // One shared reference for the whole call: a keychain retry that replaces the context later
  // does not change the account this call serves.
  std::shared_ptr<const app::AppContext> ctx = slot.get();
  if (!ctx || !ctx->has_account_client() || !ctx->store) co_return error_reply(503, "keychain_unavailable");
  co_return co_await dispatch_route(std::move(path), std::move(body), ctx->account, ctx->store, deps);
}

namespace {
// A free coroutine: its frame owns its arguments, never a lambda's captures.
asio::awaitable<json::value> app_call_json(app::AppStates* states, const RouteDeps* deps, std::string path,
                                           json::value body) {
  RouteReply reply = co_await app_call(states->slot, std::move(path), std::move(body), *deps);
  co_return reply_json(std::move(reply));
}
}  // namespace

app::AppCallFn make_app_call(app::AppStates& states, const RouteDeps& deps) {
  app::AppStates* st = &states;
  const RouteDeps* d = &deps;
  return [st, d](std::string path, json::value body, app::CallEnv) {
    return app_call_json(st, d, std::move(path), std::move(body));
  };
}

}  // namespace vexa::routes
