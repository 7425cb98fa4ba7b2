// One finished attempt at an own practice test: the picks of every question are scored against
// the test's stored questions, and the attempt is counted on the test row (attemptCount up by
// one, bestCorrect raised when beaten). Nothing else of the attempt is kept.
//
// `finish_own_test` runs inside the caller's immediate transaction; refusals write nothing and a
// store failure is returned as the StoreError (the caller rolls back).
#pragma once

#include "vexa/cards/library.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa::cards {

inline constexpr std::size_t kMaxAttemptPicks = 300;
inline constexpr std::size_t kMaxPicksPerQuestion = 10;

struct QuestionScore {
  std::int64_t earned = 0;
  std::int64_t possible = 0;
  bool full_marks = false;
};

// The quiz engine's scoring rule: (type, N for select_n, correct option ids, picked option ids).
using ScorePicks = std::function<QuestionScore(std::string_view type, std::optional<std::int64_t> select_n,
                                               const std::vector<std::string>& correct,
                                               const std::vector<std::string>& picked)>;

// One attempt: the test, the version of its questions the attempt was taken on, and per
// question the picked option positions (0 to 9, repeats dropped; empty when unanswered).
struct TestFinishRequest {
  std::string id;
  std::string version;
  std::vector<std::vector<std::int64_t>> picks;
};

struct TestFinished {
  json::object reply;  // {kind, earned, possible, correct, answered, perQuestion, attemptCount, bestCorrect}
};
struct TestFinishNotFound {};
struct TestFinishChanged {};  // the questions are no longer those the attempt was taken on
using TestFinishOutcome = std::variant<TestFinished, TestFinishNotFound, TestFinishChanged>;

StoreResult<TestFinishOutcome> finish_own_test(Connection& connection, const TestFinishRequest& request,
                                               std::int64_t now_ms, const ScorePicks& score);

}  // namespace vexa::cards
