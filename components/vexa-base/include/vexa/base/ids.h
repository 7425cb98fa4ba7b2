// Id checks: the one place that says which texts may serve as ids.
//
// Ids reach SQL parameters, row keys, file names and folder names. Each is checked with these
// tests before anything else sees it. Pure, constexpr, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexa::base {

// An ASCII letter, an ASCII digit, '-' or '_'.
constexpr bool is_id_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// True when the text holds a byte other than an ASCII letter, digit, '-' or '_' (the empty text
// holds none).
constexpr bool has_invalid_id_char(std::string_view text) noexcept {
  for (char c : text) {
    if (!is_id_char(c)) return true;
  }
  return false;
}

// 1 to max_length bytes, none of them refused by has_invalid_id_char.
constexpr bool is_valid_id(std::string_view text, std::size_t max_length = 64) noexcept {
  return !text.empty() && text.size() <= max_length && !has_invalid_id_char(text);
}

// True exactly when the text is 36 bytes long, has "-" at byte positions 8, 13, 18 and 23 and a
// hexadecimal digit (0-9, a-f, A-F) everywhere else. Version and variant digits are not tested.
// Ids that name folders or files (account ids) must pass it before any path is built from them:
// it rules out ".", "..", separators and every other character a path could misuse.
constexpr bool is_uuid_text(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace vexa::base
