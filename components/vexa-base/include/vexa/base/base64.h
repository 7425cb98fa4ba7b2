// Standard base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" padding). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::base {

// Padded to a multiple of four characters.
std::string base64_encode(std::string_view bytes);

// Strict: the length a multiple of four, padding only at the end (at most two "="), no other
// character (no white space), and unused bits of the last group zero. Nothing otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vexa::base
