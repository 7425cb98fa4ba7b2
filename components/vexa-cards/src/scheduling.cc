/*
 * Works out what a review does to a card: its next state, step, interval and memory values, and
 * how the new due date is shown. schedule_review lets the FSRS model update the memory first and
 * then picks a fixed step delay or an interval derived from the new stability. It returns the
 * exact interval and only flags whether it may be fuzzed; fuzz_span and fuzz_interval_ms are the
 * separate step that spreads it. card_state_json and returns_text turn the outcome into the reply.
 */
#include "vexa/cards/scheduling.h"

#include "vexa/progress/study_day.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>

namespace vexa::cards {
namespace {

using fsrs::kDayMs;

// Saturating double -> int64 for values already known to be in a small range or not finite.
std::int64_t to_i64(double x) {
  if (std::isnan(x)) return 0;
  // This bound is 2^63, one more than INT64_MAX. Casting a double at or beyond it is undefined
  // behaviour, hence the early returns.
  if (x >= 9.2233720368547758e18) return INT64_MAX;
  if (x <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}

struct FuzzRange {
  double start, end, factor;
};
// Each row adds its factor for every day of the interval that lies between start and end, so the
// ranges must join without gaps or overlaps.
constexpr std::array<FuzzRange, 3> kFuzzRanges{{
    {2.5, 7.0, 0.15},
    {7.0, 20.0, 0.1},
    {20.0, INFINITY, 0.05},
}};

}  // namespace

std::int64_t review_interval_ms(double stability) {
  // The desired-retention factor cancels the model's F; the order of operations is kept so the
  // rounding matches the peers'.
  const double days = std::floor(stability / fsrs::kFactor * fsrs::kFactor + 0.5);
  std::int64_t d = to_i64(days);
  if (std::isnan(days)) d = 1;
  // The interval is at least one day: a stability of 3.6 gives 4 days, 0.2 rounds to 0 and becomes
  // 1, and infinity ends at kMaxIntervalDays.
  d = std::clamp<std::int64_t>(d, 1, kMaxIntervalDays);
  return d * kDayMs;
}

FuzzSpan fuzz_span(std::int64_t days) {
  const double d = static_cast<double>(days);
  double delta = 1.0;
  // For 10 days delta is 1 + 4.5 * 0.15 + 3 * 0.1 = 1.975, which gives a span of 8 to 12 days.
  for (const FuzzRange& r : kFuzzRanges) delta += std::fmax(std::fmin(d, r.end) - r.start, 0.0) * r.factor;
  std::int64_t lo = to_i64(std::floor(d - delta + 0.5));
  std::int64_t hi = to_i64(std::floor(d + delta + 0.5));
  lo = std::max<std::int64_t>(lo, 2);
  hi = std::min<std::int64_t>(hi, kMaxIntervalDays);
  // The lower limit of 2 or the cap on hi can leave lo above hi; for 0 days they are 2 and 1. This
  // brings lo down so that the span is never reversed.
  lo = std::min(lo, hi);
  return {lo, hi};
}

std::int64_t fuzz_interval_ms(std::int64_t interval_ms, double x) {
  const FuzzSpan span = fuzz_span(interval_ms / kDayMs);
  // For a span of 8 to 12, x = 0 gives day 8 and x = 0.5 gives floor(2.5 + 8 + 0.5) = 11.
  const double days = std::floor(x * static_cast<double>(span.hi - span.lo + 1) +
                                 static_cast<double>(span.lo) + 0.5);
  return std::min(to_i64(days), kMaxIntervalDays) * kDayMs;
}

ScheduleOutcome schedule_review(const ScheduleInput& in) {
  fsrs::FsrsMemory memory{in.step, in.stability, in.difficulty, in.last_review_ms};
  fsrs::FsrsReview review{in.rating, std::nullopt, in.review_at_ms};
  // Whole days, with the remainder dropped: 36 hours count as 1. A first review leaves
  // elapsed_days empty.
  if (in.last_review_ms) review.elapsed_days = (in.review_at_ms - *in.last_review_ms) / kDayMs;

  ScheduleOutcome out;
  // Reads the stability through a reference to memory, so it may be called only after the model
  // has updated it.
  auto graduate = [&] {
    out.state = kReview;
    out.step.reset();
    out.interval_ms = review_interval_ms(*memory.stability);
  };
  auto stay = [&](std::int64_t state, std::int64_t step, std::int64_t interval) {
    out.state = state;
    out.step = step;
    out.interval_ms = interval;
  };

  switch (in.state) {
    case kReview:
      fsrs::fsrs_update(review, memory);
      if (in.rating == 1) {
        stay(kRelearning, 0, kRelearningStepMs);
      } else {
        out.state = kReview;
        out.step = in.step;  // a stored step survives a recalled review
        out.interval_ms = review_interval_ms(*memory.stability);
      }
      break;
    case kRelearning: {
      fsrs::fsrs_step(review, memory);
      // Looks at the step the card came in with. Hard graduates a card past step 0, but repeats
      // step 0 with its own delay otherwise.
      const bool past_step = in.step && *in.step > 0;
      if (in.rating == 1) {
        stay(kRelearning, 0, kRelearningStepMs);
      } else if (past_step || in.rating >= 3) {
        graduate();
      } else {
        stay(kRelearning, 0, kRelearningHardMs);
      }
      break;
    }
    // Any state other than kReview and kRelearning is handled as learning.
    default: {  // learning
      fsrs::fsrs_step(review, memory);
      // A missing or negative step counts as 0. From step 0 Good leads to step 1, and from step 1
      // Good graduates; Easy graduates from any step, and from step 2 on everything but Again
      // does.
      const std::int64_t k = (in.step && *in.step > 0) ? *in.step : 0;
      if (in.rating == 1) {
        stay(kLearning, 0, kLearningStep1Ms);
      } else if (in.rating == 4 || k >= 2 || (k == 1 && in.rating == 3)) {
        graduate();
      } else if (k == 0 && in.rating == 2) {
        stay(kLearning, 0, kLearningHardFirstMs);
      } else if (k == 1 && in.rating == 2) {
        stay(kLearning, 1, kLearningStep2Ms);
      } else {  // k == 0, Good
        stay(kLearning, 1, kLearningStep2Ms);
      }
      break;
    }
  }
  out.stability = *memory.stability;
  out.difficulty = *memory.difficulty;
  out.fuzzable = out.state == kReview && out.interval_ms >= kFuzzThresholdMs;
  return out;
}

// Compares local calendar dates, not hours: a card due at 00:30 and looked at an hour earlier
// returns "tomorrow". Overdue cards say "today", 7 days ahead is "in 7 days", and from 8 on the
// month and day are shown without a year. If either date can't be worked out the text is empty.
std::string returns_text(std::int64_t due_ms, std::int64_t now_ms) {
  const auto due = progress::local_date_of_ms(due_ms);
  const auto now = progress::local_date_of_ms(now_ms);
  if (!due || !now) return {};
  const std::int64_t n = base::days_from_civil(*due) - base::days_from_civil(*now);
  if (n <= 0) return "today";
  if (n == 1) return "tomorrow";
  if (n <= 7) return "in " + std::to_string(n) + " days";
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::string(kMonths[static_cast<std::size_t>(due->month - 1)]) + " " + std::to_string(due->day);
}

json::object card_state_json(std::int64_t state, double stability, std::int64_t due_ms,
                             std::int64_t last_review_ms, std::int64_t first_reviewed_at_ms,
                             std::int64_t now_ms) {
  json::object o;
  o["state"] = state;
  // A stability that isn't finite has no JSON form and is sent as null.
  if (std::isfinite(stability)) {
    o["stability"] = stability;
  } else {
    o["stability"] = nullptr;
  }
  o["due"] = due_ms;
  o["lastReview"] = last_review_ms;
  o["firstReviewedAt"] = first_reviewed_at_ms;
  o["returns"] = returns_text(due_ms, now_ms);
  return o;
}

}  // namespace vexa::cards
