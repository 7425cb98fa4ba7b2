// URLs as the account side builds and checks them: a small RFC 3986 reader, and the
// application/x-www-form-urlencoded form of query pairs.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::net {

struct Url {
  std::string scheme;                    // lower case
  std::optional<std::string> authority;  // after "//": userinfo, host, port as written
  std::string path;
  std::optional<std::string> query;      // after "?", without it
  std::optional<std::string> fragment;   // after "#", without it

  // The URL as text again.
  std::string text() const;
};

// The parts of an absolute URL; nothing when the text is not one: no scheme, a scheme of other
// characters than letters, digits, "+", "-" and ".", a space, control or non-ASCII byte
// anywhere, or an http(s) URL without a host.
std::optional<Url> parse_url(std::string_view text);

// One value in form encoding: A-Z a-z 0-9 "*" "-" "." "_" stay, a space becomes "+", every other
// byte "%XX" (upper-case hexadecimal).
std::string form_encode(std::string_view value);

// The query's pairs in order: split at "&", each at its first "=", then "+" read as a space and
// "%XX" decoded (a "%" not followed by two hexadecimal digits stays as it is). Empty pieces are
// skipped.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// The value of the first pair of that name.
std::optional<std::string> first_query_value(std::string_view query, std::string_view name);

// `url` with one more form-encoded pair added to its query (existing pairs stay first).
void append_query_pair(Url& url, std::string_view name, std::string_view value);

// The text without its trailing "/" characters.
std::string_view without_trailing_slashes(std::string_view text);

}  // namespace vexa::net
