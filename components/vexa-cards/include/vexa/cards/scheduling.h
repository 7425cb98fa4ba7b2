// The flashcard scheduling policy around the FSRS-6 model: learning and relearning steps,
// review intervals at 90 % desired retention, interval fuzz, and the card-state object the
// review screen receives after a grading.
//
// Pure functions; the random draw for the fuzz is made by the caller (grading draws it from
// the store thread's generator) and passed in, so every figure here is reproducible.
#pragma once

#include "vexa/cards/fsrs.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vexa::cards {

inline constexpr std::int64_t kLearningStep1Ms = 60000;       // 1 minute
inline constexpr std::int64_t kLearningStep2Ms = 600000;      // 10 minutes
inline constexpr std::int64_t kLearningHardFirstMs = 330000;  // halfway between the two steps
inline constexpr std::int64_t kRelearningStepMs = 600000;
inline constexpr std::int64_t kRelearningHardMs = 900000;
inline constexpr std::int64_t kMaxIntervalDays = 36500;
inline constexpr std::int64_t kFuzzThresholdMs = 259200000;  // intervals of 3 days or more

enum CardState : std::int64_t { kLearning = 1, kReview = 2, kRelearning = 3 };

// The card's scheduling fields as grading read them (state already defaulted to 1, step to 0
// for a learning card without one) and the review being applied.
struct ScheduleInput {
  std::int64_t state = kLearning;
  std::optional<std::int64_t> step;
  std::optional<double> stability;
  std::optional<double> difficulty;
  std::optional<std::int64_t> last_review_ms;  // the stored lastReview
  std::int64_t review_at_ms = 0;               // this review's whole-second stamp
  std::int64_t rating = 3;
};

struct ScheduleOutcome {
  std::int64_t state = kLearning;
  std::optional<std::int64_t> step;
  double stability = 0;
  double difficulty = 0;
  std::int64_t interval_ms = 0;
  bool fuzzable = false;  // a review interval of 3 days or more, to be fuzzed
};

// Applies the memory model and the step rules of the card's state; the interval is before
// fuzz. Pure.
ScheduleOutcome schedule_review(const ScheduleInput& in);

// Whole days of the review interval of stability S (round half up, 1 to 36500), in ms.
std::int64_t review_interval_ms(double stability);

// The fuzzed interval of a review interval of at least 3 days, given a uniform draw x in
// [0, 1).
std::int64_t fuzz_interval_ms(std::int64_t interval_ms, double x);

// Inclusive span [lo, hi] of fuzzed days for an interval of d days (before the rounding that
// can give hi + 1 for x close to 1). Exposed for the tests.
struct FuzzSpan {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
};
FuzzSpan fuzz_span(std::int64_t days);

// A uniform double in [0, 1) from 53 random bits of a 64-bit draw.
inline double unit_double(std::uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// When the card comes back, in words, from the local calendar dates of due and now:
// "today", "tomorrow", "in N days" (2-7), else "Mar 5". Empty when due has no local date.
std::string returns_text(std::int64_t due_ms, std::int64_t now_ms);

// {state, stability (null when not finite), due, lastReview, firstReviewedAt, returns}.
json::object card_state_json(std::int64_t state, double stability, std::int64_t due_ms,
                             std::int64_t last_review_ms, std::int64_t first_reviewed_at_ms,
                             std::int64_t now_ms);

}  // namespace vexa::cards
