/*
 * Steps through UTF-8 text one scalar at a time, and builds truncation, trimming, lower-casing and
 * UTF-16 counting on that step. The shared reader is decode_utf8: a malformed byte gives U+FFFD
 * with length 1, so a loop that adds the length moves forward on bad input too. to_valid_utf8 goes
 * through utf8_sequence_length instead, which groups a cut-off sequence into one bad part: E2 80
 * before an x is one U+FFFD there, but two steps for decode_utf8. Case mapping and case tests
 * share one locale, created on first use.
 */
#include "vexa/base/unicode.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace vexa::base {
namespace {

// towlower_l with the built-in C.UTF-8 locale: the simple Unicode mapping, independent of the
// user's locale settings.
locale_t utf8_locale() {
  // Created once, even with several threads calling, and kept for the life of the process. A
  // failed newlocale leaves null here for good, so callers check for it.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

char32_t simple_lower(char32_t cp) {
  // ASCII is answered before the locale is needed, so it still folds when the locale is null;
  // other characters then come back unchanged.
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

bool is_cased_letter(char32_t cp) {
  locale_t loc = utf8_locale();
  // Setting bit 32 folds ASCII upper case onto lower case (0x41 becomes 0x61). Without a locale
  // only ASCII letters count as cased.
  if (loc == static_cast<locale_t>(nullptr)) return (cp | 32) >= 'a' && (cp | 32) <= 'z';
  return iswupper_l(static_cast<wint_t>(cp), loc) || iswlower_l(static_cast<wint_t>(cp), loc);
}

}  // namespace

// The caller must pass pos < s.size(), since the first byte is read unchecked.
Decoded decode_utf8(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  // The smallest value that needs this many bytes; a smaller result is an overlong form.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  if (pos + len > s.size()) return {0xFFFD, 1, false};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
    // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Well-shaped bytes can still spell no scalar: C0 AF decodes to 0x2F, below min 0x80, and is
  // refused, as are surrogates and values past 0x10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1, false};
  return {cp, len};
}

// Returns the length of a well-formed sequence at i and leaves bad alone, or returns 0 and sets
// bad to the bytes to skip, at least 1. i must be inside s.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The sequence length and the range of its second byte (the later ones are 80..BF); a lead
  // byte outside these has no well-formed sequence at all.
  std::size_t len = 0;
  // Narrowing the second byte rules out overlong forms (E0, F0), surrogates (ED) and values past
  // U+10FFFF (F4) at once. ED A0 80 therefore stops at n = 1, and each of its three bytes becomes
  // its own bad part.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 == 0xE0) len = 3, lo = 0xA0;
  else if (b0 == 0xED) len = 3, hi = 0x9F;
  else if (b0 >= 0xE1 && b0 <= 0xEF) len = 3;
  else if (b0 == 0xF0) len = 4, lo = 0x90;
  else if (b0 == 0xF4) len = 4, hi = 0x8F;
  else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
  std::size_t n = 1;  // bytes of the sequence that are well-formed so far
  while (len != 0 && n < len && i + n < s.size()) {
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (n == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    ++n;
  }
  if (len != 0 && n == len) return len;
  bad = n;
  return 0;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    std::size_t bad = 0;
    if (const std::size_t len = utf8_sequence_length(s, i, bad); len != 0) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

// Does not check cp: the caller must pass a scalar value. 0x3C2 takes the two-byte branch and
// becomes CF 82.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// n counts scalars, not bytes, so a cut never falls inside a well-formed sequence.
std::string truncate_scalars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < s.size() && count < n; ++count) pos += decode_utf8(s, pos).length;
  if (pos >= s.size()) return std::string(s);
  // Invalid bytes count as one character each; keep the valid prefix bytes as they are.
  return std::string(s.substr(0, pos));
}

bool is_unicode_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    Decoded d = decode_utf8(s, start);
    if (!is_unicode_whitespace(d.cp)) break;
    start += d.length;
  }
  // Scans forward, noting the end of the last non-blank scalar: " a b " has start 1 and end 2,
  // then 4, giving "a b". Text that is all blank leaves end at start, an empty view. The result
  // points into s.
  std::size_t end = start;
  for (std::size_t pos = start; pos < s.size();) {
    Decoded d = decode_utf8(s, pos);
    pos += d.length;
    if (!is_unicode_whitespace(d.cp)) end = pos;
  }
  return s.substr(start, end - start);
}

std::string to_lower_full(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t prev = 0;
  bool prev_cased = false;
  for (std::size_t pos = 0; pos < s.size();) {
    Decoded d = decode_utf8(s, pos);
    pos += d.length;
    // This letter lowers to two scalars, i and a combining dot, which the one-to-one simple_lower
    // cannot return.
    if (d.cp == 0x130) {
      out += 'i';
      append_utf8(out, 0x307);
    } else if (d.cp == 0x3A3) {
      // Final sigma: after a cased letter and not before one.
      bool next_cased = pos < s.size() && is_cased_letter(decode_utf8(s, pos).cp);
      append_utf8(out, prev_cased && !next_cased ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, simple_lower(d.cp));
    }
    prev = d.cp;
    prev_cased = is_cased_letter(prev);
  }
  return out;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    Decoded d = decode_utf8(s, pos);
    pos += d.length;
    // Scalars from 0x10000 up take a surrogate pair in UTF-16; a malformed byte counts as one
    // unit.
    n += d.cp >= 0x10000 ? 2 : 1;
  }
  return n;
}

}  // namespace vexa::base
