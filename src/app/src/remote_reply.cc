#include "vexa/app/remote_reply.h"

#include "vexa/account/backend_errors.h"
#include "vexa/app/commands.h"

namespace vexa::app {

namespace {
json::value error_body(std::string_view code) {
  json::object o;
  o["error"] = code;
  return o;
}
}  // namespace

ForwardedReply client_failure_reply(const account::AccountError& error) {
  switch (error.kind) {
    case account::AccountError::Kind::Offline: return {503, error_body("offline")};
    case account::AccountError::Kind::SessionEnded: return {401, error_body("signed_out")};
    default: return {500, error_body("failed")};
  }
}

ForwardedReply forwarded_reply(const account::ApiOutcome& outcome) {
  if (!outcome) return client_failure_reply(outcome.error());
  const auto& reply = *outcome;
  if (account::is_success(reply)) {
    if (reply.body.is_object()) return {200, reply.body};
    json::object ok;
    ok["ok"] = true;
    return {200, std::move(ok)};
  }
  return {reply.status, error_body(account::classify_failure(reply).code.value_or("failed"))};
}

json::value remote_reply(const account::ApiOutcome& outcome) {
  ForwardedReply reply = forwarded_reply(outcome);
  return route_reply(reply.status, std::move(reply.body));
}

}  // namespace vexa::app
