// Times in synced rows, read the way the phone app reads them.
//
// A row's time member is either a number of milliseconds since the Unix epoch or a date-time
// text in the phone app's format ("2024-05-12T08:00:00+08:00", "20240512T000000Z",
// "2024-05-12 10:20", ...). `parse_dart_time` turns both into one signed 64-bit millisecond
// count, so merges can compare any two times. Texts without a zone are local wall-clock time,
// resolved with the operating system's time-zone rules (TZ / localtime_r): a time that occurs
// twice (clocks set back) takes the earlier instant, a skipped time (clocks set forward) takes
// the offset of one wall-clock hour earlier.
//
// Pure apart from reading the local time-zone rules; callable on any thread. The pattern is
// compiled once and then only read.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexa::records {

// The date-time grammar (anchored; captures assigned leftmost-first as a backtracking engine
// does: "2024051201" is year 202405, month 12, day 01). Groups: 1 year, 2 month, 3 day,
// 4 hour, 5 minute, 6 second, 7 fraction, 8 zone, 9 offset sign, 10 offset hours,
// 11 offset minutes.
inline constexpr std::string_view kDartTimePattern =
    "^([+-]?[0-9]{4,6})-?([0-9][0-9])-?([0-9][0-9])(?:[ T]([0-9][0-9])(?::?([0-9][0-9])(?::?("
    "[0-9][0-9])(?:[.,]([0-9]+))?)?)?( ?[zZ]| ?([-+])([0-9][0-9])(?::?([0-9][0-9]))?)?)?$";

// The largest distance from the epoch a date text may give: 100,000,000 days.
inline constexpr std::int64_t kMaxDartTimeMs = 8'640'000'000'000'000;

// A number (any form) truncated toward zero and saturated to int64 (NaN gives 0); a text by
// the grammar above; anything else (null, bool, array, object) gives nothing.
std::optional<std::int64_t> parse_dart_time(const vexa::json::value& v);
std::optional<std::int64_t> parse_dart_time_text(std::string_view text);
// The same for a text that names its zone ("Z" or an offset) only: an instant that does not depend
// on this machine's time-zone rules, so it may be stored; nothing for a local wall-clock text.
std::optional<std::int64_t> parse_zoned_dart_time_text(std::string_view text);

// The member `key` of a synced record read as a time by the rules above: the one reader of every
// stored stamp (updatedAt, createdAt, field versions), so a local write compares with what any
// device stored. Nothing when the member is missing or is no time.
std::optional<std::int64_t> time_member(const vexa::json::object& record, std::string_view key);

// A double truncated toward zero and saturated to the int64 range; NaN gives 0.
std::int64_t saturating_int64(double d);
// A JSON number taken as a double first (integers to the nearest double), then as above.
std::int64_t saturating_int64(const vexa::json::value& number);

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1-12, day 1-31), and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

// The UTC instant, in ms, of a local wall-clock time given as milliseconds on a UTC-like
// scale (days_from_civil * 86400000 + time of day). Nothing when the wall clock lies outside
// years -262143..262142 or is skipped and so is the hour before it.
std::optional<std::int64_t> local_wall_clock_to_utc_ms(std::int64_t wall_ms);

}  // namespace vexa::records
