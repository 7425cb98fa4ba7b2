#include "vexa/progress/study_day.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <vector>

namespace vexa::progress {
namespace {

using base::civil_from_days;
using base::days_from_civil;
using base::floor_div;
using base::is_real_date;

constexpr std::int64_t kDaySeconds = 86400;

// Integer parsing with the rules of a strict "parse the whole text" reader: an optional
// leading sign ("+" always, "-" only when signed), then at least one ASCII digit.
std::optional<std::int64_t> parse_whole_int(std::string_view s, bool allow_minus) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || (allow_minus && s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

std::optional<std::int64_t> offset_at(std::int64_t t) { return base::local_utc_offset(t); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// localtime_r keeps the zone it loaded first; tzset makes each call follow a zone the user
// changed while the app runs (glibc re-reads the zone only when TZ or /etc/localtime changed).
void follow_system_zone() { ::tzset(); }

// A piece of a day text: digits only, else 0 (an empty piece included). Saturates far beyond any
// calendar year.
std::int64_t day_piece(std::string_view piece) {
  if (piece.empty()) return 0;
  std::int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    value = std::min<std::int64_t>(value * 10 + (c - '0'), 100'000'000);
  }
  return value;
}

std::string day_text(std::int64_t days) {
  const CivilDate d = civil_from_days(days);
  const std::int64_t year = d.year;
  char buf[48];
  const int n = year < 0 ? std::snprintf(buf, sizeof buf, "-%04lld-%02d-%02d",
                                         static_cast<long long>(-year), d.month, d.day)
                         : std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d",
                                         static_cast<long long>(year), d.month, d.day);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

LocalInstants local_time_instants(const CivilDate& date, int hour, int minute, int second) {
  // The wall-clock time read as if it were UTC; every real instant showing that wall time is
  // naive - offset for an offset the zone uses near it. The offsets in force two days either
  // side cover every change that can move a wall time (even a skipped calendar day).
  const std::int64_t naive = days_from_civil(date) * kDaySeconds + hour * 3600 + minute * 60 + second;
  std::vector<std::int64_t> offsets;
  for (std::int64_t probe = -2; probe <= 2; ++probe) {
    if (auto o = offset_at(naive + probe * kDaySeconds)) {
      if (std::find(offsets.begin(), offsets.end(), *o) == offsets.end()) offsets.push_back(*o);
    }
  }
  std::vector<std::int64_t> hits;
  for (std::int64_t o : offsets) {
    const std::int64_t t = naive - o;
    auto actual = offset_at(t);
    if (actual && t + *actual == naive &&
        std::find(hits.begin(), hits.end(), t) == hits.end()) {
      hits.push_back(t);
    }
  }
  std::sort(hits.begin(), hits.end());
  LocalInstants out;
  out.count = static_cast<int>(std::min<std::size_t>(hits.size(), 2));
  if (!hits.empty()) out.first_s = hits.front();
  if (hits.size() > 1) out.second_s = hits[1];
  return out;
}

std::int64_t local_day_start_ms(std::string_view date) {
  if (date.size() < 10) return 0;
  follow_system_zone();
  const std::int64_t year = parse_whole_int(date.substr(0, 4), true).value_or(1970);
  const std::int64_t month = parse_whole_int(date.substr(5, 2), false).value_or(1);
  const std::int64_t day = parse_whole_int(date.substr(8, 2), false).value_or(1);
  if (!is_real_date(year, static_cast<int>(month), static_cast<int>(day))) return 0;
  const CivilDate d{year, static_cast<int>(month), static_cast<int>(day)};
  for (int hour : {4, 5, 6}) {
    const LocalInstants at = local_time_instants(d, hour, 0, 0);
    if (at.count > 0) return at.first_s * 1000;  // the earlier of a repeated hour
  }
  return 0;
}

std::optional<CivilDate> local_date_of_ms(std::int64_t ms) {
  follow_system_zone();
  const std::time_t tt = static_cast<std::time_t>(floor_div(ms, 1000));
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return std::nullopt;
  return CivilDate{static_cast<std::int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday};
}


std::string local_date_text(std::int64_t ms) {
  auto d = local_date_of_ms(ms);
  return d ? base::format_date(*d) : std::string();
}

StudyDayWindow study_day_window(std::int64_t now_ms, std::optional<std::string_view> exam_date) {
  StudyDayWindow w;
  w.now_ms = now_ms;
  if (auto today = local_date_of_ms(now_ms)) {
    // Step calendar dates, not instants: a 23- or 25-hour day falls out of the conversion.
    const std::int64_t today_days = days_from_civil(*today);
    const std::int64_t t = local_day_start_ms(base::format_date(*today));
    std::int64_t study_days = today_days;
    if (now_ms >= t) {
      w.start_ms = t;
    } else {
      study_days = today_days - 1;
      w.start_ms = local_day_start_ms(base::format_date(civil_from_days(study_days)));
    }
    w.end_ms = local_day_start_ms(base::format_date(civil_from_days(study_days + 1)));
  }
  if (exam_date && exam_date->size() >= 10) {
    const std::string_view s = *exam_date;
    bool ok = s[4] == '-' && s[7] == '-';
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) ok = ok && is_ascii_digit(s[i]);
    // A well-formed but impossible date ("2026-02-30") is no date: capping every due time at the
    // epoch would bury the user's cards.
    if (ok) {
      ok = is_real_date(parse_whole_int(s.substr(0, 4), true).value_or(0),
                        static_cast<int>(parse_whole_int(s.substr(5, 2), false).value_or(0)),
                        static_cast<int>(parse_whole_int(s.substr(8, 2), false).value_or(0)));
    }
    if (ok) w.exam_day_start_ms = local_day_start_ms(s.substr(0, 10));
  }
  return w;
}

std::optional<std::string> target_exam_date_setting(const json::object& settings) {
  auto it = settings.find("targetExamDate");
  if (it == settings.end() || !it->value().is_string()) return std::nullopt;
  const auto& s = it->value().get_string();
  return std::string(s.data(), s.size());
}

std::string previous_day(std::string_view day) {
  std::int64_t parts[3] = {1970, 1, 1};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    if (start > day.size()) break;
    const std::size_t dash = day.find('-', start);
    const std::string_view piece =
        day.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    parts[i] = day_piece(piece);
    if (dash == std::string_view::npos) {
      start = day.size() + 1;
    } else {
      start = dash + 1;
    }
  }
  // Month 0 is December of the year before, day 0 the last day of the month before.
  std::int64_t year = parts[0];
  std::int64_t month0 = parts[1] - 1;
  year += month0 >= 0 ? month0 / 12 : -((11 - month0) / 12);
  month0 = ((month0 % 12) + 12) % 12;
  const std::int64_t days =
      days_from_civil(CivilDate{year, static_cast<int>(month0 + 1), 1}) + (parts[2] - 1);
  return day_text(days - 1);
}

std::vector<std::string> last_seven_days(std::string_view today) {
  std::vector<std::string> days{std::string(today)};
  for (int i = 0; i < 6; ++i) days.insert(days.begin(), previous_day(days.front()));
  return days;
}

}  // namespace vexa::progress
