// The stamp rule every local write of a synced row follows, and the calendar arithmetic.
#include "vexa/base/time.h"

#include <gtest/gtest.h>

#include <climits>

namespace vexa::base {
namespace {

TEST(StampRule, AWholeSecondPastTheStoredStampAndNeverBeforeNow) {
  EXPECT_EQ(next_stamp(std::nullopt, 1500), 1000);
  EXPECT_EQ(next_stamp(1'700'000'000'500, 1'700'000'000'200), 1'700'000'001'000);
  EXPECT_EQ(next_stamp(5'000'000, 1000), 5'001'000);  // clock an hour behind
  EXPECT_EQ(next_stamp(INT64_MAX, 0), INT64_MAX);     // saturates instead of wrapping
  EXPECT_EQ(floor_second(-1), -1000);
  EXPECT_EQ(floor_second(1999), 1000);
  EXPECT_EQ(saturating_add(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(saturating_add(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(saturating_int64(-2.9), -2);
  EXPECT_EQ(saturating_int64(1e300), INT64_MAX);
}

TEST(Calendar, DaysAndDates) {
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({1969, 12, 31}), -1);
  EXPECT_EQ(civil_from_days(days_from_civil({2000, 2, 29})), (CivilDate{2000, 2, 29}));
  EXPECT_TRUE(is_real_date(2024, 2, 29));
  EXPECT_FALSE(is_real_date(2023, 2, 29));
  EXPECT_FALSE(is_real_date(1900, 2, 29));
  EXPECT_EQ(format_date({2024, 6, 9}), "2024-06-09");
}

}  // namespace
}  // namespace vexa::base
