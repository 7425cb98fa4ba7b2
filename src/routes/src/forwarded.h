// The shared and pure rules of the forwarded routes (the pure ones also for their tests).
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/base/json.h"
#include "vexa/routes/route_call.h"
#include "vexa/routes/route_reply.h"

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vexa::routes {

// The tutor family's active exam: the device setting activeExamId, kept only when it is a UUID.
// A failed read counts as unknown.
asio::awaitable<std::optional<std::string>> active_exam_id(const RouteCall& call);

// The body's "balance" when it is a number: at least 0, rounded down, saturated at the signed
// 64-bit maximum; a missing, non-number, NaN or infinite balance is 0.
std::int64_t credits_balance(const json::value& body);

// The diagram's reply: a PNG of the right type becomes a data URL; 401 "signed_out"; anything
// else 502 "render_failed" (offline 503, session ended 401).
RouteReply diagram_reply(const account::ApiOutcome& outcome);

}  // namespace vexa::routes
