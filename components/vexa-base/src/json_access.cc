/*
 * Reads typed values out of parsed JSON and builds small JSON values back. A lookup gives a
 * pointer into the object it was given, null when the member is missing or the value is not an
 * object. The optional-returning readers turn null or an unsuitable kind into nullopt, so a
 * lookup's result can go straight into one. The integer readers differ in what they do with
 * doubles and with unsigned values too large for int64.
 */
#include "vexa/base/json_access.h"

#include "vexa/base/time.h"

#include <cmath>
#include <limits>

namespace vexa::base {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Clamps rather than wraps: 2^63 becomes 2^63 - 1, where a bare cast would give a negative number.
std::int64_t saturated_unsigned(std::uint64_t u) {
  return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
}
}  // namespace

const json::value* json_member(const json::value& v, std::string_view key) {
  const json::object* o = v.if_object();
  return o == nullptr ? nullptr : o->if_contains(key);
}

const json::value* json_member(const json::object* o, std::string_view key) {
  return o == nullptr ? nullptr : o->if_contains(key);
}

const json::value* json_member(const json::object& o, std::string_view key) { return o.if_contains(key); }

// The lenient reader: doubles lose their fraction toward zero (2.9 gives 2, -2.9 gives -2) and
// out-of-range numbers clamp.
std::optional<std::int64_t> json_i64(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return saturated_unsigned(v->get_uint64());
  if (v->is_double()) return saturating_int64(v->get_double());
  return std::nullopt;
}

std::optional<std::int64_t> json_whole_i64(const json::value* v) {
  if (v != nullptr && v->is_double()) {
    const double d = v->get_double();
    // Whole doubles beyond the int64 range pass this test and are then clamped, so 3.5 is refused
    // but 1e300 gives the maximum.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  }
  return json_i64(v);
}

// The strict reader: a double is refused even when whole, such as 3.0, and a too large unsigned
// value is refused, not clamped.
std::optional<std::int64_t> json_integer(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(kMax)) {
    return static_cast<std::int64_t>(v->get_uint64());
  }
  return std::nullopt;
}

std::optional<double> json_double(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  if (v->is_double()) return v->get_double();
  return std::nullopt;
}

// The view points into the JSON string, so it must not outlive or survive a change to that value.
std::optional<std::string_view> json_text(const json::value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const json::string& s = v->get_string();
  return std::string_view(s.data(), s.size());
}

std::vector<std::string> json_texts(const json::value* v, std::size_t max) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const json::value& e : v->get_array()) {
    // The limit counts strings kept, not elements visited; elements of other kinds are skipped
    // without using it up.
    if (out.size() >= max) break;
    if (e.is_string()) out.emplace_back(e.get_string());
  }
  return out;
}

json::array json_text_array(const std::vector<std::string>& texts) {
  json::array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

json::value json_text_or_null(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

json::object pick_fields(const json::value& body, std::initializer_list<std::string_view> keys) {
  json::object picked;
  const json::object* o = body.if_object();
  if (o == nullptr) return picked;
  for (std::string_view key : keys) {
    const json::value* v = o->if_contains(key);
    // A null member is left out just like a missing one.
    if (v != nullptr && !v->is_null()) picked.emplace(key, *v);
  }
  return picked;
}

}  // namespace vexa::base
