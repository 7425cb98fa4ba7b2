/*
 * Does integer time arithmetic on Unix milliseconds, seconds and day numbers, and converts between
 * day numbers and calendar dates. Division that rounds down underlies both, so instants before
 * 1970 land in the right second and early dates in the right 400-year era. Apart from the time
 * zone lookup, results depend on the arguments alone.
 */
#include "vexa/base/time.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace vexa::base {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // The built-in division rounds toward zero: -1 / 1000 gives 0 with remainder -1, so the quotient
  // drops to -1. The divisor must not be zero.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t saturating_int64(double d) {
  if (std::isnan(d)) return 0;
  // This bound is 2^63, which a double holds exactly but int64 does not; casting it would be
  // undefined. -2^63 does fit, hence the strict comparison below.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(d));
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Addition overflows only when both operands have the same sign, so b's sign alone tells which
    // end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::int64_t floor_second(std::int64_t ms) { return floor_div(ms, 1000) * 1000; }

std::int64_t next_stamp(std::optional<std::int64_t> stored, std::int64_t now) {
  const std::int64_t second = floor_second(now);
  if (!stored) return second;
  // Moves at least one second past the stored stamp even if the clock stalls or goes back: stored
  // 5400 with now 5900 gives 6000.
  return std::max(saturating_add(floor_second(*stored), 1000), second);
}

std::int64_t days_from_civil(const CivilDate& d) {
  // Howard Hinnant's algorithm, proleptic Gregorian.
  const std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = d.month;
  // Years start in March here, putting the leap day last. 1970-01-01 is day 306 of year 1969, and
  // the final subtraction makes it day 0.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the era's leap days before dividing by 365; its last day, 146096, becomes 145999 and
  // so stays in year 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<int>(m), static_cast<int>(d)};
}

bool is_real_date(std::int64_t year, int month, int day) {
  // The month must be checked before it indexes the table.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = (month == 2 && leap) ? 29 : kDays[month - 1];
  return day <= last;
}

std::string format_date(const CivilDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(d.year), d.month, d.day);
  return buf;
}

// Gives the offset in force at that instant, in seconds east of UTC, so daylight saving time is
// included.
std::optional<long> local_utc_offset(std::int64_t unix_seconds) {
  const std::time_t tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return std::nullopt;
  return tm.tm_gmtoff;
}

}  // namespace vexa::base
