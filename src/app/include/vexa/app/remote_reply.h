// A backend call's outcome as the reply of a route or command that forwards it: the one mapping
// of backend replies and account errors to a status and a body, for the forwarded routes (which
// take it as it is) and the commands that forward (which answer it as {"status", "body"}).
//
//   account error: offline 503 {"error": "offline"}, session ended 401 {"error": "signed_out"},
//                  any other 500 {"error": "failed"}
//   2xx:           200 with the body when it is an object, else 200 {"ok": true}
//   other status:  that status, {"error": the failure's code (backend_errors.h), else "failed"}
#pragma once

#include "vexa/account/backend_client.h"
#include "vexa/base/json.h"

#include <cstdint>

namespace vexa::app {

struct ForwardedReply {
  std::uint16_t status = 200;
  json::value body;
};

ForwardedReply forwarded_reply(const account::ApiOutcome& outcome);

// The first line of the table alone: a failure of the client itself.
ForwardedReply client_failure_reply(const account::AccountError& error);

// `forwarded_reply` as a command's reply: {"status", "body"}.
json::value remote_reply(const account::ApiOutcome& outcome);

}  // namespace vexa::app
