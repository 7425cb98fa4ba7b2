/*
 * Builds form-encoded query strings and appends them to endpoint paths.
 */
#include "vexa/account/api_paths.h"

#include "vexa/net/url.h"

namespace vexa::account::api {

std::string form_query(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += net::form_encode(key);
    out += '=';
    out += net::form_encode(value);
  }
  return out;
}

// The endpoint must not hold a query yet; with no pairs the result still ends in "?".
std::string path_with_query(std::string_view endpoint, const QueryPairs& pairs) {
  std::string out(endpoint);
  out += '?';
  out += form_query(pairs);
  return out;
}

}  // namespace vexa::account::api
