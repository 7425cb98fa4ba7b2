// Standard base64 (RFC 4648 alphabet) read strictly: the length a multiple of four, "=" padding
// only at the end and canonical (the unused bits of the last character zero), nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::base {

// The decoded bytes, or none for any text that is not canonical base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vexa::base
