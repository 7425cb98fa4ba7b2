// Id syntax of quiz request bodies and route arguments.
//
// An id is 1 to 64 bytes, each an ASCII letter, an ASCII digit, '-' or '_'. Ids are checked with
// these tests before any SQL or path sees them. Pure, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexa::study {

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

}  // namespace vexa::study
