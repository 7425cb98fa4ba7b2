/*
 * Builds the status and JSON body that route handlers answer with, and serializes the pair for the
 * caller. Refusals carry a code under "error", and write_reply nests status and body in one
 * object.
 */
#include "vexa/routes/route_reply.h"

namespace vexa::routes {

RouteReply error_reply(std::uint16_t status, std::string_view code) {
  json::object body;
  body["error"] = code;
  return {status, std::move(body)};
}

RouteReply invalid_field_reply(std::string_view field) {
  json::object body;
  body["error"] = "invalid_field";
  body["reason"] = field;
  return {400, std::move(body)};
}

RouteReply invalid_body_reply() { return error_reply(400, "invalid_body"); }

RouteReply ok_reply() {
  json::object body;
  body["ok"] = true;
  return {200, std::move(body)};
}

RouteReply view_reply(json::value body) { return {200, std::move(body)}; }

RouteReply failed_reply() { return error_reply(500, "failed"); }

RouteReply unavailable_reply() { return error_reply(501, "unavailable"); }

json::value reply_json(RouteReply&& reply) {
  json::object o;
  o["status"] = reply.status;
  o["body"] = std::move(reply.body);
  return o;
}

// Copies the reply first, because the overload above moves the body out and the caller's reply
// must stay intact.
json::value reply_json(const RouteReply& reply) { return reply_json(RouteReply(reply)); }

std::string write_reply(const RouteReply& reply) { return json::write_json(reply_json(reply)); }

}  // namespace vexa::routes
