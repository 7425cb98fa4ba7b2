// The reply of a route that the backend answers: how an outcome of the account's backend client
// becomes a RouteReply. One table for every forwarded route and for guided quizzes, the one the
// commands that forward use too (vexa/app/remote_reply.h):
//
//   offline                                 503 {"error": "offline"}
//   session ended                           401 {"error": "signed_out"}
//   any other client failure                500 {"error": "failed"}
//   2xx with an object body                 200 with that body (the exact 2xx is not kept)
//   2xx with anything else                  200 {"ok": true}
//   any other status                        that status, {"error": the failure's code, else "failed"}
#pragma once

#include "vexa/account/backend_client.h"
#include "vexa/routes/route_call.h"
#include "vexa/routes/route_reply.h"

#include <optional>
#include <string>

namespace vexa::routes {

RouteReply backend_reply(const account::ApiOutcome& outcome);

// The reply of a failure of the client itself (the first three lines above).
RouteReply client_failure_reply(const account::AccountError& error);

// GET (no body) or POST (a body) of `endpoint` (an endpoint of account/api_paths.h, with its
// query) through the account's backend client, mapped.
asio::awaitable<RouteReply> forward_to_backend(const RouteCall& call, std::string endpoint,
                                               std::optional<json::value> body);

}  // namespace vexa::routes
