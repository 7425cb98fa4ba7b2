/*
 * Sends a guided call through the signed-in account's client and turns the outcome into a route
 * reply, keeping a failed call, a refusal by status and a success apart.
 */
#include "vexa/routes/guided.h"

#include "vexa/account/backend_client.h"

namespace vexa::routes {

RouteReply guided_reply(const app_account::ApiOutcome& outcome) {
  if (!outcome) {
    if (outcome.error().is(account::AccountError::Kind::Offline)) return error_reply(503, "offline");
    if (outcome.error().is(account::AccountError::Kind::SessionEnded)) return error_reply(401, "signed_out");
    return failed_reply();
  }
  const app_account::ApiResponse& r = *outcome;
  if (r.status >= 200 && r.status < 300) {
    // A 2xx whose body is not an object (an array, a bare string) still counts as success and gets
    // the plain ok reply.
    if (r.body.is_object()) return view_reply(r.body);
    return ok_reply();
  }
  // The status goes on unchanged and only the code comes from the body: a 409 with {"error":
  // "busy"} is answered 409 "busy", a 409 without a string "error" 409 "failed".
  std::string code = "failed";
  if (const json::object* o = r.body.if_object()) {
    if (const json::value* e = o->if_contains("error"); e != nullptr && e->is_string()) code = std::string(e->get_string());
  }
  return error_reply(r.status, code);
}

asio::awaitable<app_account::ApiOutcome> guided_request(const RouteCall& call, std::string path_and_query,
                                                        std::optional<json::value> body) {
  co_return co_await account::api_request(*call.account, std::move(path_and_query), std::move(body));
}

}  // namespace vexa::routes
