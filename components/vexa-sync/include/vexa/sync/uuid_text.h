// is_uuid_text: the common test that an id is a UUID text.
//
// True exactly when the text is 36 bytes long, has "-" at byte positions 8, 13, 18 and 23 and a
// hexadecimal digit (0-9, a-f, A-F) everywhere else. Version and variant digits are not tested.
// Ids that name folders or files (account ids) must pass it before any path is built from them:
// it rules out ".", "..", separators and every other character a path could misuse.
#pragma once

#include <string_view>

namespace vexa::sync {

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

}  // namespace vexa::sync
