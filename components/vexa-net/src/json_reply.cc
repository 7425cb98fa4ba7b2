/*
 * Turns a Response into a JsonReply: a 2xx body stays text when the caller asks, otherwise it is
 * parsed, and a broken, empty or malformed one leaves `body` unset.
 */
#include "vexa/net/json_reply.h"

namespace vexa::net {

JsonReply json_reply_of(Response reply, bool keep_success_text) {
  JsonReply r;
  r.status = reply.status;
  r.headers = std::move(reply.headers);
  r.body_error = std::move(reply.body_error);
  if (keep_success_text && r.status >= 200 && r.status <= 299) {
    r.text = std::move(reply.body);
    return r;
  }
  if (r.body_error || reply.body.empty()) return r;  // body null
  auto parsed = json::parse_json(reply.body);
  if (parsed) r.body = std::move(*parsed);
  return r;
}

}  // namespace vexa::net
