#include "backend_reply.h"

#include "vexa/account/backend_errors.h"

namespace vexa::routes {

RouteReply client_failure_reply(const account::AccountError& error) {
  if (error.is(account::AccountError::Kind::Offline)) return error_reply(503, "offline");
  if (error.is(account::AccountError::Kind::SessionEnded)) return error_reply(401, "signed_out");
  return failed_reply();
}

RouteReply backend_reply(const app_account::ApiOutcome& outcome) {
  if (!outcome) return client_failure_reply(outcome.error());
  const app_account::ApiResponse& reply = *outcome;
  if (account::is_success(reply)) {
    if (reply.body.is_object()) return view_reply(reply.body);
    return ok_reply();
  }
  return error_reply(reply.status, account::error_text(reply.body).value_or("failed"));
}

asio::awaitable<RouteReply> forward_to_backend(const RouteCall& call, std::string endpoint,
                                               std::optional<json::value> body) {
  co_return backend_reply(co_await account::api_request(*call.account, std::move(endpoint), std::move(body)));
}

}  // namespace vexa::routes
