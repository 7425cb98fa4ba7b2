// JsonReply: a reply of a JSON API as the HTTP client hands it over: the status exactly as
// received (4xx and 5xx are ordinary values) and the body parsed as JSON.
#pragma once

#include "vexa/base/json.h"
#include "vexa/net/http_client.h"

#include <cstdint>

namespace vexa::net {

struct JsonReply {
  std::uint16_t status = 0;
  json::value body;  // null when the body is empty, not JSON, or broke off before its end
};

// The reply's status, and its body as JSON unless it broke off.
JsonReply json_reply_of(const Response& reply);

}  // namespace vexa::net
