#include "vexa/records/dart_time.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <regex>
#include <string>

namespace vexa::records {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kMinWallYear = -262143;
constexpr std::int64_t kMaxWallYear = 262142;
// Longer than any text the grammar accepts once digit runs are cut to 16:
// "+202405-12-31T23:59:59." + 16 digits + " +08:00" is 46 characters.
constexpr std::size_t kLongestMatch = 64;

const std::regex& dart_time_regex() {
  // Compiled once (thread-safe static initialisation), then only read.
  static const std::regex re(std::string(kDartTimePattern), std::regex::ECMAScript);
  return re;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t read_int(const std::csub_match& m) {
  if (!m.matched) return 0;
  const char* first = m.first;
  const char* last = m.second;
  bool negative = false;
  if (first != last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
  }
  std::int64_t v = 0;
  std::from_chars(first, last, v);
  return negative ? -v : v;
}

// The offset from UTC (seconds, east positive) in force at instant t; nothing when the C
// library cannot represent it.
std::optional<long> offset_at(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

bool wall_clock_in_range(std::int64_t wall_s) {
  std::int64_t year;
  unsigned month, day;
  civil_from_days(floor_div(wall_s, 86400), year, month, day);
  return year >= kMinWallYear && year <= kMaxWallYear;
}

// The offset of the earliest instant the local zone maps this wall-clock second to, or
// nothing when the zone skips it. The candidates are the offsets in force a day either side
// (no zone's offset reaches a day); one is right when the instant it gives has that offset.
std::optional<long> resolve_wall_clock(std::int64_t wall_s) {
  std::optional<std::int64_t> best_instant;
  long best_offset = 0;
  for (std::int64_t probe : {wall_s - 86400, wall_s, wall_s + 86400}) {
    std::optional<long> candidate = offset_at(static_cast<std::time_t>(probe));
    if (!candidate) continue;
    const std::int64_t instant = wall_s - *candidate;
    std::optional<long> actual = offset_at(static_cast<std::time_t>(instant));
    if (!actual || *actual != *candidate) continue;
    if (!best_instant || instant < *best_instant) {
      best_instant = instant;
      best_offset = *candidate;
    }
  }
  if (!best_instant) return std::nullopt;
  return best_offset;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

std::int64_t saturating_int64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(d));
}

std::int64_t saturating_int64(const vexa::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return saturating_int64(static_cast<double>(v.get_int64()));
    case boost::json::kind::uint64: return saturating_int64(static_cast<double>(v.get_uint64()));
    case boost::json::kind::double_: return saturating_int64(v.get_double());
    default: return 0;
  }
}

std::optional<std::int64_t> local_wall_clock_to_utc_ms(std::int64_t wall_ms) {
  const std::int64_t wall_s = floor_div(wall_ms, 1000);
  if (!wall_clock_in_range(wall_s)) return std::nullopt;
  std::optional<long> offset = resolve_wall_clock(wall_s);
  if (!offset) {
    // Skipped by a clock change: use the offset of the wall-clock time an hour earlier.
    const std::int64_t earlier = wall_s - 3600;
    if (!wall_clock_in_range(earlier)) return std::nullopt;
    offset = resolve_wall_clock(earlier);
    if (!offset) return std::nullopt;
  }
  return wall_ms - static_cast<std::int64_t>(*offset) * 1000;
}

namespace {

std::optional<std::int64_t> parse_text(std::string_view text, bool zoned_only) {
  // Cheap refusals before the regular expression: the grammar needs at least 8 characters
  // and starts with a sign or a digit.
  if (text.size() < 8) return std::nullopt;
  const char c0 = text.front();
  if (!(c0 == '+' || c0 == '-' || (c0 >= '0' && c0 <= '9'))) return std::nullopt;

  // The backtracking matcher recurses once per character it consumes, so an endless digit
  // run from another device could exhaust the stack. Only the fraction may be longer than 10
  // digits and only its first 6 count: cut every run of digits to 16 before matching (the
  // verdict and the captures that are read stay the same), then refuse what is still too
  // long to match at all.
  std::string shortened;
  if (text.size() > kLongestMatch) {
    std::size_t run = 0;
    for (char c : text) {
      run = (c >= '0' && c <= '9') ? run + 1 : 0;
      if (run <= 16) shortened.push_back(c);
      if (shortened.size() > kLongestMatch) return std::nullopt;
    }
    text = shortened;
  }

  std::cmatch m;
  if (!std::regex_search(text.data(), text.data() + text.size(), m, dart_time_regex())) {
    return std::nullopt;
  }
  std::int64_t year = read_int(m[1]);
  const std::int64_t month = read_int(m[2]);
  const std::int64_t day = read_int(m[3]);
  const std::int64_t hour = read_int(m[4]);
  std::int64_t minute = read_int(m[5]);
  const std::int64_t second = read_int(m[6]);

  std::int64_t micros = 0;
  if (m[7].matched) {
    const char* p = m[7].first;
    for (int i = 0; i < 6; ++i) {
      micros = micros * 10 + ((p != m[7].second) ? (*p++ - '0') : 0);
    }
  }
  const std::int64_t millis = micros / 1000;
  const std::int64_t micro_rest = micros % 1000;

  const bool utc = m[8].matched;
  if (zoned_only && !utc) return std::nullopt;
  if (utc && m[9].matched) {
    const std::int64_t offset = 60 * read_int(m[10]) + read_int(m[11]);
    minute += *m[9].first == '+' ? -offset : offset;
  }

  // Proleptic Gregorian, no range validation: month 13 is next January, day 0 the last
  // day of the previous month, hour 24 the next midnight.
  const std::int64_t m0 = month - 1;
  year += floor_div(m0, 12);
  const auto norm_month = static_cast<unsigned>(m0 - floor_div(m0, 12) * 12 + 1);
  const std::int64_t days = days_from_civil(year, norm_month, 1) + (day - 1);
  std::int64_t ms = days * kMsPerDay + hour * 3'600'000 + minute * 60'000 + second * 1000 + millis;

  if (!utc) {
    std::optional<std::int64_t> instant = local_wall_clock_to_utc_ms(ms);
    if (!instant) return std::nullopt;
    ms = *instant;
  }
  if (ms > kMaxDartTimeMs || ms < -kMaxDartTimeMs) return std::nullopt;
  // The time is microseconds / 1000 truncated toward zero.
  if (ms < 0 && micro_rest > 0) ms += 1;
  return ms;
}

}  // namespace

std::optional<std::int64_t> parse_dart_time_text(std::string_view text) { return parse_text(text, false); }

std::optional<std::int64_t> parse_zoned_dart_time_text(std::string_view text) { return parse_text(text, true); }

std::optional<std::int64_t> parse_dart_time(const vexa::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return saturating_int64(v);
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      return parse_dart_time_text(std::string_view(s.data(), s.size()));
    }
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> time_member(const vexa::json::object& record, std::string_view key) {
  const vexa::json::value* v = record.if_contains(key);
  if (v == nullptr) return std::nullopt;
  return parse_dart_time(*v);
}

}  // namespace vexa::records
