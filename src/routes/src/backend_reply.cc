/*
 * Turns outcomes of the account's backend client into route replies, leaving the mapping to the
 * app layer's shared functions and repackaging their status and body.
 */
#include "backend_reply.h"

#include "vexa/app/remote_reply.h"

namespace vexa::routes {

namespace {
RouteReply route_reply_of(app::ForwardedReply reply) { return RouteReply{reply.status, std::move(reply.body)}; }
}  // namespace

RouteReply client_failure_reply(const account::AccountError& error) {
  return route_reply_of(app::client_failure_reply(error));
}

RouteReply backend_reply(const account::ApiOutcome& outcome) { return route_reply_of(app::forwarded_reply(outcome)); }

asio::awaitable<RouteReply> forward_to_backend(const RouteCall& call, std::string endpoint,
                                               std::optional<json::value> body) {
  // Presence of the optional picks the method: a body holding JSON null is still a POST.
  account::BackendRequest request =
      body ? account::BackendRequest::post(endpoint, std::move(*body)) : account::BackendRequest::get(endpoint);
  co_return backend_reply(co_await account::send(*call.account, std::move(request)));
}

}  // namespace vexa::routes
