#include "vexa/net/json_reply.h"

namespace vexa::net {

JsonReply json_reply_of(const Response& reply) {
  JsonReply r;
  r.status = reply.status;
  if (reply.body_error || reply.body.empty()) return r;  // body null
  auto parsed = json::parse_json(reply.body);
  if (parsed) r.body = std::move(*parsed);
  return r;
}

}  // namespace vexa::net
