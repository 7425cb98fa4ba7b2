#include "vexa/routes/body_readers.h"

#include "vexa/base/ids.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace vexa::routes {

const json::value* body_member(const json::value& body, std::string_view key) {
  const json::object* o = body.if_object();
  if (o == nullptr) return nullptr;
  return o->if_contains(key);
}

std::optional<std::string> body_str(const json::value& body, std::string_view key) {
  const json::value* v = body_member(body, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const json::string& s = v->get_string();
  if (s.empty() || s.size() > kBodyStrMaxBytes) return std::nullopt;
  return std::string(s.data(), s.size());
}

std::optional<std::string> body_text_any(const json::value& body, std::string_view key) {
  const json::value* v = body_member(body, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const json::string& s = v->get_string();
  return std::string(s.data(), s.size());
}

std::optional<bool> body_bool(const json::value& body, std::string_view key) {
  const json::value* v = body_member(body, key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

std::optional<std::int64_t> body_int(const json::value& body, std::string_view key) {
  const json::value* v = body_member(body, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) {
    const std::uint64_t u = v->get_uint64();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

bool is_uuid(std::string_view text) noexcept { return base::is_uuid_text(text); }

bool has_invalid_id_char(std::string_view text) noexcept {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return true;
  }
  return false;
}

bool valid_item_id(std::string_view text) noexcept {
  return !text.empty() && text.size() <= 100 && !has_invalid_id_char(text);
}

std::optional<std::string> test_or_deck(std::string_view text) {
  if (text == "test" || text == "deck") return std::string(text);
  return std::nullopt;
}

std::optional<std::string> quiz_mode_of(std::string_view text) {
  if (text == "practice" || text == "random" || text == "mock" || text == "mistakes") return std::string(text);
  return std::nullopt;
}

std::string local_date_of(std::int64_t now_ms) {
  std::int64_t secs = now_ms / 1000;
  if (now_ms % 1000 < 0) --secs;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

}  // namespace vexa::routes
