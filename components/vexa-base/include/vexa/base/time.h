// Saturating time arithmetic and the proleptic Gregorian calendar: the integer rules every
// component stamps and compares times with. Instants are milliseconds since the Unix epoch.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexa::base {

// a / b rounded toward minus infinity (b > 0).
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// A double cut toward zero and saturated to the signed 64-bit range; NaN gives 0.
std::int64_t saturating_int64(double d);
// a + b without wrapping: saturated at the ends of the signed 64-bit range.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

// ms rounded down to a whole second (toward minus infinity).
std::int64_t floor_second(std::int64_t ms);
// The stamp of a local write that must win a later-stamp-wins merge: a whole second at least one
// second after the stored stamp, and not before now's second. floor_second(now) without one.
std::int64_t next_stamp(std::optional<std::int64_t> stored, std::int64_t now);

struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(const CivilDate& d);
CivilDate civil_from_days(std::int64_t days);
bool is_real_date(std::int64_t year, int month, int day);

// "%Y-%m-%d" of a civil date (four-digit year, zero padded).
std::string format_date(const CivilDate& d);

// The local zone's offset from UTC (seconds east) at an instant given in whole seconds, by the
// zone the process has loaded; nothing when it cannot be converted.
std::optional<long> local_utc_offset(std::int64_t unix_seconds);

}  // namespace vexa::base
