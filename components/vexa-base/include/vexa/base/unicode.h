// UTF-8 text helpers: decoding, scalar counts and cuts, UTF-16 lengths, white space and case.
//
// Invalid UTF-8 never fails: a byte that does not start a valid sequence decodes as U+FFFD and
// counts as one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::base {

// One scalar value at a position: a byte that does not start a valid sequence (overlong,
// surrogate, cut short) decodes as U+FFFD of length 1 with `valid` false.
struct Decoded {
  char32_t cp = 0;
  std::size_t length = 1;
  bool valid = true;
};
Decoded decode_utf8(std::string_view s, std::size_t pos);
void append_utf8(std::string& out, char32_t cp);

// The sequence at s[i] (a byte of 0x80 or more): its length when it is well-formed, else 0 with
// `bad` set to the length of its maximal ill-formed subpart (what one U+FFFD replaces).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& bad);

// The text with every ill-formed sequence replaced by one U+FFFD per maximal subpart (Unicode's
// recommended practice, as browsers decode): a cut-short sequence is one replacement, a stray
// byte is one. Well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view s);

// The first n Unicode scalar values of the text.
std::string truncate_scalars(std::string_view s, std::size_t n);

// The White_Space property (what the phone app's trim and split use).
bool is_unicode_whitespace(char32_t cp);
std::string_view trim_unicode_whitespace(std::string_view s);

// The full Unicode lower-case mapping (U+0130 to "i" + U+0307, a word-final capital sigma to
// U+03C2), used to order names without regard to case.
std::string to_lower_full(std::string_view s);

// Length in UTF-16 code units.
std::size_t utf16_length(std::string_view s);

}  // namespace vexa::base
