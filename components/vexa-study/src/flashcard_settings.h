// The user-settings reads the flashcard units need (private to vexa-study): the "row" object
// of the synced userSettings row ("userSettings", "1"), and its integer members.
#pragma once

#include "vexa/engine/row_store.h"
#include "vexa/sync/json.h"

#include <cmath>
#include <optional>
#include <string_view>

namespace vexa::study::flashcard_settings {

// The settings object; empty when the row, its data object or its "row" member is missing.
inline engine::StoreResult<json::object> load(engine::Connection& connection) {
  auto row = engine::get_row(connection, "userSettings", "1");
  if (!row) return std::unexpected(row.error());
  if (*row && (*row)->data.is_object()) {
    const json::object& data = (*row)->data.get_object();
    if (auto it = data.find("row"); it != data.end() && it->value().is_object()) {
      return it->value().get_object();
    }
  }
  return json::object();
}

// An integer member; a double only without a fractional part (saturated); else absent.
inline std::optional<std::int64_t> integer_member(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  const json::value& v = it->value();
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    const std::uint64_t u = v.get_uint64();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v.is_double()) {
    const double d = v.get_double();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace vexa::study::flashcard_settings
