// The FSRS-6 memory model: a card's stability S (days until the chance of recall falls to
// 90 %) and difficulty D (1 easiest to 10 hardest), updated at each rating.
//
// This is only the arithmetic, in IEEE double precision with the standard exp and pow, in a
// fixed order of operations: the figures the phone app computes for the same card must come
// out bit for bit the same here. The weights are this product's own fitted table, not the
// default of any FSRS library release. Scheduling (steps, intervals, fuzz) is grading's.
//
// Invariants kept whatever the inputs: stability >= 0.001, difficulty in [1, 10].
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vexa::cards::fsrs {

inline constexpr std::array<double, 21> kWeights{
    0.2172, 1.1771, 3.2602, 16.1507, 7.0114, 0.57,   2.0966, 0.0069, 1.5261, 0.112, 1.0178,
    1.849,  0.1133, 0.3127, 2.2934,  0.2191, 3.0004, 0.7536, 0.3332, 0.1437, 0.2};

inline constexpr double kDecay = -0.2;                                // -w20
inline constexpr double kFactor = 0.6935087808430285;                 // 0.9^(1/decay) - 1
inline constexpr double kShortTermCapDivisor = 1.2854380047560028;    // exp(w17 * w18)
inline constexpr double kMeanReversionExponent = 1.71;                // w5 * 3
inline constexpr double kMinStability = 0.001;
inline constexpr double kMinDifficulty = 1.0;
inline constexpr double kMaxDifficulty = 10.0;
inline constexpr std::int64_t kDayMs = 86400000;

// The card's scheduling state as grading hands it over. step is carried, never touched here.
struct FsrsMemory {
  std::optional<std::int64_t> step;
  std::optional<double> stability;
  std::optional<double> difficulty;
  std::optional<std::int64_t> last_review_ms;
};

struct FsrsReview {
  std::int64_t rating = 3;                    // 1 Again, 2 Hard, 3 Good, 4 Easy
  std::optional<std::int64_t> elapsed_days;   // absent for a card never reviewed
  std::int64_t review_at_ms = 0;
};

// The modelled chance of recall after t whole days at stability S: (t*F/S + 1)^-0.2.
double retrievability(double t_days, double stability);

// Sets the new stability and difficulty (both present afterwards). A card with neither takes
// the first-rating initialisation.
void fsrs_step(const FsrsReview& review, FsrsMemory& memory);

// The update of a card that already has a memory state (a missing stability counts as 0.001,
// a missing difficulty as 1.0); never the first-rating initialisation. Review cards use it.
void fsrs_update(const FsrsReview& review, FsrsMemory& memory);

// Stability after a review on a later day than the previous one, with recall chance r.
double fsrs_next_stability(double difficulty, double stability, double r, std::int64_t rating);

// Difficulty after any review but the first.
double fsrs_next_difficulty(double difficulty, std::int64_t rating);

}  // namespace vexa::cards::fsrs
