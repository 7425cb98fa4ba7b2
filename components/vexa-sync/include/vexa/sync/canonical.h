// Canonical JSON text and the wire hash of a synced record.
#pragma once

#include "vexa/sync/json.h"

#include <string>
#include <string_view>

namespace vexa::sync {

// Orders two strings by their UTF-16 code units (the order the phone app's String.compareTo
// uses). Returns <0, 0 or >0.
int dart_compare(std::string_view a, std::string_view b);

// The canonical text of a value: members sorted by dart_compare, no whitespace, numbers in
// their ECMAScript form, a fixed escape set.
std::string write_canonical_json(const vexa::json::value& v);

// The lower-case hex SHA-256 of the canonical text.
std::string wire_hash(const vexa::json::value& v);

// A number as ECMAScript's Number::toString prints it.
std::string dart_to_string(double d);

}  // namespace vexa::sync
