// A fast reader for the flat JSON arrays that SQLite's multi-path json_extract writes.
//
// Storage units read a few members of many rows as one array per row ([deckId, sortOrder, ...]).
// Building a JSON value per row costs microseconds, which thousands of rows turn into the largest
// part of a screen's read. `read_member_array` reads the common shape in place: elements that are
// null, numbers, or strings of printable ASCII without escapes, giving exactly the values
// `parse_json` gives (integers of up to 18 digits as int64, other numbers through
// std::from_chars). Any other text goes through `parse_json`.
#pragma once

#include "vexa/base/json.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vexa::json {

// One element: strings as a view (into the text, or into the kept parse), anything else as a value.
struct MemberElement {
  value other;
  std::optional<std::string_view> text;
};

// Reads the array into `out` (elements past its size are counted, not kept); `keep` holds the
// full parse when one was needed, which the views may point into. The number of elements, or
// nothing when the text is not a JSON array.
std::optional<std::size_t> read_member_array(std::string_view text, std::span<MemberElement> out, value& keep);

// The same for the fast shape only: nothing for any text it does not read itself.
std::optional<std::size_t> read_flat_array(std::string_view text, std::span<MemberElement> out);

}  // namespace vexa::json
