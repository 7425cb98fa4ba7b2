#include "vexa/cards/fsrs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexa::cards::fsrs {
namespace {

constexpr std::int64_t kT0 = 1780000000000;  // an arbitrary whole-second instant

FsrsMemory first_rated(std::int64_t rating) {
  FsrsMemory m;
  fsrs_step({rating, std::nullopt, kT0}, m);
  m.last_review_ms = kT0;
  return m;
}

TEST(Fsrs, FirstRatingPerRating) {
  struct Case {
    std::int64_t rating;
    double s, d;
  };
  const Case cases[] = {
      {1, 0.2172, 7.0114},
      {2, 1.1771, 6.243132948566265},
      {3, 3.2602, 4.884631634813845},
      {4, 16.1507, 2.482438522375996},
  };
  for (const Case& c : cases) {
    FsrsMemory m = first_rated(c.rating);
    EXPECT_DOUBLE_EQ(*m.stability, c.s) << c.rating;
    EXPECT_EQ(*m.difficulty, c.d) << c.rating;  // exact: the peers compute the same bits
  }
}

TEST(Fsrs, GoodThenEachRatingThreeDaysLater) {
  EXPECT_EQ(retrievability(3.0, 3.2602), 0.9060012221881756);
  struct Case {
    std::int64_t rating;
    double s;
  };
  const Case cases[] = {
      {1, 1.0988256704705697},
      {2, 5.027571591481219},
      {3, 11.326706579101865},
      {4, 27.46294633993724},
  };
  for (const Case& c : cases) {
    FsrsMemory m = first_rated(3);
    fsrs_step({c.rating, 3, kT0 + 3 * kDayMs}, m);
    EXPECT_EQ(*m.stability, c.s) << c.rating;
    if (c.rating == 3) {
      EXPECT_EQ(*m.difficulty, 4.868056502338024);
    }
    EXPECT_EQ(m.last_review_ms, kT0);  // left alone
  }
}

TEST(Fsrs, SameDayReviews) {
  FsrsMemory good = first_rated(3);
  fsrs_step({3, 0, kT0 + 600000}, good);
  EXPECT_EQ(*good.stability, 3.536243655619573);
  EXPECT_EQ(*good.stability, 3.2602 * 1.0846707734554852);

  FsrsMemory again = first_rated(3);
  fsrs_step({1, 0, kT0 + 600000}, again);
  EXPECT_EQ(*again.stability, 0.7833819093752047);

  // Again and Hard may lower stability on the same day; Good and Easy never do, however large it
  // is (their growth factor would fall below 1 at these stabilities).
  struct Case {
    double s;
    std::int64_t rating;
    double want;
  };
  const Case cases[] = {
      {3.2602, 2, 1.6644005848819015},
      {100.0, 3, 100.0},
      {10000.0, 4, 10000.0},
  };
  for (const Case& c : cases) {
    FsrsMemory m{std::nullopt, c.s, 5.0, kT0};
    fsrs_step({c.rating, 0, kT0 + 600000}, m);
    EXPECT_EQ(*m.stability, c.want) << c.s << " rated " << c.rating;
  }
}

TEST(Fsrs, ForgettingIsCappedBelowTheOldStability) {
  // Stability without a last review (R = 0): the forget formula gives 0.9314..., more than the
  // card had; the cap S / 1.2854380047560028 takes over.
  FsrsMemory m{std::nullopt, 0.2172, 7.0114, std::nullopt};
  fsrs_step({1, std::nullopt, kT0}, m);
  EXPECT_EQ(*m.stability, 0.1689696424070083);
}

TEST(Fsrs, RetrievabilityAfterTDays) {
  // R = (t*F/S + 1)^-0.2 is exactly 0.9 when t equals S.
  EXPECT_NEAR(retrievability(10.0, 10.0), 0.9, 1e-15);
  EXPECT_EQ(retrievability(0.0, 5.0), 1.0);
  EXPECT_LT(retrievability(100.0, 5.0), retrievability(10.0, 5.0));
}

TEST(Fsrs, SequenceOfRatings) {
  // Good, Good three days later, Again ten days after that, Good the next day: each step feeds
  // the next; the figures are what the formulas give in this order of operations.
  FsrsMemory m = first_rated(3);
  std::int64_t t = kT0;
  const std::pair<std::int64_t, std::int64_t> steps[] = {{3, 3}, {1, 10}, {3, 1}};
  for (auto [rating, days] : steps) {
    t += days * kDayMs;
    fsrs_step({rating, days, t}, m);
    m.last_review_ms = t;
  }
  // Cross-checked with an independent evaluation of the same formulas.
  EXPECT_EQ(*m.stability, 4.223884905085976);
  EXPECT_EQ(*m.difficulty, 7.193395680495325);
}

TEST(Fsrs, MissingLastReviewForgetsMost) {
  FsrsMemory m{std::nullopt, 5.0, 5.0, std::nullopt};
  fsrs_step({3, std::nullopt, kT0}, m);
  EXPECT_EQ(*m.stability, fsrs_next_stability(5.0, 5.0, 0.0, 3));
  // Only one of the two present: no first-rating initialisation, the other defaults.
  FsrsMemory only_d{std::nullopt, std::nullopt, 5.0, std::nullopt};
  fsrs_step({3, std::nullopt, kT0}, only_d);
  EXPECT_EQ(*only_d.stability, fsrs_next_stability(5.0, 0.001, 0.0, 3));
  FsrsMemory only_s{std::nullopt, 5.0, std::nullopt, std::nullopt};  // difficulty counts as 1.0
  fsrs_step({3, std::nullopt, kT0}, only_s);
  EXPECT_EQ(*only_s.stability, 344.4090421513972);
  EXPECT_EQ(*only_s.difficulty, 1.0102288258043943);
}

TEST(Fsrs, ReviewBeforeLastReviewLeavesRecalledStabilityAlone) {
  FsrsMemory m{std::nullopt, 7.5, 5.0, kT0};
  fsrs_step({3, std::nullopt, kT0 - 5 * kDayMs}, m);
  EXPECT_EQ(*m.stability, 7.5);
}

TEST(Fsrs, BoundsHoldForExtremeInputs) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double s : {0.0, 1e-9, 0.001, 1.0, 1e6, 1e300}) {
    for (double d : {-50.0, 1.0, 5.0, 10.0, 99.0}) {
      for (std::int64_t rating = 1; rating <= 4; ++rating) {
        for (std::int64_t days : {0, 1, 30, 100000}) {
          FsrsMemory m{std::nullopt, s, d, kT0};
          fsrs_step({rating, days, kT0 + days * kDayMs}, m);
          EXPECT_GE(*m.stability, kMinStability);
          EXPECT_GE(*m.difficulty, 1.0);
          EXPECT_LE(*m.difficulty, 10.0);
        }
      }
    }
  }
  EXPECT_GE(fsrs_next_stability(5.0, inf, 0.5, 1), kMinStability);
}

}  // namespace
}  // namespace vexa::cards::fsrs
