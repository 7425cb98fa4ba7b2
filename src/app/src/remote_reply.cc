#include "vexa/app/remote_reply.h"

#include "vexa/app/commands.h"
#include "vexa/base/json_access.h"

namespace vexa::app {

namespace {
json::value error_body(std::string_view code) {
  json::object o;
  o["error"] = code;
  return o;
}
}  // namespace

json::value remote_reply(const account::ApiOutcome& outcome) {
  if (!outcome) {
    switch (outcome.error().kind) {
      case account::AccountError::Kind::Offline:
        return route_reply(503, error_body("offline"));
      case account::AccountError::Kind::SessionEnded:
        return route_reply(401, error_body("signed_out"));
      default:
        return route_reply(500, error_body("failed"));
    }
  }
  const auto& reply = *outcome;
  if (reply.status >= 200 && reply.status <= 299) {
    if (reply.body.is_object()) return route_reply(200, reply.body);
    json::object ok;
    ok["ok"] = true;
    return route_reply(200, std::move(ok));
  }
  const auto code = base::json_text(base::json_member(reply.body, "error"));
  return route_reply(reply.status, error_body(code ? *code : "failed"));
}

}  // namespace vexa::app
