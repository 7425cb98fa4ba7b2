// RouteReply: the answer of every `app_call` route, an HTTP-like status with a JSON body, and the
// builders of the error bodies every route shares.
//
// Error bodies are exactly {"error": code} or {"error": "invalid_field", "reason": member}; the
// route layer never adds anything else to its own error bodies. Success bodies keep the member
// order their builders insert. Pure values; any thread.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::routes {

struct RouteReply {
  std::uint16_t status = 200;
  json::value body;
};

// {status, {"error": code}}
RouteReply error_reply(std::uint16_t status, std::string_view code);
// {400, {"error": "invalid_field", "reason": field}}
RouteReply invalid_field_reply(std::string_view field);
// {400, {"error": "invalid_body"}}
RouteReply invalid_body_reply();
// {200, {"ok": true}}
RouteReply ok_reply();
// {200, body}
RouteReply view_reply(json::value body);
// 500 "failed": any store failure; the cause is never reported.
RouteReply failed_reply();
// 501 "unavailable": a path that no route has.
RouteReply unavailable_reply();

// The IPC answer: an object with exactly "status" then "body".
json::value reply_json(const RouteReply& reply);
// The same, moving the body (views can be large).
json::value reply_json(RouteReply&& reply);
// The same as compact JSON text, e.g. {"status":404,"body":{"error":"not_found"}}.
std::string write_reply(const RouteReply& reply);

}  // namespace vexa::routes
