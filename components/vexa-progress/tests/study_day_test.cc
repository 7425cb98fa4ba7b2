#include "vexa/progress/study_day.h"

#include "vexa/base/testing/zone_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vexa::progress {
namespace {

using base::testing::ZoneGuard;


constexpr std::int64_t kHour = 3600000;

// UTC instant in ms of a civil date and time.
std::int64_t utc_ms(std::int64_t y, int m, int d, int h, int min = 0) {
  return (base::days_from_civil({y, m, d}) * 86400 + h * 3600 + min * 60) * 1000;
}

TEST(StudyDay, DayStartsAtFourLocalAndTheMillisecondBeforeBelongsToYesterday) {
  ZoneGuard tz("Asia/Manila");  // UTC+8, no daylight saving
  const std::int64_t four = utc_ms(2026, 3, 10, 4) - 8 * kHour;
  EXPECT_EQ(local_day_start_ms("2026-03-10"), four);

  StudyDayWindow at = study_day_window(four, std::nullopt);
  EXPECT_EQ(at.start_ms, four);
  EXPECT_EQ(at.end_ms, four + 24 * kHour);
  EXPECT_EQ(at.now_ms, four);
  EXPECT_FALSE(at.exam_day_start_ms.has_value());

  StudyDayWindow before = study_day_window(four - 1, std::nullopt);
  EXPECT_EQ(before.start_ms, four - 24 * kHour);
  EXPECT_EQ(before.end_ms, four);
}

TEST(StudyDay, DaylightSavingTransitionsOfNewYork) {
  ZoneGuard tz("America/New_York");
  // 2026-03-08: 02:00 EST jumps to 03:00 EDT; 04:00 exists and is EDT (UTC-4).
  const std::int64_t mar8 = utc_ms(2026, 3, 8, 8);
  EXPECT_EQ(local_day_start_ms("2026-03-08"), mar8);
  StudyDayWindow spring = study_day_window(mar8 - 1, std::nullopt);  // just before 04:00 EDT
  EXPECT_EQ(spring.start_ms, utc_ms(2026, 3, 7, 9));  // 04:00 EST
  EXPECT_EQ(spring.end_ms, mar8);
  EXPECT_EQ(spring.end_ms - spring.start_ms, 23 * kHour);

  // 2026-11-01: 02:00 EDT falls back to 01:00 EST; the study day of Oct 31 lasts 25 hours.
  StudyDayWindow fall = study_day_window(utc_ms(2026, 11, 1, 6), std::nullopt);  // 01:00 EDT
  EXPECT_EQ(fall.start_ms, utc_ms(2026, 10, 31, 8));
  EXPECT_EQ(fall.end_ms, utc_ms(2026, 11, 1, 9));
  EXPECT_EQ(fall.end_ms - fall.start_ms, 25 * kHour);
  EXPECT_LE(fall.start_ms, fall.now_ms);
  EXPECT_LT(fall.now_ms, fall.end_ms);
}

TEST(StudyDay, ZoneWhoseChangesSkipAndRepeatFour) {
  // Asia/Baku (2015) moved its clocks at 04:00: forward to 05:00 in March, and back from
  // 05:00 to 04:00 in October, so 04:00 was first skipped and later repeated.
  ZoneGuard tz("Asia/Baku");
  EXPECT_EQ(local_time_instants({2015, 3, 29}, 4, 30, 0).count, 0);
  const std::int64_t five = utc_ms(2015, 3, 29, 0);  // 05:00 at UTC+5
  EXPECT_EQ(local_day_start_ms("2015-03-29"), five);
  StudyDayWindow before = study_day_window(five - 1, std::nullopt);
  EXPECT_EQ(before.start_ms, utc_ms(2015, 3, 28, 0));  // 04:00 at UTC+4
  EXPECT_EQ(before.end_ms, five);
  // 05:00 at UTC+5 is the instant 04:00 at UTC+4 would have been: 24 hours elapse.
  EXPECT_EQ(before.end_ms - before.start_ms, 24 * kHour);
  EXPECT_EQ(study_day_window(five, std::nullopt).start_ms, five);

  const LocalInstants both = local_time_instants({2015, 10, 25}, 4, 0, 0);
  ASSERT_EQ(both.count, 2);
  EXPECT_EQ(both.second_s - both.first_s, 3600);
  const std::int64_t first_four = utc_ms(2015, 10, 24, 23);  // 04:00 at UTC+5
  EXPECT_EQ(local_day_start_ms("2015-10-25"), first_four);
  // The second 04:00 already lies inside the day that began at the first one.
  StudyDayWindow repeated = study_day_window(first_four + kHour, std::nullopt);
  EXPECT_EQ(repeated.start_ms, first_four);
  EXPECT_EQ(repeated.end_ms - repeated.start_ms, 25 * kHour);
}

TEST(StudyDay, JumpOverFourAndFiveUsesSix) {
  ZoneGuard tz("XST-3XDT-5,M3.5.0/4,M10.5.0/4");  // two hours forward at 04:00
  EXPECT_EQ(local_day_start_ms("2026-03-29"), utc_ms(2026, 3, 29, 1));  // 06:00 at UTC+5
}

TEST(StudyDay, SkippedDateHasNoStart) {
  // Pacific/Apia skipped 2011-12-30 entirely: none of 04:00, 05:00, 06:00 exists.
  ZoneGuard tz("Pacific/Apia");
  EXPECT_EQ(local_day_start_ms("2011-12-30"), 0);
  EXPECT_NE(local_day_start_ms("2011-12-31"), 0);
  EXPECT_NE(local_day_start_ms("2011-12-29"), 0);
}

TEST(StudyDay, DateTextParsing) {
  ZoneGuard tz("UTC");
  struct Case {
    const char* text;
    std::int64_t want;
  };
  const Case cases[] = {
      {"2026-06-01", utc_ms(2026, 6, 1, 4)},
      {"2026-06-01T12:00:00", utc_ms(2026, 6, 1, 4)},
      {"2024-02-29", utc_ms(2024, 2, 29, 4)},
      {"2026-02-30", 0},
      {"2026-13-01", 0},
      {"2026-6-1", 0},                          // fewer than 10 bytes
      {"abcd-06-01", utc_ms(1970, 6, 1, 4)},    // a year that is not a number reads as 1970
      {"2026-xx-yy", utc_ms(2026, 1, 1, 4)},
      {"2026/06/01", utc_ms(2026, 6, 1, 4)},    // bytes 4 and 7 are not looked at
      {"+999-+6-+1", utc_ms(999, 6, 1, 4)},
      {"2026-06-0", 0},                         // fewer than 10 bytes
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(local_day_start_ms(c.text), c.want) << c.text;
}

TEST(StudyDay, ExamDateSetting) {
  ZoneGuard tz("UTC");
  const std::int64_t now = utc_ms(2026, 5, 1, 12);
  EXPECT_EQ(study_day_window(now, "2026-06-01").exam_day_start_ms, utc_ms(2026, 6, 1, 4));
  EXPECT_EQ(study_day_window(now, "2026-06-01 09:00").exam_day_start_ms, utc_ms(2026, 6, 1, 4));
  // An impossible date is no date (it must not cap due times at the epoch).
  for (const char* bad : {"2026-02-30", "2026-13-01", "2026-00-10", "2026-6-1", "", "2026-06-0\xc3\xa9", "+026-06-01",
                          "2026/06/01", "2026-06 01"}) {
    EXPECT_FALSE(study_day_window(now, bad).exam_day_start_ms.has_value()) << bad;
  }

  json::object settings;
  EXPECT_FALSE(target_exam_date_setting(settings));
  settings["targetExamDate"] = nullptr;
  EXPECT_FALSE(target_exam_date_setting(settings));
  settings["targetExamDate"] = 20260601;
  EXPECT_FALSE(target_exam_date_setting(settings));
  settings["targetExamDate"] = "not a date";
  EXPECT_EQ(target_exam_date_setting(settings), std::optional<std::string>("not a date"));
}

TEST(StudyDay, LocalDateText) {
  ZoneGuard tz("Asia/Manila");
  // 2026-03-10 17:30 UTC is 01:30 on the 11th in Manila: the calendar date, not the study day.
  EXPECT_EQ(local_date_text(utc_ms(2026, 3, 10, 17, 30)), "2026-03-11");
  EXPECT_EQ(base::civil_from_days(base::days_from_civil({2000, 2, 29})), (CivilDate{2000, 2, 29}));
  EXPECT_EQ(base::days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(base::days_from_civil({1969, 12, 31}), -1);
}

}  // namespace
}  // namespace vexa::progress
