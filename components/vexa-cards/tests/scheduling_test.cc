/*
 * Pins the scheduler's results to exact numbers: interval rounding and limits, the fuzz around an
 * interval, learning steps, reviews, and the text and JSON shown for a card. The review tests fill
 * a ScheduleInput, pass it to schedule_review and compare the outcome, while the fuzz tests pass
 * the random draw in, so no result depends on chance. Stabilities are compared as exact doubles,
 * so even reordering the floating-point arithmetic can fail a test.
 */
#include "vexa/cards/scheduling.h"

#include "vexa/base/testing/zone_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vexa::cards {
namespace {

constexpr std::int64_t kDay = 86400000;

TEST(Scheduling, ReviewIntervalRoundsHalfUpAndClamps) {
  // 0.001 would round to zero days and is raised to one. At the other end 1e9 is held to 36500
  // days.
  EXPECT_EQ(review_interval_ms(0.001), kDay);
  EXPECT_EQ(review_interval_ms(1.49), kDay);
  // The half goes up to 3; rounding half to even would give 2.
  EXPECT_EQ(review_interval_ms(2.5), 3 * kDay);
  EXPECT_EQ(review_interval_ms(3.536243655619573), 4 * kDay);
  EXPECT_EQ(review_interval_ms(1e9), 36500 * kDay);
}

TEST(Scheduling, FuzzSpans) {
  // The last span is cut at the top: 36500 - 1827 = 34673 below, but 36500 itself above, since no
  // interval may pass the maximum.
  const std::pair<std::int64_t, FuzzSpan> cases[] = {
      {3, {2, 4}}, {4, {3, 5}}, {10, {8, 12}}, {30, {27, 33}}, {100, {93, 107}}, {36500, {34673, 36500}},
  };
  for (const auto& [days, span] : cases) {
    EXPECT_EQ(fuzz_span(days).lo, span.lo) << days;
    EXPECT_EQ(fuzz_span(days).hi, span.hi) << days;
  }
  EXPECT_EQ(fuzz_interval_ms(10 * kDay, 0.0), 8 * kDay);
  // For the span 8 to 12 the results fit 8 + draw * 5, rounded half up: a draw of 0.5 gives 10.5
  // and so 11.
  EXPECT_EQ(fuzz_interval_ms(10 * kDay, 0.5), 11 * kDay);
  EXPECT_EQ(fuzz_interval_ms(10 * kDay, 0.9999999), 13 * kDay);  // hi + 1 by the rounding
  // The maximum is applied after the rounding too, so the extra day seen above cannot lead past
  // 36500.
  EXPECT_EQ(fuzz_interval_ms(36500 * kDay, 0.9999999), 36500 * kDay);
  EXPECT_EQ(unit_double(0), 0.0);
  // Converting the largest 64-bit value to double and dividing by 2^64 would give exactly 1.0, so
  // the mapping has to avoid that.
  EXPECT_LT(unit_double(~0ull), 1.0);
}

TEST(Scheduling, LearningStepsAndGraduation) {
  ScheduleInput in;
  in.review_at_ms = 1000000;
  in.step = 0;
  in.rating = 3;
  ScheduleOutcome good = schedule_review(in);
  EXPECT_EQ(good.state, kLearning);
  EXPECT_EQ(good.step, 1);
  // Good at step 0 moves on to step 1 with a wait of ten minutes; Again at step 1 falls back to
  // step 0 and one minute.
  EXPECT_EQ(good.interval_ms, 600000);
  EXPECT_EQ(good.stability, 3.2602);
  EXPECT_FALSE(good.fuzzable);

  in.rating = 4;  // Easy graduates at once: S 16.1507 -> 16 days, fuzzable
  ScheduleOutcome easy = schedule_review(in);
  EXPECT_EQ(easy.state, kReview);
  EXPECT_FALSE(easy.step.has_value());
  EXPECT_EQ(easy.interval_ms, 16 * kDay);
  EXPECT_TRUE(easy.fuzzable);

  in.rating = 1;
  in.step = 1;
  ScheduleOutcome again = schedule_review(in);
  EXPECT_EQ(again.step, 0);
  EXPECT_EQ(again.interval_ms, 60000);
}

TEST(Scheduling, IntervalsOfThreeDaysAndMoreAreFuzzed) {
  // A review card rated Good on the day of its last review: S grows by the same-day factor to
  // 3.1989... (3 days, fuzzed) or 2.3271... (2 days, kept as it is).
  struct Case {
    double stability;
    double grown;
    std::int64_t days;
    bool fuzzable;
  };
  const Case cases[] = {{2.9, 3.1989138300790136, 3, true}, {2.0, 2.3271432694075163, 2, false}};
  for (const Case& c : cases) {
    ScheduleInput in;
    in.state = kReview;
    in.stability = c.stability;
    in.difficulty = 5.0;
    in.last_review_ms = 1000000;
    // One hour after the last review, which keeps the case on the same-day path.
    in.review_at_ms = 1000000 + 3600000;
    in.rating = 3;
    const ScheduleOutcome out = schedule_review(in);
    EXPECT_EQ(out.stability, c.grown) << c.stability;
    EXPECT_EQ(out.interval_ms, c.days * kDay) << c.stability;
    EXPECT_EQ(out.fuzzable, c.fuzzable) << c.stability;
  }
}

TEST(Scheduling, ReviewCardNeverTakesTheFirstRatingInitialisation) {
  ScheduleInput in;
  in.state = kReview;
  in.rating = 3;
  in.review_at_ms = 1000000;
  ScheduleOutcome out = schedule_review(in);  // no memory at all: S 0.001, D 1.0, R 0
  EXPECT_EQ(out.state, kReview);
  // 3.2602 is the stability a first Good rating gives a learning card, so getting it here would
  // mean that the missing memory was taken for a new card.
  EXPECT_NE(out.stability, 3.2602);
  EXPECT_EQ(out.interval_ms, kDay);
}

TEST(Scheduling, ReturnsText) {
  // The words depend on where local midnight falls, and the cases below are worked out for UTC.
  base::testing::ZoneGuard utc;
  const std::int64_t now = 1780000000000;  // 2026-05-28 20:26 UTC
  EXPECT_EQ(returns_text(now - kDay, now), "today");
  // Three hours on is 23:26 of the same date, four hours on is 00:26 of the next: the calendar
  // date decides, not the hours elapsed.
  EXPECT_EQ(returns_text(now + 3 * 3600000, now), "today");
  EXPECT_EQ(returns_text(now + 4 * 3600000, now), "tomorrow");  // past local midnight
  EXPECT_EQ(returns_text(now + 3 * kDay, now), "in 3 days");
  EXPECT_EQ(returns_text(now + 7 * kDay, now), "in 7 days");
  // Seven days is the last distance given as a count; from eight on the date is written, without a
  // year even when it falls in the next one, as in the line below.
  EXPECT_EQ(returns_text(now + 8 * kDay, now), "Jun 5");
  EXPECT_EQ(returns_text(now + 281 * kDay, now), "Mar 5");
  // JSON has no NaN, so a stability of NAN must come out as null.
  EXPECT_EQ(json::write_json(card_state_json(2, NAN, 5, 6, 7, now)),
            R"({"state":2,"stability":null,"due":5,"lastReview":6,"firstReviewedAt":7,"returns":"today"})");
}

}  // namespace
}  // namespace vexa::cards
