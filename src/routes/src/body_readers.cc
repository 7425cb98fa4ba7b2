/*
 * Reads one member at a time out of a JSON request body, or checks a text against a few fixed
 * words. A missing member and one of the wrong type both give nothing, so a caller cannot tell
 * them apart and has to choose the reply itself. Results are owned copies that stay valid after
 * the body is gone.
 */
#include "vexa/base/json_access.h"
#include "vexa/routes/body_readers.h"

#include "vexa/base/ids.h"

#include <limits>

namespace vexa::routes {


// The limit counts bytes, not characters, and an empty text gives nothing too; body_text_any is
// the reader that keeps empty and long texts.
std::optional<std::string> body_str(const json::value& body, std::string_view key) {
  const json::value* v = base::json_member(body, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const json::string& s = v->get_string();
  if (s.empty() || s.size() > kBodyStrMaxBytes) return std::nullopt;
  return std::string(s.data(), s.size());
}

std::optional<std::string> body_text_any(const json::value& body, std::string_view key) {
  const json::value* v = base::json_member(body, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const json::string& s = v->get_string();
  return std::string(s.data(), s.size());
}

std::optional<bool> body_bool(const json::value& body, std::string_view key) {
  const json::value* v = base::json_member(body, key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

std::optional<std::int64_t> body_int(const json::value& body, std::string_view key) {
  const json::value* v = base::json_member(body, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // An unsigned value passes only if it fits the signed type: 9223372036854775807 is returned,
  // 9223372036854775808 gives nothing. A number held as a double, such as 5.0, also gives nothing.
  if (v->is_uint64()) {
    const std::uint64_t u = v->get_uint64();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

bool valid_item_id(std::string_view text) noexcept { return base::is_valid_id(text, 100); }

std::optional<std::string> test_or_deck(std::string_view text) {
  if (text == "test" || text == "deck") return std::string(text);
  return std::nullopt;
}

std::optional<std::string> quiz_mode_of(std::string_view text) {
  if (text == "practice" || text == "random" || text == "mock" || text == "mistakes") return std::string(text);
  return std::nullopt;
}

}  // namespace vexa::routes
