// Readers of `app_call` request bodies and the small validators of the route table.
//
// A body that is not a JSON object reads as having no members. A reader answers the member's
// value only when it has the required JSON type and bounds; anything else reads as missing, and
// the route decides whether missing is refused or defaulted. Pure functions; any thread.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::routes {

inline constexpr std::size_t kBodyStrMaxBytes = 64;

// The member, or null when the body is not an object or has no such member.
const json::value* body_member(const json::value& body, std::string_view key);

// A JSON string of 1 to 64 bytes.
std::optional<std::string> body_str(const json::value& body, std::string_view key);
// A JSON string of any length (only where a route says so).
std::optional<std::string> body_text_any(const json::value& body, std::string_view key);
// A JSON boolean.
std::optional<bool> body_bool(const json::value& body, std::string_view key);
// A JSON number written as an integer within the signed 64-bit range; a number with a fraction
// or an exponent (read as a double) is not an integer.
std::optional<std::int64_t> body_int(const json::value& body, std::string_view key);

// Exactly 36 characters, "-" at 8, 13, 18 and 23, a hexadecimal digit (either case) elsewhere.
bool is_uuid(std::string_view text) noexcept;
// Some character lies outside A-Z a-z 0-9 "-" "_" (false for the empty text).
bool has_invalid_id_char(std::string_view text) noexcept;
// 1 to 100 characters, none refused by has_invalid_id_char.
bool valid_item_id(std::string_view text) noexcept;
// The text when it is exactly "test" or "deck".
std::optional<std::string> test_or_deck(std::string_view text);
// The text when it is "practice", "random", "mock" or "mistakes".
std::optional<std::string> quiz_mode_of(std::string_view text);

// The local calendar date of `now_ms` as "%Y-%m-%d".
std::string local_date_of(std::int64_t now_ms);

}  // namespace vexa::routes
