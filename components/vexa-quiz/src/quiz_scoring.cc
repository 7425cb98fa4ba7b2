// Scoring of choice questions and of whole quiz sessions.
#include "vexa/quiz/quiz.h"

#include <algorithm>
#include <unordered_set>

namespace vexa::quiz {

// Picks and correct ids become sets, so a repeated pick earns nothing extra. With a, b, c correct
// and a, b, d picked, "sata" has 2 hits and 1 wrong and earns 1 of 3. "select_n" takes nothing off
// for wrong picks: a and d with a count of 2 earn 1 of 2. Other types earn their one point for
// exactly one correct pick.
PickScore score_picks(std::string_view type, const std::vector<std::string>& correct_ids,
                      const std::vector<std::string>& picks,
                      std::optional<std::int64_t> select_count) {
  const std::unordered_set<std::string_view> correct(correct_ids.begin(), correct_ids.end());
  const std::unordered_set<std::string_view> picked(picks.begin(), picks.end());
  std::int64_t hits = 0;
  for (std::string_view p : picked) hits += correct.contains(p) ? 1 : 0;
  const std::int64_t wrong = static_cast<std::int64_t>(picked.size()) - hits;
  PickScore s;
  if (type == "select_n") {
    const std::int64_t n = select_count.value_or(static_cast<std::int64_t>(correct.size()));
    s.possible = n;
    s.earned = std::min(hits, n);
    s.full_marks = hits >= n && n > 0;
  } else if (type == "sata") {
    s.possible = static_cast<std::int64_t>(correct.size());
    s.earned = std::max<std::int64_t>(0, hits - wrong);
    // Wrong picks lower the points, so reaching the maximum takes every correct id and no wrong
    // one. The second test denies full marks to a question without correct ids, where 0 equals 0.
    s.full_marks = s.earned == s.possible && s.possible > 0;
  } else {
    s.possible = 1;
    s.full_marks = picked.size() == 1 && hits == 1;
    s.earned = s.full_marks ? 1 : 0;
  }
  return s;
}

// default_value serves types without a fixed number of points and a "select_n" without a count.
// answer_in_frame passes the number of options shown and uses the result as the limit on picks.
std::int64_t points_possible(const content::QuestionRecord& question, std::int64_t default_value) {
  if (question.type == "select_n") {
    return question.select_count ? std::max<std::int64_t>(0, *question.select_count) : default_value;
  }
  if (question.type == "single") return 1;
  return default_value;
}

// Walks the session's order, so the ids come out as shown, and a correct option that was not shown
// is left out and cannot cost the user points.
std::vector<std::string> item_correct_ids(const std::vector<std::string>& option_order,
                                          const content::QuestionRecord& question) {
  std::vector<std::string> out;
  for (const std::string& id : option_order) {
    auto it = std::find_if(question.options.begin(), question.options.end(),
                           [&](const content::QuestionOption& o) { return o.id == id; });
    if (it != question.options.end() && it->is_correct) out.push_back(id);
  }
  return out;
}

std::vector<StoredItem> score_session(const std::vector<std::string>& question_ids,
                                      const content::QuestionMap& questions,
                                      const std::vector<std::vector<std::string>>& option_order,
                                      const std::vector<AnswerState>& answers) {
  static const std::vector<std::string> kEmpty;
  std::vector<StoredItem> items;
  items.reserve(question_ids.size());
  for (std::size_t i = 0; i < question_ids.size(); ++i) {
    const content::QuestionRecord* q = find_question(questions, question_ids[i]);
    if (q == nullptr) {
      // An unknown question gets 0 of 1 instead of being skipped, because callers look items up by
      // question position.
      items.push_back(StoredItem{0, 1, false});
      continue;
    }
    // A foreign document may hold fewer orders or answers than items: read them as empty.
    const auto& order = i < option_order.size() ? option_order[i] : kEmpty;
    const auto& picks = i < answers.size() && answers[i].picks ? *answers[i].picks : kEmpty;
    const PickScore s = score_picks(q->type, item_correct_ids(order, *q), picks, q->select_count);
    items.push_back(StoredItem{s.earned, s.possible, s.full_marks});
  }
  return items;
}

StoredScore session_score(const Session& session, const content::QuestionMap& questions,
                          std::int64_t finished_at,
                          std::optional<std::int64_t> passing_percent_setting) {
  StoredScore score;
  score.items = score_session(session.question_ids, questions, session.option_order, session.answers);
  for (const StoredItem& item : score.items) {
    // Partly right questions add to earned but not to correct: items of 1 of 3 and 2 of 2 give
    // correct 1, earned 3 and possible 5.
    score.correct += item.full_marks ? 1 : 0;
    score.earned += item.earned;
    score.possible += item.possible;
  }
  score.total = static_cast<std::int64_t>(score.items.size());
  for (const AnswerState& a : session.answers) {
    if (a.picks && !a.picks->empty()) ++score.answered;
  }
  score.duration_ms = std::max<std::int64_t>(0, finished_at - session.started_at);
  const std::int64_t p = passing_percent_setting.value_or(0);
  // An unset or out-of-range setting falls back to 70, so the stored percentage lies between 1 and
  // 100.
  score.passing_percent = p >= 1 && p <= 100 ? p : 70;
  return score;
}

// Reaching the mark exactly is a pass: 7 of 10 points at 70 percent compares 0.7 with 0.7. With no
// possible points the ratio is 0, which fails at any percentage that session_score stores.
bool score_passed(const StoredScore& score) {
  const double ratio = score.possible > 0
                           ? static_cast<double>(score.earned) / static_cast<double>(score.possible)
                           : 0.0;
  return static_cast<double>(score.passing_percent) / 100.0 <= ratio;
}

}  // namespace vexa::quiz
