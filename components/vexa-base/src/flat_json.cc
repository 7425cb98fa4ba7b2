#include "vexa/base/flat_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// The text between a JSON text's outer brackets `open` and `close` (white space around them
// ignored), with the white space at its front skipped; none without those brackets.
std::optional<std::string_view> bracket_body(std::string_view text, char open, char close) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.size() < 2 || text.front() != open || text.back() != close) return std::nullopt;
  std::string_view body = text.substr(1, text.size() - 2);
  while (!body.empty() && is_space(body.front())) body.remove_prefix(1);
  return body;
}

// The length of the value at the front of `rest` (a string with its quotes, a nested value with
// its brackets, or a scalar up to the next separator); 0 when it does not end.
std::size_t value_length(std::string_view rest) {
  if (rest.empty()) return 0;
  if (rest.front() == '"') {
    // The next quote not escaped: one preceded by an even number of backslashes.
    for (std::size_t from = 1;;) {
      const void* quote = std::memchr(rest.data() + from, '"', rest.size() - from);
      if (quote == nullptr) return 0;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - rest.data());
      std::size_t slashes = 0;
      while (slashes + 1 < at && rest[at - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return at + 1;
      from = at + 1;
    }
  }
  if (rest.front() == '[' || rest.front() == '{') {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = rest[i];
      if (c == '"') {
        const std::size_t n = value_length(rest.substr(i));
        if (n == 0) return 0;
        i += n - 1;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return i + 1;
      }
    }
    return 0;
  }
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != ',' && rest[end] != '}' && rest[end] != ']' && !is_space(rest[end])) ++end;
  return end;
}

// Walks the elements of a JSON array: `element` reads one from the front of the text it is given
// (and removes it), or answers false. The number of elements, or nothing when the text is not an
// array or an element does not read.
template <class ReadElement>
std::optional<std::size_t> walk_array(std::string_view text, ReadElement&& element) {
  auto body = bracket_body(text, '[', ']');
  if (!body) return std::nullopt;
  std::string_view rest = *body;
  auto skip_space = [&] {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  };
  if (rest.empty()) return 0;
  std::size_t count = 0;
  for (;;) {
    skip_space();
    if (rest.empty() || !element(rest, count)) return std::nullopt;
    ++count;
    skip_space();
    if (rest.empty()) return count;
    if (rest.front() != ',') return std::nullopt;
    rest.remove_prefix(1);
  }
}

}  // namespace

std::optional<std::size_t> read_flat_array(std::string_view text, std::span<MemberElement> out) {
  return walk_array(text, [&](std::string_view& rest, std::size_t index) {
    MemberElement element;
    const char c = rest.front();
    if (c == '"') {
      std::size_t end = 1;
      while (end < rest.size() && rest[end] != '"') {
        const unsigned char b = static_cast<unsigned char>(rest[end]);
        if (b == '\\' || b < 0x20 || b >= 0x7f) return false;
        ++end;
      }
      if (end == rest.size()) return false;
      element.text = rest.substr(1, end - 1);
      rest.remove_prefix(end + 1);
    } else if (rest.starts_with("null")) {
      rest.remove_prefix(4);
    } else if (c == '-' || is_digit(c)) {
      auto number = read_number(rest);
      if (!number) return false;
      element.other = *number;
    } else {
      return false;
    }
    if (index < out.size()) out[index] = std::move(element);
    return true;
  });
}

std::optional<std::size_t> split_flat_array(std::string_view text, std::span<std::string_view> out) {
  return walk_array(text, [&](std::string_view& rest, std::size_t index) {
    if (rest.front() == '[' || rest.front() == '{') return false;
    const std::size_t end = value_length(rest);
    if (end == 0) return false;
    if (index < out.size()) out[index] = rest.substr(0, end);
    rest.remove_prefix(end);
    return true;
  });
}

bool pick_object_members(std::string_view text, std::span<const std::string_view> keys,
                         std::span<std::string_view> out) {
  for (std::string_view& o : out) o = {};
  auto body = bracket_body(text, '{', '}');
  if (!body) return false;
  std::string_view rest = *body;
  auto skip_space = [&] {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  };
  if (rest.empty()) return true;
  for (;;) {
    skip_space();
    if (rest.empty() || rest.front() != '"') return false;
    const std::size_t key_length = value_length(rest);
    if (key_length == 0) return false;
    const std::string_view key = rest.substr(1, key_length - 2);
    if (key.find('\\') != std::string_view::npos) return false;
    rest.remove_prefix(key_length);
    skip_space();
    if (rest.empty() || rest.front() != ':') return false;
    rest.remove_prefix(1);
    skip_space();
    const std::size_t length = value_length(rest);
    if (length == 0) return false;
    for (std::size_t i = 0; i < keys.size() && i < out.size(); ++i) {
      if (keys[i] == key) out[i] = rest.substr(0, length);
    }
    rest.remove_prefix(length);
    skip_space();
    if (rest.empty()) return true;
    if (rest.front() != ',') return false;
    rest.remove_prefix(1);
  }
}

std::optional<MemberElement> read_member_token(std::string_view token, value& keep) {
  std::array<char, 64> small{};
  // The fast reader takes arrays: a short token is read in brackets without an allocation.
  std::array<MemberElement, 1> one;
  if (token.size() + 2 <= small.size() && (token.empty() || token.front() != '"')) {
    small[0] = '[';
    std::copy(token.begin(), token.end(), small.begin() + 1);
    small[token.size() + 1] = ']';
    if (read_flat_array(std::string_view(small.data(), token.size() + 2), one) == 1) return std::move(one[0]);
  } else if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
    const std::string_view inner = token.substr(1, token.size() - 2);
    bool plain = true;
    for (char c : inner) {
      const unsigned char b = static_cast<unsigned char>(c);
      if (b == '\\' || b == '"' || b < 0x20 || b >= 0x7f) {
        plain = false;
        break;
      }
    }
    if (plain) return MemberElement{value(), inner};
  }
  auto parsed = parse_json(token);
  if (!parsed || parsed->is_array() || parsed->is_object()) return std::nullopt;
  keep = std::move(*parsed);
  if (keep.is_string()) return MemberElement{value(), std::string_view(keep.get_string().data(), keep.get_string().size())};
  return MemberElement{keep, std::nullopt};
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
