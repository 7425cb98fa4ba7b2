#include "vexa/cards/review_sitting.h"

#include "vexa/progress/settings.h"
#include "vexa/progress/settings.h"
#include "vexa/base/json_access.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace vexa::cards {

ReviewSelection select_review_cards(const std::vector<CardSummary>& summaries,
                                    const progress::StudyDayWindow& window) {
  std::vector<std::size_t> learning, review, fresh;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const CardSummary& s = summaries[i];
    if (s.first_reviewed_at && (s.state == 1 || s.state == 3) && s.due_ms <= window.now_ms) {
      learning.push_back(i);
    }
    if (s.state == 2 && s.due_ms <= window.end_ms) review.push_back(i);
    if (!s.first_reviewed_at) fresh.push_back(i);
  }
  auto by_due = [&](std::size_t a, std::size_t b) { return summaries[a].due_ms < summaries[b].due_ms; };
  std::stable_sort(learning.begin(), learning.end(), by_due);
  std::stable_sort(review.begin(), review.end(), by_due);
  std::stable_sort(fresh.begin(), fresh.end(), [&](std::size_t a, std::size_t b) {
    const CardSummary& x = summaries[a];
    const CardSummary& y = summaries[b];
    if (x.deck_id != y.deck_id) return x.deck_id < y.deck_id;
    return x.sort_order < y.sort_order;
  });

  ReviewSelection out;
  out.total = learning.size() + review.size() + fresh.size();
  std::unordered_set<std::size_t> seen;
  for (const auto* group : {&learning, &review, &fresh}) {
    for (std::size_t i : *group) {
      if (out.picked.size() >= kMaxSittingCards) return out;
      if (seen.insert(i).second) out.picked.push_back(i);
    }
  }
  return out;
}

namespace {

std::int64_t due_weight(const CardSummary& s, const progress::StudyDayWindow& window) {
  std::int64_t n = 0;
  if (!s.first_reviewed_at) ++n;
  if (s.state == 2 && s.due_ms <= window.end_ms) ++n;
  if (s.first_reviewed_at && (s.state == 1 || s.state == 3) && s.due_ms <= window.now_ms) ++n;
  return n;
}

}  // namespace

std::int64_t count_due_cards(const std::vector<CardSummary>& summaries, const progress::StudyDayWindow& window) {
  std::int64_t n = 0;
  for (const CardSummary& s : summaries) n += due_weight(s, window);
  return n;
}

StoreResult<std::int64_t> count_due_cards(Connection& connection, std::int64_t now_ms) {
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  const auto exam_date = progress::target_exam_date_setting(*settings);
  const progress::StudyDayWindow window = progress::study_day_window(
      now_ms, exam_date ? std::optional<std::string_view>(*exam_date) : std::nullopt);
  auto index = load_deck_index(connection, CardScope::all());
  if (!index) return std::unexpected(index.error());
  if (!*index) return std::int64_t{0};
  std::int64_t n = 0;
  auto read = for_each_card_summary(connection, (*index)->deck_ids, [&](const CardSummary& s) { n += due_weight(s, window); });
  if (!read) return std::unexpected(read.error());
  return n;
}

StoreResult<std::optional<json::object>> build_review_sitting(Connection& connection,
                                                              const CardScope& scope,
                                                              std::int64_t now_ms) {
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  const std::string_view direction = flashcard_direction(settings->if_contains("flashcardDirection"));
  const auto exam_date = progress::target_exam_date_setting(*settings);
  const progress::StudyDayWindow window = progress::study_day_window(
      now_ms, exam_date ? std::optional<std::string_view>(*exam_date) : std::nullopt);

  auto index = load_deck_index(connection, scope);
  if (!index) return std::unexpected(index.error());
  if (!*index) return std::optional<json::object>();
  auto summaries = load_card_summaries(connection, (*index)->deck_ids);
  if (!summaries) return std::unexpected(summaries.error());

  const ReviewSelection selection = select_review_cards(*summaries, window);
  std::vector<std::string> picked_ids;
  picked_ids.reserve(selection.picked.size());
  for (std::size_t i : selection.picked) picked_ids.push_back((*summaries)[i].id);
  auto datas = load_undeleted_cards(connection, picked_ids);
  if (!datas) return std::unexpected(datas.error());

  json::array cards;
  ImageMap images;
  for (std::size_t i : selection.picked) {
    const CardSummary& s = (*summaries)[i];
    auto found = datas->find(s.id);
    if (found == datas->end()) continue;  // deleted or unreadable since the summaries: left out
    const json::object* data = &found->second;
    json::object card = card_json(s.id, s.deck_id, (*index)->deck_titles, *data, images);
    card["state"] = s.state;
    if (s.stability && std::isfinite(*s.stability)) {
      card["stability"] = *s.stability;
    } else {
      card["stability"] = nullptr;
    }
    if (s.first_reviewed_at) {
      card["firstReviewedAt"] = *s.first_reviewed_at;
    } else {
      card["firstReviewedAt"] = nullptr;
    }
    for (std::string_view key : {"lastReview", "updatedAt"}) {
      if (auto v = base::json_i64(data->if_contains(key))) {
        card[key] = *v;
      } else {
        card[key] = nullptr;
      }
    }
    cards.emplace_back(std::move(card));
  }

  json::object sitting;
  sitting["scope"] = card_scope_json(scope);
  sitting["label"] = (*index)->label;
  sitting["total"] = static_cast<std::int64_t>(selection.total);
  sitting["cards"] = std::move(cards);
  sitting["images"] = std::move(images);
  sitting["direction"] = direction;
  return std::optional<json::object>(std::move(sitting));
}

}  // namespace vexa::cards
