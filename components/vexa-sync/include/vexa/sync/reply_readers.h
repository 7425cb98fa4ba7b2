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

// A reply that lists rows (a pull page, a fetch reply, a push reply's merged rows), read so that
// rows it cannot read do not make the whole reply unreadable.
struct RowsReply {
  json::value body;  // the reply; its list holds only the elements that could be read
  // Elements that are not JSON (nested too deep, a lone surrogate escape, a number out of range)
  // but name a known kind and a text id at their top level: set aside by that key.
  std::vector<records::RowKey> set_aside;
};
// The reply as JSON. When its text as a whole is not JSON, the top-level object is read with the
// array under `list` taken apart: each element is read on its own and one that is not JSON is
// left out (its key kept in set_aside when it has one). Nothing when the reply is still not JSON
// without that array (not JSON at all, an empty body, a text cut short).
std::optional<RowsReply> read_rows_reply(std::string_view text, std::string_view list);

// An RFC 3339 date and time ("2024-05-01T10:00:00.123456Z", "...+08:00") as milliseconds since
// the Unix epoch, UTC, the fraction below a millisecond dropped; none when it is not one.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace vexa::sync
