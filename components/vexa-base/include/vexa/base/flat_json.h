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

// The raw text of each element of an array of scalars (strings with their quotes and escapes as
// written), without reading any: a reader that needs a few members of many rows reads only those
// with `read_member_token` and reads the whole array only of the rows it keeps. Strings are only
// scanned for their closing quote, so the text must come from a JSON writer (SQLite's
// json_extract, write_json). The number of elements (those past out's size counted, not kept), or
// nothing when the text is not an array of scalars.
std::optional<std::size_t> split_flat_array(std::string_view text, std::span<std::string_view> out);

// The raw text of the members `keys` names of a JSON object (`out[i]` for `keys[i]`; empty when the
// object lacks it; the last of repeated keys, as parse_json keeps it), without reading the others:
// values are only scanned past, nested ones whole. Like split_flat_array it expects the text of a
// JSON writer. Nothing when the text is not an object or a key is written with an escape (then
// only a full parse reads it right).
bool pick_object_members(std::string_view text, std::span<const std::string_view> keys,
                         std::span<std::string_view> out);

// One element's raw text read as `read_member_array` reads an element; `keep` holds the parse
// when one was needed, which the text may view. Nothing when it is not a JSON scalar.
std::optional<MemberElement> read_member_token(std::string_view token, value& keep);

}  // namespace vexa::json
