// Small readers of backend replies and kind names that the engine phases share. Pure; any thread.
#pragma once

#include "vexa/base/json.h"
#include "vexa/records/kinds.h"
#include "vexa/records/wire.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vexa::sync {

// An integral JSON number (7 and 7.0 yes, 7.5 no), saturated to the signed 64-bit range.
std::optional<std::int64_t> json_as_i64(const json::value* value);

// {"kind": text, "id": text, ...} -> the key; anything else none.
std::optional<records::RowKey> parse_row_key(const json::value& value);

// The position of a kind in KNOWN_KINDS, or none.
std::optional<std::size_t> kind_index(std::string_view kind);

// parse_wire_row on each element in order; rejected elements are dropped silently.
std::vector<records::WireRow> parse_wire_rows(const json::array& rows);
// The same, moving each row's data out of `rows` (left empty).
std::vector<records::WireRow> parse_wire_rows(json::array&& rows);

// An RFC 3339 date and time ("2024-05-01T10:00:00.123456Z", "...+08:00") as milliseconds since
// the Unix epoch, UTC, the fraction below a millisecond dropped; none when it is not one.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace vexa::sync
