// The study day: the unit in which flashcard scheduling counts the user's day.
//
// A study day runs from 04:00 local time to 04:00 local time the next day, so that studying
// after midnight still counts for the day on which it began. Where a clock change skips
// 04:00 the day starts at 05:00, and if that is skipped too, at 06:00. Where 04:00 occurs
// twice the day starts at the first of the two.
//
// Everything here uses the operating system's current time zone at the moment of each call
// (TZ / /etc/localtime through localtime_r) and keeps no zone of its own. Local wall-clock
// times are converted to instants by probing the zone's offsets with timegm/localtime_r, never
// with mktime, whose answers for skipped and repeated hours depend on tm_isdst guesses.
//
// All instants are integer milliseconds since the Unix epoch. Calendar dates are "%Y-%m-%d".
// Pure functions of their arguments and the zone; safe on any thread.
#pragma once

#include "vexa/base/time.h"

#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::progress {

using base::CivilDate;

struct StudyDayWindow {
  std::optional<std::int64_t> exam_day_start_ms;  // 04:00-rule start of the target exam date
  std::int64_t now_ms = 0;
  std::int64_t start_ms = 0;  // start of the current study day
  std::int64_t end_ms = 0;    // start of the next study day (exclusive end)
};

// The instant of 04:00 local time on the date (05:00 or 06:00 when the earlier hours do not
// exist); 0 when the text has fewer than 10 bytes, names no real date, or none of the three
// hours exists. Only bytes 0-3 (year), 5-6 (month) and 8-9 (day) are read; a part that is not
// a number reads as 1970, 1 and 1.
std::int64_t local_day_start_ms(std::string_view date);

// The study day containing now_ms, and the start of the exam day when exam_date is a
// "YYYY-MM-DD" text (anything after the tenth byte is ignored). Never fails.
StudyDayWindow study_day_window(std::int64_t now_ms, std::optional<std::string_view> exam_date);

// The settings' "targetExamDate" when it is a JSON string, copied unchanged.
std::optional<std::string> target_exam_date_setting(const json::object& settings);

// --- Local dates ---

// The local calendar date of an instant; absent when the zone cannot convert it.
std::optional<CivilDate> local_date_of_ms(std::int64_t ms);

// The local calendar date of an instant as "%Y-%m-%d": the one local-date rule of every route
// (the date a finished quiz or a cram round is logged under: local midnight, not the 04:00 study
// day). It follows a zone the user changes while the program runs. Empty when the instant
// cannot be converted.
std::string local_date_text(std::int64_t ms);

// The day before a "YYYY-MM-DD" text; missing pieces read as 1970, 1 and 1, pieces that are not
// whole numbers as 0 (so "2024" gives "2023-12-31").
std::string previous_day(std::string_view day);

// The seven day texts ending with `today`, oldest first.
std::vector<std::string> last_seven_days(std::string_view today);

// The instants at which the local wall-clock time (date, hour:minute:second) occurs, earliest
// first: none for a skipped time, two for a repeated one. Exposed for the tests.
struct LocalInstants {
  int count = 0;
  std::int64_t first_s = 0;
  std::int64_t second_s = 0;
};
LocalInstants local_time_instants(const CivilDate& date, int hour, int minute, int second);

}  // namespace vexa::progress
