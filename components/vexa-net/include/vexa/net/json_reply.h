// JsonReply: a reply of a JSON API as the HTTP client hands it over: the status exactly as
// received (4xx and 5xx are ordinary values), the body parsed as JSON, and what the few readers
// of a whole reply need besides (its headers, why its body broke off, and for a reply whose
// reader takes it apart itself, a 2xx body kept as text).
#pragma once

#include "vexa/base/json.h"
#include "vexa/net/http_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::net {

struct JsonReply {
  std::uint16_t status = 0;
  json::value body;  // null when the body is empty, not JSON, broke off before its end, or is kept as `text`
  std::string text;  // a 2xx body kept as received (`json_reply_of` with `keep_success_text`); else empty
  std::optional<NetError> body_error;  // the head arrived but the body did not, or not whole
  std::vector<Header> headers;         // in arrival order

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

// The reply's status, headers and body error, and its body as JSON unless it broke off; with
// `keep_success_text`, a 2xx body is kept as `text` instead of read.
JsonReply json_reply_of(Response reply, bool keep_success_text = false);

}  // namespace vexa::net
