#include "vexa/base/flat_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace vexa::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One number token at the front of `rest`; nothing when it is not one the fast path is sure of.
std::optional<value> read_number(std::string_view& rest) {
  std::size_t n = 0;
  if (n < rest.size() && rest[n] == '-') ++n;
  const std::size_t digits_start = n;
  while (n < rest.size() && is_digit(rest[n])) ++n;
  const std::size_t int_digits = n - digits_start;
  if (int_digits == 0) return std::nullopt;
  if (int_digits > 1 && rest[digits_start] == '0') return std::nullopt;  // not JSON
  bool integer = true;
  if (n < rest.size() && rest[n] == '.') {
    integer = false;
    const std::size_t at = ++n;
    while (n < rest.size() && is_digit(rest[n])) ++n;
    if (n == at) return std::nullopt;
  }
  if (n < rest.size() && (rest[n] == 'e' || rest[n] == 'E')) {
    integer = false;
    ++n;
    if (n < rest.size() && (rest[n] == '+' || rest[n] == '-')) ++n;
    const std::size_t at = n;
    while (n < rest.size() && is_digit(rest[n])) ++n;
    if (n == at) return std::nullopt;
  }
  const std::string_view token = rest.substr(0, n);
  rest.remove_prefix(n);
  if (integer) {
    // Up to 18 digits always fit an int64; "-0" and longer ones are left to the full parser.
    if (int_digits > 18 || token == "-0") return std::nullopt;
    std::int64_t v = 0;
    auto [ptr, err] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (err != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
    return value(v);
  }
  double d = 0;
  auto [ptr, err] = std::from_chars(token.data(), token.data() + token.size(), d);
  if (err != std::errc() || ptr != token.data() + token.size() || !std::isfinite(d)) return std::nullopt;
  return value(d);
}

}  // namespace

std::optional<std::size_t> read_flat_array(std::string_view text, std::span<MemberElement> out) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::string_view rest = text.substr(1, text.size() - 2);
  auto skip_space = [&] {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  };
  skip_space();
  if (rest.empty()) return 0;
  std::size_t count = 0;
  for (;;) {
    skip_space();
    if (rest.empty()) return std::nullopt;
    MemberElement element;
    const char c = rest.front();
    if (c == '"') {
      std::size_t end = 1;
      while (end < rest.size() && rest[end] != '"') {
        const unsigned char b = static_cast<unsigned char>(rest[end]);
        if (b == '\\' || b < 0x20 || b >= 0x7f) return std::nullopt;
        ++end;
      }
      if (end == rest.size()) return std::nullopt;
      element.text = rest.substr(1, end - 1);
      rest.remove_prefix(end + 1);
    } else if (rest.starts_with("null")) {
      rest.remove_prefix(4);
    } else if (c == '-' || is_digit(c)) {
      auto number = read_number(rest);
      if (!number) return std::nullopt;
      element.other = *number;
    } else {
      return std::nullopt;
    }
    if (count < out.size()) out[count] = std::move(element);
    ++count;
    skip_space();
    if (rest.empty()) return count;
    if (rest.front() != ',') return std::nullopt;
    rest.remove_prefix(1);
  }
}

std::optional<std::size_t> read_member_array(std::string_view text, std::span<MemberElement> out, value& keep) {
  if (auto n = read_flat_array(text, out)) return n;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  keep = std::move(*parsed);
  const array& elements = keep.get_array();
  for (std::size_t i = 0; i < elements.size() && i < out.size(); ++i) {
    out[i] = MemberElement{};
    if (elements[i].is_string()) {
      out[i].text = std::string_view(elements[i].get_string().data(), elements[i].get_string().size());
    } else {
      out[i].other = elements[i];
    }
  }
  return elements.size();
}

}  // namespace vexa::json
