/*
 * Computes the FSRS memory of a card, its stability and difficulty, after one review. fsrs_step is
 * the entry for a review: it seeds an empty memory from the weights and otherwise calls
 * fsrs_update, which takes a same-day or a longer-gap path. Nothing here changes last_review_ms,
 * so the caller has to move it on.
 */
#include "vexa/cards/fsrs.h"

#include <algorithm>
#include <cmath>

namespace vexa::cards::fsrs {
namespace {

constexpr const std::array<double, 21>& w = kWeights;

// The peers compute with max/min that ignore a NaN operand and a clamp that keeps one;
// fmax/fmin and this clamp reproduce that exactly.
double clamp_keep_nan(double x, double lo, double hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// A NaN stability comes out as kMinStability, because fmax returns its other operand.
double floor_stability(double s) { return std::fmax(s, kMinStability); }

}  // namespace

double retrievability(double t_days, double stability) {
  return std::pow(t_days * kFactor / stability + 1.0, kDecay);
}

double fsrs_next_stability(double d, double s, double r, std::int64_t rating) {
  if (rating == 1) {
    const double a = std::pow(d, -0.1133) * 1.849;
    const double b = std::pow(s + 1.0, 0.3127) - 1.0;
    const double k = std::exp((1.0 - r) * 2.2934);
    const double candidate = k * (b * a);
    const double cap = s / kShortTermCapDivisor;
    // The cap is a fraction of the old stability, so a lapse is bounded by it however large the
    // candidate is.
    return floor_stability(std::fmin(candidate, cap));
  }
  const double hard = rating == 2 ? 0.2191 : 1.0;
  const double easy = rating == 4 ? 3.0004 : 1.0;
  // Hard and Easy scale only the gain, not the whole factor. At r = 1 the gain is 0 and growth is
  // 1, whatever the rating.
  const double growth = std::pow(s, -0.112) * ((11.0 - d) * std::exp(1.5261)) *
                            (std::exp((1.0 - r) * 1.0178) - 1.0) * hard * easy +
                        1.0;
  return floor_stability(s * growth);
}

double fsrs_next_difficulty(double d, std::int64_t rating) {
  const double target =
      clamp_keep_nan(7.0114 - std::exp(kMeanReversionExponent) + 1.0, kMinDifficulty, kMaxDifficulty);
  const double delta = static_cast<double>(rating - 3) * -2.0966;
  // The step shrinks as d nears 10. Rating 1 at d = 5 gives delta 4.1932 and damped 7.33; at d =
  // 10 it adds nothing.
  const double damped = ((10.0 - d) * delta) / 9.0 + d;
  const double reverted = damped * 0.9931 + target * 0.0069;
  return clamp_keep_nan(reverted, kMinDifficulty, kMaxDifficulty);
}

void fsrs_update(const FsrsReview& review, FsrsMemory& memory) {
  const double s = memory.stability.value_or(kMinStability);
  const double d = memory.difficulty.value_or(1.0);
  const double rating = static_cast<double>(review.rating);
  double next_s;
  if (review.elapsed_days && *review.elapsed_days <= 0) {
    // Same day: short-term growth; Good and Easy never lower stability, Again and Hard may.
    double g = std::exp((rating - 3.0 + 0.3332) * 0.7536) * std::pow(s, -0.1437);
    // For Good, g is about 1.29 at s = 1 but 0.92 at s = 10, where this raises it to 1.
    if (review.rating >= 3) g = std::fmax(g, 1.0);
    next_s = floor_stability(s * g);
  } else {
    double r = 0.0;  // no previous review: the largest forgetting effect
    if (memory.last_review_ms) {
      // Whole days, rounded toward zero: 1.9 days count as 1.
      std::int64_t t = (review.review_at_ms - *memory.last_review_ms) / kDayMs;
      if (t < 0) t = 0;
      r = retrievability(static_cast<double>(t), s);
    }
    next_s = fsrs_next_stability(d, s, r, review.rating);
  }
  memory.stability = next_s;
  memory.difficulty = fsrs_next_difficulty(d, review.rating);
}

void fsrs_step(const FsrsReview& review, FsrsMemory& memory) {
  if (!memory.stability && !memory.difficulty) {
    // Ratings 1 to 4 pick w[0] to w[3]; the clamp keeps the index in that range.
    const std::size_t i = static_cast<std::size_t>(std::clamp<std::int64_t>(review.rating, 1, 4) - 1);
    memory.stability = floor_stability(w[i]);
    memory.difficulty = clamp_keep_nan(
        w[4] - std::exp(w[5] * static_cast<double>(review.rating - 1)) + 1.0, kMinDifficulty,
        kMaxDifficulty);
    return;
  }
  fsrs_update(review, memory);
}

}  // namespace vexa::cards::fsrs
