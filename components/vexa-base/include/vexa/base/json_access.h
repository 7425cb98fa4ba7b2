// Reading members of JSON objects that other devices wrote: any member may be missing or of any
// type, so every reader answers nothing rather than failing. These are the only lenient readers
// of JSON numbers and texts; pass `object.if_contains(key)` or `json_member` (null when missing).
//
// The three integer readers differ only in what they accept:
//   json_i64        any number, cut toward zero and saturated (a fraction is dropped);
//   json_whole_i64  numbers without a fraction (2.0 yes, 2.5 no), saturated;
//   json_integer    numbers written as integers (2 yes, 2.0 no) within the signed range.
// Times in synced rows are not plain numbers: read them with `records::time_member`.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::base {

// The member of a value that should be an object (null when it is not, or has no such member).
const json::value* json_member(const json::value& v, std::string_view key);
const json::value* json_member(const json::object* o, std::string_view key);
// (An object is looked up in place; without this overload it would convert to a temporary value.)
const json::value* json_member(const json::object& o, std::string_view key);

std::optional<std::int64_t> json_i64(const json::value* v);
std::optional<std::int64_t> json_whole_i64(const json::value* v);
std::optional<std::int64_t> json_integer(const json::value* v);
// Any number as a double.
std::optional<double> json_double(const json::value* v);
// A string's text (a view into the value).
std::optional<std::string_view> json_text(const json::value* v);

// The first `max` string entries of an array (other entries skipped); empty for anything else.
std::vector<std::string> json_texts(const json::value* v, std::size_t max = SIZE_MAX);
// An array of the texts.
json::array json_text_array(const std::vector<std::string>& texts);
// The text, or null.
json::value json_text_or_null(const std::optional<std::string>& text);

// A new object of the named members that the body has with a value other than null, copied in
// the order of `keys`; a body that is not an object gives {}. What a forwarded request may carry
// of a request body.
json::object pick_fields(const json::value& body, std::initializer_list<std::string_view> keys);

}  // namespace vexa::base
