/*
 * Picks the link to open from the command-line arguments: a lone argument is checked as scheme,
 * colon and non-empty remainder, then its scheme is matched against an accepted list.
 */
#include "vexa/app/deep_link.h"

namespace vexa::app {

namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  if (args.size() != 1) return std::nullopt;
  std::string_view url = args[0];
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    // Only the scheme is folded, so `schemes` must hold lower-case names: "App:Open" matches "app"
    // but is returned unchanged.
    scheme += lower(c);
  }
  // A URL has no spaces or control characters; the rest must be a non-empty remainder.
  if (colon + 1 >= url.size()) return std::nullopt;
  for (char c : url) {
    // The cast keeps UTF-8 bytes, negative where char is signed, from counting as control
    // characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  for (const std::string& s : schemes) {
    if (s == scheme) return std::string(url);
  }
  return std::nullopt;
}

}  // namespace vexa::app
