/*
 * Takes URLs apart, puts them back together and reads or writes form-encoded queries. parse_url
 * stores the parts still encoded, so text() can join them again without encoding anything.
 * Decoding happens when query_pairs splits a query, and first_query_value builds on that;
 * append_query_pair encodes a pair into the Url's query.
 */
#include "vexa/net/url.h"

namespace vexa::net {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits after it is kept as it stands: "%41" gives "A", while "%zz" and a
// final "%4" pass through unchanged.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// A part that is present but empty still writes its mark, so "x:a?" keeps its '?'.
std::string Url::text() const {
  std::string out = scheme + ":";
  if (authority) out += "//" + *authority;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // look like control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return std::nullopt;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  Url url;
  for (char c : text.substr(0, colon)) {
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    url.scheme += lower(c);
  }
  std::string_view rest = text.substr(colon + 1);
  // The fragment goes first, because a '?' after '#' belongs to it: "x:a#b?c" has the fragment
  // "b?c" and no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    // Without a slash, npos takes the whole rest as the authority and the path stays empty.
    url.authority = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  url.path = std::string(rest);
  if ((url.scheme == "http" || url.scheme == "https") && (!url.authority || url.authority->empty())) return std::nullopt;
  return url;
}

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Unsigned, so that the shift gives a table index from 0 to 15; 0xFF becomes "%FF".
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first '=' splits: "a=b=c" is "a" and "b=c".
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(piece), std::string());
    } else {
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

std::optional<std::string> first_query_value(std::string_view query, std::string_view name) {
  for (auto& [k, v] : query_pairs(query)) {
    // Moving is fine, as the vector is a temporary of this loop. The first of several equal names
    // wins.
    if (k == name) return std::move(v);
  }
  return std::nullopt;
}

void append_query_pair(Url& url, std::string_view name, std::string_view value) {
  std::string pair = form_encode(name) + "=" + form_encode(value);
  // An empty query is replaced, which avoids "?&s=1".
  if (url.query && !url.query->empty()) {
    *url.query += "&" + pair;
  } else {
    url.query = std::move(pair);
  }
}

// The result points into the caller's text and must not outlive it.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace vexa::net
