#include "backend_reply.h"

#include "vexa/account/backend_errors.h"
#include "vexa/app/remote_reply.h"

namespace vexa::routes {

RouteReply client_failure_reply(const account::AccountError& error) {
  if (error.is(account::AccountError::Kind::Offline)) return error_reply(503, "offline");
  if (error.is(account::AccountError::Kind::SessionEnded)) return error_reply(401, "signed_out");
  return failed_reply();
}

RouteReply backend_reply(const app_account::ApiOutcome& outcome) {
  // The one mapping, shared with the commands that forward (tutor attachments).
  json::value reply = app::remote_reply(outcome);
  json::object& o = reply.as_object();
  return RouteReply{static_cast<std::uint16_t>(o.at("status").to_number<std::int64_t>()), std::move(o.at("body"))};
}

asio::awaitable<RouteReply> forward_to_backend(const RouteCall& call, std::string endpoint,
                                               std::optional<json::value> body) {
  account::BackendRequest request =
      body ? account::BackendRequest::post(endpoint, std::move(*body)) : account::BackendRequest::get(endpoint);
  co_return backend_reply(co_await account::send(*call.account, std::move(request)));
}

}  // namespace vexa::routes
