// Guided quizzes: quizzes that the backend runs. A quiz id that no local active session answers
// is sent there through the account client's backend seam, and the outcome becomes a reply.
//
// Threads: `guided_request` waits for the backend on the blocking pool, never on the runtime.
// Without a backend client in the build the backend cannot be reached: 503 "offline".
#pragma once

#include "vexa/app_account/account_context.h"
#include "vexa/routes/route_call.h"
#include "vexa/routes/route_reply.h"

#include <optional>
#include <string>

namespace vexa::routes {

// offline 503 "offline"; session ended 401 "signed_out"; other 500 "failed"; 2xx with an object
// body 200 with it; 2xx otherwise 200 {"ok": true}; any other status with the body's "error"
// text, else "failed".
RouteReply guided_reply(const app_account::ApiOutcome& outcome);

// GET (no body) or POST (body) through the account client, on the blocking pool.
asio::awaitable<app_account::ApiOutcome> guided_request(const RouteCall& call, std::string path_and_query,
                                                    std::optional<json::value> body);

}  // namespace vexa::routes
