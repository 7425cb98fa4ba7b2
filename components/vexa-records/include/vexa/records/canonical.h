// Canonical text of synced records and the orders every device agrees on.
//
// The phone app compares and hashes records with the rules of its own language (UTF-16
// strings, one double-precision number type). This unit reproduces those rules so that two
// devices reach the same verdict on "are these two rows equal" and "which row wins a tie":
//   - `dart_compare` orders strings by UTF-16 code units (not code points);
//   - `write_canonical_json` writes a value with keys in that order, every number as the
//     ECMAScript text of its double, no whitespace and a fixed escape set;
//   - `wire_hash` is SHA-256 of the canonical text, 64 lower-case hex characters.
// Strings are held as UTF-8. All functions are pure and thread-safe.
#pragma once

#include "vexa/base/json.h"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vexa::records {

// Orders two UTF-8 strings by their UTF-16 code units: <0, 0 or >0. A character above U+FFFF
// (a surrogate pair, units D800-DFFF) sorts below the characters U+E000..U+FFFF.
int dart_compare(std::string_view a, std::string_view b);

// Appends / returns the canonical text of a value. Never fails.
void write_canonical_json(std::string& out, const vexa::json::value& v);
std::string write_canonical_json(const vexa::json::value& v);
void write_canonical_json(std::string& out, const vexa::json::object& o);

// The canonical text of the object that a JSON text holds, read straight from the text: the
// same bytes as write_canonical_json of parse_json(json_text). False (and nothing appended) when
// the text is not an object or holds what this reader leaves to parse_json: \u escapes, keys
// with escapes, repeated keys, nesting deeper than 64, or anything that is not valid JSON.
bool write_canonical_object_text(std::string& out, std::string_view json_text);

// The canonical text of an object restricted to some members: with keep_listed, only the
// members named in `names`; otherwise only the members not named there. Used by merge
// tie-breaks that judge part of a record; the same text as canonicalising a filtered copy.
void write_canonical_members(std::string& out, const vexa::json::object& o,
                             std::span<const std::string_view> names, bool keep_listed);

// A double as ECMAScript's Number::toString (radix 10) writes it: "NaN", "Infinity", "0" for
// both zeros, plain digits for 1e-6 <= |d| < 1e21, otherwise "1.5e+300" / "1e-7".
void number_text(std::string& out, double d);
std::string number_text(double d);

// The quoted string with the canonical escape set (\b \t \n \f \r \" \\, other controls as
// \u00xx lower-case, everything else byte for byte: "/", U+007F, U+2028 are not escaped).
using vexa::json::write_json_string;

// The phone app's plain text of a value, as it prints one: strings bare, numbers by
// number_text, lists "[a, 1, null]", maps "{b: true, a: 2.5}" in their own member order.
std::string dart_to_string(const vexa::json::value& v);
void dart_to_string(std::string& out, const vexa::json::value& v);

// SHA-256 of bytes as 64 lower-case hex characters.
std::string sha256_hex(std::string_view bytes);

// SHA-256 hex of the canonical text of a row's data, and that text's length in bytes.
std::string wire_hash(const vexa::json::object& data);
std::string wire_hash(const vexa::json::value& data);
std::size_t canonical_size(const vexa::json::object& data);

// Reads a JSON document carried inside a string field (ink strokes, read-block lists). Such
// texts may hold unpaired UTF-16 surrogate escapes ("\ud83d" cut from its pair), which the
// JSON reader refuses; inside strings each lone surrogate escape reads as U+FFFD (the JSON
// reader's `lone_surrogates_as_replacement`). A valid pair and every other escape are left
// alone; the reader's error is returned unchanged.
std::expected<vexa::json::value, vexa::json::ParseError> parse_json_text(std::string_view text);


}  // namespace vexa::records
