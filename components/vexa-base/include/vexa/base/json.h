// JSON foundation shared by every component.
//
// Values are Boost.JSON values: numbers keep the form they were read in (int64, uint64 or
// double) and objects keep their members in insertion order. All JSON text the system
// writes comes from `write_json`; all JSON text it reads goes through `parse_json`, which
// re-reads every floating-point literal with std::from_chars so that a value survives a
// read/write round trip bit for bit (wire hashes depend on it).
//
// Boost 1.81 `object::erase` moves the last member into the hole; use `stable_erase`
// wherever member order matters.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vexa::json {

using value = boost::json::value;
using object = boost::json::object;
using array = boost::json::array;
using string = boost::json::string;

// The deepest nesting of arrays and objects a document may have.
inline constexpr std::size_t kMaxDepth = 127;

struct ParseOptions {
  // A record whose object repeats a key is unreadable when this is set; otherwise the
  // last value wins and keeps the first occurrence's position (as JSON.parse does).
  bool reject_duplicate_keys = false;
  // Text from a web page or the phone app may hold unpaired UTF-16 surrogate escapes
  // ("\ud83d" cut from its pair by JSON.stringify), which JSON refuses; when this is set, each
  // lone surrogate escape inside a string reads as U+FFFD. Pairs and other escapes are unchanged.
  bool lone_surrogates_as_replacement = false;
};

struct ParseError {
  std::string message;
};

std::expected<value, ParseError> parse_json(std::string_view text, ParseOptions options = {});

// Compact text (no whitespace), members in stored order, doubles as the shortest decimal
// that reads back to the same double (0.4, 1.0, 1e21, 5e-324). Non-finite doubles have no
// JSON form and are written as null.
std::string write_json(const value& v);
void write_json_to(std::string& out, const value& v);
void write_json_to(std::string& out, const object& o);

// Appends s as a JSON string literal: quote, backslash and control characters escaped,
// valid UTF-8 copied byte for byte, and U+FFFD written for each maximal part of s that is not
// UTF-8 (as a browser's decoder reads it), so the text is always valid UTF-8.
void write_json_string(std::string& out, std::string_view s);

// The shortest decimal that round-trips a finite double: digits without leading or
// trailing zeros (at least one digit) and the exponent of the first digit, so that
// value = 0.d1d2d3... x 10^(point). "0" with point 1 for zero; the sign is reported apart.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int point = 0;  // position of the decimal point relative to the first digit
};
ShortestDecimal shortest_decimal(double d);

}  // namespace vexa::json
