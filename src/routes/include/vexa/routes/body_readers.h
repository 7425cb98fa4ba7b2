// Readers of `app_call` request bodies and the small validators of the route table. Id checks
// are `base::is_valid_id` / `base::is_uuid_text`; the local date is `progress::local_date_text`.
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

// A JSON string of 1 to 64 bytes.
std::optional<std::string> body_str(const json::value& body, std::string_view key);
// A JSON string of any length (only where a route says so).
std::optional<std::string> body_text_any(const json::value& body, std::string_view key);
// A JSON boolean.
std::optional<bool> body_bool(const json::value& body, std::string_view key);
// A JSON number written as an integer within the signed 64-bit range; a number with a fraction
// or an exponent (read as a double) is not an integer.
std::optional<std::int64_t> body_int(const json::value& body, std::string_view key);

// A library item id: 1 to 100 characters of A-Z a-z 0-9 "-" "_" (`base::is_valid_id`).
bool valid_item_id(std::string_view text) noexcept;
// The text when it is exactly "test" or "deck".
std::optional<std::string> test_or_deck(std::string_view text);
// The text when it is "practice", "random", "mock" or "mistakes".
std::optional<std::string> quiz_mode_of(std::string_view text);

}  // namespace vexa::routes
