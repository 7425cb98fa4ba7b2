// How the desktop reads the backend's failures: the reply's error code, the access state a
// refusal means for the account, and the small failure type of the catalogue and bundle
// requests. Pure functions of their input; any thread.
#pragma once

#include "vexa/account/account_error.h"
#include "vexa/account/account_status.h"
#include "vexa/account/backend_client.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::account {

// True for a reply with a 2xx status.
inline bool is_success(const ApiResponse& reply) { return reply.status / 100 == 2; }

// The member "error" when the body is an object and the member a string (even empty).
std::optional<std::string> error_text(const json::value& body);

// `error_text` of the body, else "http_" followed by the status in decimal.
std::string api_error_code(const ApiResponse& reply);

// The access state a refusal means, first rule that applies:
// "no_vexa_profile" / "phone_required" -> phone_required; 401 -> signed_out "session";
// 426 -> update_required (the body's "min_version" text, else empty); 503 with "sync_paused" ->
// paused; "session_revoked" -> signed_out "session"; otherwise error with the code (or "http_N").
Access classify_api_error(const ApiResponse& reply);

// The failure of the catalogue request and of the bundle download.
struct FetchError {
  enum class Kind { offline, code, not_paired, too_large };
  Kind kind = Kind::offline;
  std::string code;  // Kind::code only
  bool operator==(const FetchError&) const = default;
};

// Offline -> offline; SessionEnded -> code "session_ended"; every other kind -> code "error".
FetchError account_error_code(const AccountError& error);
// "offline", the code, "not_paired", "too_large".
std::string fetch_error_text(const FetchError& error);

// The member's text when `value` is an object and the member a string.
std::optional<std::string> json_text_field(const json::value& value, std::string_view key);
// The member as a signed 64-bit integer when it is a number: integers unchanged (larger unsigned
// ones saturate), fractions cut toward zero and clamped, not-a-number 0. Absent otherwise.
std::optional<std::int64_t> json_int_field(const json::value& value, std::string_view key);

}  // namespace vexa::account
