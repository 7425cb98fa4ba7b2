#include "vexa/account/backend_errors.h"

#include "vexa/base/json_access.h"

namespace vexa::account {

std::optional<std::string> error_text(const json::value& body) { return json_text_field(body, "error"); }

std::string api_error_code(const ApiResponse& reply) {
  if (auto e = error_text(reply.body)) return *e;
  return "http_" + std::to_string(reply.status);
}

Access classify_api_error(const ApiResponse& reply) {
  const std::optional<std::string> e = error_text(reply.body);
  const std::uint16_t s = reply.status;
  if (e == "no_vexa_profile" || e == "phone_required") return Access::phone_required();
  if (s == 401) return Access::signed_out("session");
  if (s == 426) return Access::update_required(json_text_field(reply.body, "min_version").value_or(""));
  if (s == 503 && e == "sync_paused") return Access::paused();
  if (e == "session_revoked") return Access::signed_out("session");
  if (e) return Access::error(*e);
  return Access::error("http_" + std::to_string(s));
}

FetchError account_error_code(const AccountError& error) {
  if (error.is(AccountError::Kind::Offline)) return {FetchError::Kind::offline, {}};
  if (error.is(AccountError::Kind::SessionEnded)) return {FetchError::Kind::code, "session_ended"};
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

std::optional<std::string> json_text_field(const json::value& value, std::string_view key) {
  auto text = base::json_text(base::json_member(value, key));
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::int64_t> json_int_field(const json::value& value, std::string_view key) {
  return base::json_i64(base::json_member(value, key));
}

}  // namespace vexa::account
