/*
 * Translates refused backend replies and account errors into the values the rest of the component
 * works with. A reply is first reduced to a refusal class from its status plus the optional
 * "error" and "min_version" texts of its body. From that, classify_api_error picks an access state
 * and api_error_code a printable code. Errors that came without a reply go through
 * account_error_code instead.
 */
#include "vexa/account/backend_errors.h"

#include "vexa/base/json_access.h"

namespace vexa::account {

RefusalClass refusal_class_of(unsigned status) {
  switch (status) {
    case 400: return RefusalClass::bad_request;
    case 401: return RefusalClass::unauthorized;
    case 403: return RefusalClass::forbidden;
    case 404: return RefusalClass::not_found;
    case 409: return RefusalClass::conflict;
    case 413: return RefusalClass::too_large;
    case 422: return RefusalClass::unprocessable;
    case 426: return RefusalClass::update_required;
    case 429: return RefusalClass::too_many_requests;
    case 503: return RefusalClass::unavailable;
    // Unlisted statuses split at 500: 502 is a server_error, 418 is other.
    default: return status >= 500 ? RefusalClass::server_error : RefusalClass::other;
  }
}

BackendFailure classify_failure(const ApiResponse& reply) {
  BackendFailure f;
  f.refusal = refusal_class_of(reply.status);
  f.code = json_text_field(reply.body, "error");
  f.min_version = json_text_field(reply.body, "min_version");
  return f;
}

std::string api_error_code(const ApiResponse& reply) {
  // The body's own code wins; a 500 without one gives "http_500".
  if (auto code = classify_failure(reply).code) return std::move(*code);
  return "http_" + std::to_string(reply.status);
}

// The order of the tests matters. A 401 that carries "phone_required" must give phone_required, so
// the codes for a missing profile or phone come before the status. A 503 pauses access just when
// its code is "sync_paused"; without any code it ends as error "http_503".
Access classify_api_error(const ApiResponse& reply) {
  const BackendFailure f = classify_failure(reply);
  if (f.has_code("no_vexa_profile") || f.has_code("phone_required")) return Access::phone_required();
  if (f.is(RefusalClass::unauthorized)) return Access::signed_out("session");
  if (f.is(RefusalClass::update_required)) return Access::update_required(f.min_version.value_or(""));
  if (f.is(RefusalClass::unavailable) && f.has_code("sync_paused")) return Access::paused();
  if (f.has_code("session_revoked")) return Access::signed_out("session");
  return Access::error(api_error_code(reply));
}

FetchError account_error_code(const AccountError& error) {
  if (error.is(AccountError::Kind::Offline)) return {FetchError::Kind::offline, {}};
  if (error.is(AccountError::Kind::SessionEnded)) return {FetchError::Kind::code, "session_ended"};
  // Kinds other than Offline and SessionEnded share this code, so their text does not reach the
  // caller.
  return {FetchError::Kind::code, "error"};
}

std::string fetch_error_text(const FetchError& error) {
  switch (error.kind) {
    case FetchError::Kind::offline: return "offline";
    case FetchError::Kind::code: return error.code;
    case FetchError::Kind::not_paired: return "not_paired";
    case FetchError::Kind::too_large: return "too_large";
  }
  return "offline";
}

// Copies the text out, so the result may outlive the JSON value it came from.
std::optional<std::string> json_text_field(const json::value& value, std::string_view key) {
  auto text = base::json_text(base::json_member(value, key));
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::int64_t> json_int_field(const json::value& value, std::string_view key) {
  return base::json_i64(base::json_member(value, key));
}

}  // namespace vexa::account
