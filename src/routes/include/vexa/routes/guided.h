// Guided quizzes: quizzes that the backend runs. A quiz id that no local active session answers
// is sent there through the account's backend client, and the outcome becomes a reply.
//
// Threads: `guided_request` is asynchronous and holds no lock while the backend answers.
#pragma once

#include "vexa/app_account/account_context.h"
#include "vexa/routes/route_call.h"
#include "vexa/routes/route_reply.h"

#include <optional>
#include <string>

namespace vexa::routes {

// Offline 503 "offline"; SessionEnded 401 "signed_out"; other errors 500 "failed"; 2xx with an object
// body 200 with it; 2xx otherwise 200 {"ok": true}; any other status with the body's "error"
// text, else "failed".
RouteReply guided_reply(const app_account::ApiOutcome& outcome);

// GET (no body) or POST (body) through the account's backend client.
asio::awaitable<app_account::ApiOutcome> guided_request(const RouteCall& call, std::string path_and_query,
                                                    std::optional<json::value> body);

}  // namespace vexa::routes
