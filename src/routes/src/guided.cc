#include "vexa/routes/guided.h"


namespace vexa::routes {

RouteReply guided_reply(const app_account::ApiOutcome& outcome) {
  if (!outcome) {
    switch (outcome.error()) {
      case app_account::ClientFailure::offline: return error_reply(503, "offline");
      case app_account::ClientFailure::session_ended: return error_reply(401, "signed_out");
      case app_account::ClientFailure::other: return failed_reply();
    }
    return failed_reply();
  }
  const app_account::ApiResponse& r = *outcome;
  if (r.status >= 200 && r.status < 300) {
    if (r.body.is_object()) return view_reply(r.body);
    return ok_reply();
  }
  std::string code = "failed";
  if (const json::object* o = r.body.if_object()) {
    if (const json::value* e = o->if_contains("error"); e != nullptr && e->is_string()) code = std::string(e->get_string());
  }
  return error_reply(r.status, code);
}

asio::awaitable<app_account::ApiOutcome> guided_request(const RouteCall& call, std::string path_and_query,
                                                    std::optional<json::value> body) {
  std::shared_ptr<app_account::BackendClient> http = call.account->http();
  if (!http) co_return std::unexpected(app_account::ClientFailure::offline);
  auto op = [http, path = std::move(path_and_query), body = std::move(body)]() -> app_account::ApiOutcome {
    return http->api_request(path, body ? &*body : nullptr);
  };
  co_return co_await app::run_blocking(*call.deps->blocking, call.exec, std::move(op));
}

}  // namespace vexa::routes
