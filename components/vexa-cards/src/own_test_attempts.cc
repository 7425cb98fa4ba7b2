/*
 * Scores one finished attempt at an own test and records it on the test's library row. The test is
 * loaded and its stored questions are matched against the request's version and number of picks
 * before anything is scored. Each item is then turned into lists of correct and picked option ids,
 * handed to the score callback, and its points are added to the totals. The attempt count and best
 * score are written last, and the reply is built from the same figures only after that write
 * succeeded.
 */
#include "vexa/cards/own_test_attempts.h"

#include "vexa/base/json_access.h"
#include "vexa/base/time.h"
#include "vexa/cards/own_test_questions.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

#include <algorithm>

namespace vexa::cards {

StoreResult<TestFinishOutcome> finish_own_test(Connection& connection, const TestFinishRequest& request,
                                               std::int64_t now_ms, const ScorePicks& score) {
  auto dead = load_dead_sets(connection);
  if (!dead) return std::unexpected(std::move(dead.error()));
  auto test = load_live_library_row(connection, records::kAiQuizzesKind, request.id, *dead);
  if (!test) return std::unexpected(std::move(test.error()));
  if (!*test) return TestFinishNotFound{};
  auto questions = base::json_text((*test)->if_contains("questionsJson"));
  if (!questions || questions_version(*questions) != request.version) return TestFinishChanged{};
  const std::vector<json::object> items = parse_questions_json(*questions).value_or(std::vector<json::object>{});
  // Questions that don't parse count as an empty list, so they end here as changed unless the
  // request holds no picks either. Equal sizes also keep request.picks[i] within range below.
  if (items.size() != request.picks.size()) return TestFinishChanged{};

  std::int64_t earned = 0, possible = 0, correct = 0, answered = 0;
  json::array per_question;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto options = item_options(items[i]);
    const auto n = static_cast<std::int64_t>(options.size());
    std::vector<std::string> correct_ids;
    for (std::int64_t o = 0; o < n; ++o) {
      if (option_is_correct(options[static_cast<std::size_t>(o)])) correct_ids.push_back(std::to_string(o));
    }
    // With no option marked correct the first one counts as correct; an item without options keeps
    // an empty list.
    if (correct_ids.empty() && n > 0) correct_ids.push_back("0");
    std::vector<std::string> picked;
    for (std::int64_t p : request.picks[i]) {
      // Picks are positions in the stored options, so with four options 3 is kept and 4 is
      // dropped.
      if (p < n) picked.push_back(std::to_string(p));
    }
    const std::string_view type = item_type(items[i]);
    std::optional<std::int64_t> select_n;
    if (type == "select_n") {
      select_n = item_select_n(items[i]);
      // A stored N below 1 (synced from elsewhere) is worth one point, as the listing shows it,
      // so no total can go negative.
      if (select_n && *select_n < 1) select_n = 1;
    }
    const QuestionScore s = score(type, select_n, correct_ids, picked);
    json::object q;
    q["earned"] = s.earned;
    q["possible"] = s.possible;
    q["fullMarks"] = s.full_marks;
    per_question.emplace_back(std::move(q));
    earned = base::saturating_add(earned, s.earned);
    possible = base::saturating_add(possible, s.possible);
    correct += s.full_marks ? 1 : 0;
    answered += picked.empty() ? 0 : 1;
  }

  std::int64_t best = earned;
  // bestCorrect holds earned points, not the number of correct questions: a stored 7 survives an
  // attempt that earns 5.
  if (auto stored = base::json_integer((*test)->if_contains("bestCorrect"))) best = std::max(best, *stored);
  const std::int64_t attempts = base::saturating_add(read_attempt_count(**test), 1);
  json::object edited =
      edit_library_row(records::kAiQuizzesKind, **test, {{"attemptCount", json::value(attempts)}, {"bestCorrect", json::value(best)}}, now_ms);
  if (auto w = store::upsert_row_merged(connection, records::kAiQuizzesKind, request.id, edited); !w) {
    return std::unexpected(std::move(w.error()));
  }
  json::object reply;
  reply["kind"] = "ok";
  reply["earned"] = earned;
  reply["possible"] = possible;
  reply["correct"] = correct;
  reply["answered"] = answered;
  reply["perQuestion"] = std::move(per_question);
  reply["attemptCount"] = attempts;
  reply["bestCorrect"] = best;
  return TestFinished{std::move(reply)};
}

}  // namespace vexa::cards
