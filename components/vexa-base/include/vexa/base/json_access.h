// Defensive readers of JSON numbers shared by the flashcard and library units (private).
#pragma once

#include "vexa/base/json.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace vexa::base {

// A double cut toward zero and saturated to the signed 64-bit range; NaN gives 0.
inline std::int64_t saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

// Any JSON number as a signed 64-bit integer: integers as they are (unsigned values above the
// range saturate), doubles cut toward zero and saturated. Absent for every other type.
inline std::optional<std::int64_t> saturating_i64(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    const std::uint64_t u = v.get_uint64();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v.is_double()) return saturate(v.get_double());
  return std::nullopt;
}

// Any JSON number as a double.
inline std::optional<double> as_double(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (v.is_double()) return v.get_double();
  return std::nullopt;
}

// An integer JSON number (not a double, even 2.0) as a signed 64-bit value.
inline std::optional<std::int64_t> strict_integer(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v.get_uint64());
  }
  return std::nullopt;
}

inline const json::value* member(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}

}  // namespace vexa::base
