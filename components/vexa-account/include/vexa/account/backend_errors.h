// How the desktop reads the backend's failures: the one classifier of a reply outside 200 to
// 299 (`classify_failure`: the class of its status and the body's error code), what a refusal
// means for the account's access, and the small failure type of the catalogue and bundle
// requests. Every part that reads a failed reply of the product's API reads it through
// `classify_failure` and decides from its class and code. Pure functions of their input; any
// thread.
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

// What a refusal said, by class of its status.
enum class RefusalClass : std::uint8_t {
  bad_request,        // 400
  unauthorized,       // 401
  forbidden,          // 403
  not_found,          // 404
  conflict,           // 409
  too_large,          // 413
  unprocessable,      // 422
  update_required,    // 426
  too_many_requests,  // 429
  unavailable,        // 503
  server_error,       // any other status from 500 on
  other,              // any other status outside 200 to 299
};

// The class of a status outside 200 to 299 (also of a storage service's status).
RefusalClass refusal_class_of(unsigned status);

// A reply outside 200 to 299, classified. The texts are the body's members "error" and
// "min_version" when the body is an object and the member a string (even empty).
struct BackendFailure {
  RefusalClass refusal = RefusalClass::other;
  std::optional<std::string> code;
  std::optional<std::string> min_version;

  bool is(RefusalClass r) const { return refusal == r; }
  bool has_code(std::string_view c) const { return code && *code == c; }
};

BackendFailure classify_failure(const ApiResponse& reply);

// The failure's code, else "http_" followed by the status in decimal.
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
