#include "vexa/records/dart_time.h"

#include "vexa/base/testing/zone_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vexa::records {
namespace {

using vexa::json::value;


std::optional<std::int64_t> text(std::string_view t) {
  return parse_dart_time(value(vexa::json::string(t)));
}

TEST(DartTime, PatternIsTheAgreedText) { EXPECT_EQ(kDartTimePattern.size(), 172u); }

TEST(DartTime, Numbers) {
  auto v = [](std::string_view json) { return parse_dart_time(*vexa::json::parse_json(json)); };
  EXPECT_EQ(v("1715472000000"), 1715472000000);
  EXPECT_EQ(v("1.9"), 1);
  EXPECT_EQ(v("-1.9"), -1);
  EXPECT_EQ(v("1e300"), INT64_MAX);
  EXPECT_EQ(v("-1e300"), INT64_MIN);
  EXPECT_EQ(v("1e18"), 1000000000000000000);
  EXPECT_EQ(v("9007199254740993"), 9007199254740992);  // through the nearest double
  EXPECT_EQ(v("18446744073709551615"), INT64_MAX);
  EXPECT_EQ(saturating_int64(std::nan("")), 0);
}

TEST(DartTime, OtherValuesAreNotTimes) {
  for (const char* json : {"null", "true", "[1]", R"({"a":1})"}) {
    EXPECT_EQ(parse_dart_time(*vexa::json::parse_json(json)), std::nullopt) << json;
  }
}

TEST(DartTime, TextsWithZone) {
  struct Case { const char* text; std::optional<std::int64_t> ms; };
  const Case cases[] = {
      {"2024-05-12T00:00:00Z", 1715472000000},
      {"20240512T000000Z", 1715472000000},
      {"2024-05-12 08:00+08:00", 1715472000000},
      {"2024-05-12T08:00:00+0800", 1715472000000},
      {"2024-05-11T19:00:00.000-05:00", 1715472000000},
      {"2024-05-12T00:00:00.0009Z", 1715472000000},
      {"2024-05-12T00:00:00,5Z", 1715472000500},
      {"2024-05-12T00:00:00.123456789Z", 1715472000123},
      {"2024-05-12T10:20:30 z", 1715509230000},
      {"2024-05-12T10:20:30 +05", 1715491230000},
      // An offset's minutes count too: +05:30 is 330 minutes east, -03:45 is 225 minutes west.
      {"2024-05-12T05:30:00+05:30", 1715472000000},
      {"2024-05-12T0530+0530", 1715472000000},
      {"2024-05-11T20:15:00-03:45", 1715472000000},
      {"+002024-05-12T00:00:00Z", 1715472000000},
      {"2024-13-01T00:00:00Z", 1735689600000},   // month 13 is next January
      {"2024-00-15T00:00:00Z", 1702598400000},   // month 00 is December of the year before
      {"2024-02-30T00:00:00Z", 1709251200000},   // = 2024-03-01
      {"2024-03-00T00:00:00Z", 1709164800000},   // day 0 = 2024-02-29
      {"2024-05-11T24:00:00Z", 1715472000000},   // hour 24 is the next midnight
      {"2024-05-11T23:59:60Z", 1715472000000},
      {"-0001-01-01T00:00:00Z", -62198755200000},
      {"1969-12-31T23:59:59.9995Z", 0},          // microseconds / 1000, toward zero
      {"1969-12-31T23:59:59.999Z", -1},
      {"+275760-09-13T00:00:00Z", 8640000000000000},
      {"-271821-04-20T00:00:00Z", -8640000000000000},
      {"+275760-09-13T00:00:00.001Z", std::nullopt},
      {"-271821-04-19T23:59:59.999Z", std::nullopt},
      {"2024-5-12", std::nullopt},
      {"2024-05-12t10:20", std::nullopt},
      {"2024-05-12T10:20:30.Z", std::nullopt},
      {"12:00", std::nullopt},
      {"", std::nullopt},
      {"2024-05-12\n", std::nullopt},
      {" 2024-05-12Z", std::nullopt},
      {"2024-05-12T10:20:30+5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.text), c.ms) << c.text;
}

TEST(DartTime, HugeTextsAreReadWithoutDeepRecursion) {
  const std::string digits(1'000'000, '1');
  EXPECT_EQ(text("2024-05-12T00:00:00." + digits + "Z"), 1715472000111);
  EXPECT_EQ(text("2024-05-12T00:00:00." + digits + "x"), std::nullopt);
  EXPECT_EQ(text(digits), std::nullopt);
  EXPECT_EQ(text("2024-05-12T00:00:00.5Z" + std::string(100000, ' ')), std::nullopt);
  EXPECT_EQ(text("2024-05-12T00:00:00.12345678901234567890123Z"), 1715472000123);
}

TEST(DartTime, CapturesAreLeftmostFirst) {
  base::testing::ZoneGuard tz("UTC0");
  // Year 202405, month 12, day 01.
  EXPECT_EQ(text("2024051201"), days_from_civil(202405, 12, 1) * 86400000);
  // The shortest text: eight digits of a date.
  EXPECT_EQ(text("20240512"), 1715472000000);
}

TEST(DartTime, LocalTimeUsesTheZoneRules) {
  {
    base::testing::ZoneGuard tz("Asia/Shanghai");
    EXPECT_EQ(text("2024-05-12"), 1715443200000);
  }
  {
    base::testing::ZoneGuard tz("America/New_York");
    // Plain days on both sides of the spring change: EST (-5), then EDT (-4).
    EXPECT_EQ(text("2024-03-09T12:00"), text("2024-03-09T17:00Z"));
    EXPECT_EQ(text("2024-03-11T12:00"), text("2024-03-11T16:00Z"));
    // 02:30 on 10 March does not exist: the offset of 01:30 (EST) applies.
    EXPECT_EQ(text("2024-03-10T02:30"), text("2024-03-10T07:30Z"));
    EXPECT_EQ(text("2024-03-10T03:30"), text("2024-03-10T07:30Z"));
    // 01:30 on 3 November happens twice: the earlier instant (EDT) is taken.
    EXPECT_EQ(text("2024-11-03T01:30"), text("2024-11-03T05:30Z"));
    EXPECT_EQ(text("2024-11-03T00:59:59.999"), text("2024-11-03T04:59:59.999Z"));
    EXPECT_EQ(text("2024-11-03T02:00"), text("2024-11-03T07:00Z"));
  }
  {
    base::testing::ZoneGuard tz("Europe/London");
    EXPECT_EQ(text("2024-03-30T12:00"), text("2024-03-30T12:00Z"));
    EXPECT_EQ(text("2024-03-31T01:30"), text("2024-03-31T01:30Z"));  // skipped: GMT applies
    EXPECT_EQ(text("2024-03-31T12:00"), text("2024-03-31T11:00Z"));
    EXPECT_EQ(text("2024-10-27T01:30"), text("2024-10-27T00:30Z"));  // twice: BST first
    EXPECT_EQ(text("2024-10-27T12:00"), text("2024-10-27T12:00Z"));
    // A local time before the epoch with a microsecond remainder rounds toward zero.
    EXPECT_EQ(text("1960-01-01T00:00:00.0005"), *text("1960-01-01T00:00:00Z") + 1);
  }
}

TEST(DartTime, LocalWallClockOutOfRange) {
  base::testing::ZoneGuard tz("UTC0");
  EXPECT_EQ(local_wall_clock_to_utc_ms(days_from_civil(262142, 12, 31) * 86400000),
            days_from_civil(262142, 12, 31) * 86400000);
  EXPECT_EQ(local_wall_clock_to_utc_ms(days_from_civil(262143, 1, 1) * 86400000), std::nullopt);
  EXPECT_EQ(local_wall_clock_to_utc_ms(days_from_civil(-262144, 12, 31) * 86400000), std::nullopt);
  // Within the range of date texts, but outside the wall clocks the zone rules cover.
  EXPECT_EQ(text("-271821-04-20"), std::nullopt);
  EXPECT_EQ(text("-271821-04-20T00Z"), -8640000000000000);
  EXPECT_EQ(text("2024-05-12Z"), std::nullopt);  // a zone needs a time
  EXPECT_EQ(text("-262143-01-01"), days_from_civil(-262143, 1, 1) * 86400000);
}

TEST(DartTime, CivilDays) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
  for (std::int64_t d : {-1000000, -719469, -1, 0, 59, 60, 11016, 2932896}) {
    std::int64_t y;
    unsigned m, day;
    civil_from_days(d, y, m, day);
    EXPECT_EQ(days_from_civil(y, m, day), d);
  }
}

}  // namespace
}  // namespace vexa::records
