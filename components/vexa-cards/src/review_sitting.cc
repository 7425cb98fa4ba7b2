/*
 * Builds the review sitting for a scope of decks and counts the cards that are due. Both entry
 * points load the user's settings first, since the exam date in them shapes the study-day window
 * that bounds what is due, and then the deck index, which gives the deck ids. For a sitting,
 * pick_cards chooses the ids and fixes their order, due_count gives the total, and the summaries
 * and card data of the picked ids are loaded and joined into the JSON reply. The first failing
 * load ends the call with its error.
 */
#include "vexa/cards/review_sitting.h"

#include "vexa/base/json_access.h"
#include "vexa/cards/storage/deck_figures.h"
#include "vexa/progress/settings.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vexa::cards {
namespace {

// The exam date is optional; without one the window is worked out from now_ms alone.
progress::StudyDayWindow study_window(const json::object& settings, std::int64_t now_ms) {
  const auto exam_date = progress::target_exam_date_setting(settings);
  return progress::study_day_window(now_ms, exam_date ? std::optional<std::string_view>(*exam_date) : std::nullopt);
}

// The due count of the decks (distinct, live) from the deck figures: of one deck for a one-deck
// scope, else of every deck.
StoreResult<std::int64_t> due_count(Connection& connection, const std::vector<std::string>& deck_ids,
                                    const progress::StudyDayWindow& window) {
  std::optional<std::string_view> one;
  if (deck_ids.size() == 1) one = deck_ids.front();
  auto figures = load_deck_figures(connection, DueBounds{window.now_ms, window.end_ms}, one);
  if (!figures) return std::unexpected(figures.error());
  std::int64_t n = 0;
  for (const std::string& deck : deck_ids) {
    // A deck without figures adds nothing. The ids must be distinct, as a repeated one would be
    // added twice.
    if (auto at = figures->find(deck); at != figures->end()) n += at->second.sitting_due;
  }
  return n;
}

// The sitting's card ids in study order. Every deck's: each group walked through its index until
// the sitting is full, skipping the cards of dead decks. Some decks': the first cards of each group
// through the per-deck indexes, so that a deck's sitting reads its own candidates only.
StoreResult<std::vector<std::string>> pick_cards(Connection& connection, const CardScope& scope,
                                                 const std::vector<std::string>& deck_ids,
                                                 const progress::StudyDayWindow& window) {
  std::vector<std::string> picked;
  std::unordered_set<std::string> seen;
  // Adds an id unless it was already picked, and tells whether there is still room. A repeated id
  // returns true while there is room, so the walk goes on past it instead of stopping.
  auto take = [&](std::string_view id) {
    if (picked.size() < kMaxSittingCards && seen.emplace(id).second) picked.emplace_back(id);
    return picked.size() < kMaxSittingCards;
  };
  // The order here is the study order: learning cards, then reviews, then fresh ones. Learning is
  // bounded by the present moment, reviews by the end of the window.
  const std::pair<DueGroup, std::int64_t> groups[] = {
      {DueGroup::Learning, window.now_ms}, {DueGroup::Review, window.end_ms}, {DueGroup::Fresh, 0}};
  if (scope.kind == CardScope::Kind::All) {
    // The set holds views of the strings in deck_ids, which must stay unchanged during the walk.
    const std::unordered_set<std::string_view> wanted(deck_ids.begin(), deck_ids.end());
    for (const auto& [group, bound] : groups) {
      if (picked.size() >= kMaxSittingCards) break;
      auto walked = walk_due_group(connection, group, bound, [&](std::string_view id, std::string_view deck) {
        // A card of a deck outside the index answers true to keep the walk going without taking up
        // a place; otherwise take decides whether to go on.
        return !wanted.contains(deck) || take(id);
      });
      if (!walked) return std::unexpected(walked.error());
    }
    return picked;
  }
  // A group repeats at most the cards already picked, so its first 300 always fill the sitting.
  for (const auto& [group, bound] : groups) {
    if (picked.size() >= kMaxSittingCards) break;
    // The full limit is asked for even when the sitting is partly filled. With 40 of 300 places
    // taken, at most 40 of the 300 ids can be repeats, so 260 new ones remain for the 260 free
    // places.
    auto ids = due_candidates_of_decks(connection, group, bound, deck_ids, kMaxSittingCards);
    if (!ids) return std::unexpected(ids.error());
    for (const std::string& id : *ids) {
      if (!take(id)) break;
    }
  }
  return picked;
}

}  // namespace

StoreResult<std::int64_t> count_due_cards(Connection& connection, std::int64_t now_ms) {
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  auto index = load_deck_index(connection, CardScope::all());
  if (!index) return std::unexpected(index.error());
  // No index and an index without decks both mean zero due cards, not an error.
  if (!*index || (*index)->deck_ids.empty()) return std::int64_t{0};
  return due_count(connection, (*index)->deck_ids, study_window(*settings, now_ms));
}

// Gives an empty optional when the scope has no deck index, which callers must tell apart from an
// error and from a sitting whose card list is empty.
StoreResult<std::optional<json::object>> build_review_sitting(Connection& connection,
                                                              const CardScope& scope,
                                                              std::int64_t now_ms) {
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  const std::string_view direction = flashcard_direction(settings->if_contains("flashcardDirection"));
  const progress::StudyDayWindow window = study_window(*settings, now_ms);

  auto index = load_deck_index(connection, scope);
  if (!index) return std::unexpected(index.error());
  if (!*index) return std::optional<json::object>();
  const std::vector<std::string>& deck_ids = (*index)->deck_ids;
  auto picked = pick_cards(connection, scope, deck_ids, window);
  if (!picked) return std::unexpected(picked.error());
  // The total comes from the deck figures and isn't capped by the sitting's size: with 450 cards
  // due it is 450, while the list holds at most 300.
  auto total = due_count(connection, deck_ids, window);
  if (!total) return std::unexpected(total.error());
  auto summaries = card_summaries_of_ids(connection, *picked);
  if (!summaries) return std::unexpected(summaries.error());
  auto datas = load_undeleted_cards(connection, *picked);
  if (!datas) return std::unexpected(datas.error());
  // The pointers refer into *summaries, so it must not be changed or moved while the map is in
  // use.
  std::unordered_map<std::string_view, const CardSummary*> summary_of;
  for (const CardSummary& s : *summaries) summary_of.emplace(s.id, &s);

  json::array cards;
  ImageMap images;
  // Going through picked, not through the loaded maps, keeps the study order in the reply.
  for (const std::string& id : *picked) {
    auto found = datas->find(id);
    auto summary = summary_of.find(id);
    if (found == datas->end() || summary == summary_of.end()) continue;  // unreadable: left out
    const CardSummary& s = *summary->second;
    const json::object* data = &found->second;
    // One images map is passed along for all cards and sent once beside them.
    json::object card = card_json(s.id, s.deck_id, (*index)->deck_titles, *data, images);
    card["state"] = s.state;
    // JSON has no NaN or infinity, so such a stability is sent as null, like a missing one.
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
    // These two times come from the card's stored data, not its summary. The keys are present in
    // the reply either way, as null when unreadable.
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
  sitting["total"] = *total;
  sitting["cards"] = std::move(cards);
  sitting["images"] = std::move(images);
  sitting["direction"] = direction;
  return std::optional<json::object>(std::move(sitting));
}

}  // namespace vexa::cards
