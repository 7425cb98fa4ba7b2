#include "vexa/cards/review_sitting.h"

#include "vexa/progress/settings.h"
#include "vexa/base/json_access.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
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

// The due count of the decks through the mirror's due index; nothing on a store without it.
StoreResult<std::optional<std::int64_t>> indexed_due_count(Connection& connection, const std::vector<std::string>& deck_ids,
                                                           const progress::StudyDayWindow& window) {
  auto counts = due_counts_by_deck(connection, window.now_ms, window.end_ms);
  if (!counts) return std::unexpected(counts.error());
  if (!*counts) return std::optional<std::int64_t>();
  const std::unordered_set<std::string_view> wanted(deck_ids.begin(), deck_ids.end());
  std::int64_t n = 0;
  for (const auto& [deck, count] : **counts) {
    if (wanted.contains(deck)) n += count;
  }
  return std::optional<std::int64_t>(n);
}

// The sitting's cards in study order, walked group by group through the due index until the
// sitting is full (what select_review_cards picks from every summary); nothing on a store without it.
StoreResult<std::optional<std::vector<std::string>>> indexed_review_pick(Connection& connection,
                                                                         const std::vector<std::string>& deck_ids,
                                                                         const progress::StudyDayWindow& window) {
  const std::unordered_set<std::string_view> wanted(deck_ids.begin(), deck_ids.end());
  std::vector<std::string> picked;
  std::unordered_set<std::string> seen;
  const std::pair<DueGroup, std::int64_t> groups[] = {
      {DueGroup::Learning, window.now_ms}, {DueGroup::Review, window.end_ms}, {DueGroup::Fresh, 0}};
  for (const auto& [group, bound] : groups) {
    if (picked.size() >= kMaxSittingCards) break;
    auto walked = walk_due_group(connection, group, bound, [&](std::string_view id, std::string_view deck) {
      if (!wanted.contains(deck)) return true;
      if (seen.emplace(id).second) picked.emplace_back(id);
      return picked.size() < kMaxSittingCards;
    });
    if (!walked) return std::unexpected(walked.error());
    if (!*walked) return std::optional<std::vector<std::string>>();
  }
  return std::optional<std::vector<std::string>>(std::move(picked));
}

// The sitting's card summaries in study order and the number of candidates.
struct SittingCards {
  std::vector<CardSummary> cards;
  std::size_t total = 0;
};

StoreResult<SittingCards> sitting_cards(Connection& connection, const std::vector<std::string>& deck_ids,
                                        const progress::StudyDayWindow& window) {
  SittingCards out;
  auto picked = indexed_review_pick(connection, deck_ids, window);
  if (!picked) return std::unexpected(picked.error());
  if (*picked) {
    auto total = indexed_due_count(connection, deck_ids, window);
    if (!total) return std::unexpected(total.error());
    auto summaries = card_summaries_of_ids(connection, **picked);
    if (!summaries) return std::unexpected(summaries.error());
    std::unordered_map<std::string_view, std::size_t> at;
    for (std::size_t i = 0; i < summaries->size(); ++i) at.emplace((*summaries)[i].id, i);
    for (const std::string& id : **picked) {
      if (auto found = at.find(id); found != at.end()) out.cards.push_back((*summaries)[found->second]);
    }
    out.total = static_cast<std::size_t>(total->value_or(0));
    return out;
  }
  auto summaries = load_card_summaries(connection, deck_ids);
  if (!summaries) return std::unexpected(summaries.error());
  const ReviewSelection selection = select_review_cards(*summaries, window);
  for (std::size_t i : selection.picked) out.cards.push_back(std::move((*summaries)[i]));
  out.total = selection.total;
  return out;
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
  auto indexed = indexed_due_count(connection, (*index)->deck_ids, window);
  if (!indexed) return std::unexpected(indexed.error());
  if (*indexed) return **indexed;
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
  auto chosen = sitting_cards(connection, (*index)->deck_ids, window);
  if (!chosen) return std::unexpected(chosen.error());
  std::vector<std::string> picked_ids;
  picked_ids.reserve(chosen->cards.size());
  for (const CardSummary& s : chosen->cards) picked_ids.push_back(s.id);
  auto datas = load_undeleted_cards(connection, picked_ids);
  if (!datas) return std::unexpected(datas.error());

  json::array cards;
  ImageMap images;
  for (const CardSummary& s : chosen->cards) {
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
  sitting["total"] = static_cast<std::int64_t>(chosen->total);
  sitting["cards"] = std::move(cards);
  sitting["images"] = std::move(images);
  sitting["direction"] = direction;
  return std::optional<json::object>(std::move(sitting));
}

}  // namespace vexa::cards
