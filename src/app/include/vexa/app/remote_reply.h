// A backend call's outcome as the reply of a route or command that forwards it: the one mapping
// of backend replies and account errors to {status, body}.
//
//   account error: offline 503 {"error": "offline"}, session ended 401 {"error": "signed_out"},
//                  any other 500 {"error": "failed"}
//   2xx:           200 with the body when it is an object, else 200 {"ok": true}
//   other status:  that status, {"error": the body's "error" text, else "failed"}
#pragma once

#include "vexa/account/backend_client.h"
#include "vexa/base/json.h"

namespace vexa::app {

json::value remote_reply(const account::ApiOutcome& outcome);

}  // namespace vexa::app
