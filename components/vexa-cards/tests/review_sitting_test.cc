/*
 * Checks how a study sitting is put together from stored cards: which are due, in what order they
 * come, how many are sent and what is said about the scope. The tests write decks and cards
 * through the FlashcardStore fixture, then build the sitting at one fixed time, so results do not
 * depend on the clock. The due boundary at 04:00 does depend on the time zone, and the constants
 * assume UTC.
 */
#include "vexa/cards/review_sitting.h"

#include "vexa/cards/testing/flashcard_fixture.h"

#include <gtest/gtest.h>

namespace vexa::cards {
namespace {

using testing::parse_value;

constexpr std::int64_t kNow = 1780000000123;       // 2026-05-28T20:26:40Z (TZ=UTC)
constexpr std::int64_t kDayEnd = 1780027200000;    // 2026-05-29T04:00:00Z

class ReviewSitting : public testing::FlashcardStore {
 protected:
  // The sitting of a scope; nothing for a missing or dead deck or folder.
  std::optional<json::value> review(CardScope scope = CardScope::all()) {
    auto sitting = build_review_sitting(db(), scope, kNow);
    EXPECT_TRUE(sitting);
    if (!sitting || !*sitting) return std::nullopt;
    return json::value(std::move(**sitting));
  }
  static std::vector<std::string> ids(const json::value& sitting) {
    std::vector<std::string> out;
    for (const auto& c : sitting.at("cards").as_array()) out.emplace_back(c.at("id").as_string());
    return out;
  }
};

// Builds the members of a card that has been studied before. The filled firstReviewedAt keeps it
// out of the group of new cards, so state and due alone decide where it lands.
std::string reviewed(int state, std::int64_t due) {
  return R"({"state": )" + std::to_string(state) + R"(, "due": )" + std::to_string(due) +
         R"(, "firstReviewedAt": 1, "lastReview": 2000, "stability": 2.5})";
}

TEST_F(ReviewSitting, GroupsInStudyOrder) {
  put("userSettings", "1", R"({"row": {"flashcardDirection": "mixed"}})");
  put_deck("a", "Deck A");
  put_deck("b", "Deck B");
  put_card("L1", "a", 9, reviewed(1, kNow - 1000));
  put_card("L2", "b", 9, reviewed(3, kNow - 5000));
  put_card("Lsoon", "a", 9, reviewed(1, kNow + 300000));        // learning due in 5 minutes: not yet
  put_card("R1", "a", 9, reviewed(2, kDayEnd - 3600000));      // later today: due at once
  put_card("R2", "b", 9, reviewed(2, kNow - 10 * 86400000LL));
  put_card("Rfar", "a", 9, reviewed(2, kDayEnd + 1));
  put_card("Rodd", "a", 9, reviewed(4, 0));                    // a state no group takes
  // Due about a day before kNow but without a first review, so it qualifies both as a review card
  // and as a new one.
  put_card("X", "a", 0, R"({"state": 2, "due": 1779913600000})");  // due and never reviewed
  put_card("Nb2", "b", 2);
  put_card("Nb1", "b", 1);
  put_card("Na5", "a", 5);
  put_card("Nb0", "b", 3);  // its deck's sortOrder, not its id, places it
  // The bounds are inclusive: a learning card due this very millisecond, a review card due at the
  // next 04:00. A state written as 2.0 is no review state: the card is a learning card.
  put_card("Lnow", "b", 9, reviewed(3, kNow));
  put_card("Rend", "b", 9, reviewed(2, kDayEnd));
  put_card("Lfloat", "a", 9, R"({"state": 2.0, "due": )" + std::to_string(kNow - 3000) +
                                 R"(, "firstReviewedAt": 1, "lastReview": 2000, "stability": 2.5})");

  auto reply = review();
  ASSERT_TRUE(reply);
  // Learning cards come first by due time, then review cards by due time, then new cards by deck
  // and sortOrder. X is listed once, among the reviews, so 12 ids stand against a total of 13: 4
  // learning, 4 review and 5 new.
  EXPECT_EQ(ids(*reply), (std::vector<std::string>{"L2", "Lfloat", "L1", "Lnow", "R2", "X", "R1", "Rend", "Na5",
                                                   "Nb1", "Nb2", "Nb0"}));
  const json::object& s = reply->get_object();
  EXPECT_EQ(s.at("total").as_int64(), 13);  // X counts in two groups
  EXPECT_EQ(s.at("direction").as_string(), "mixed");
  EXPECT_EQ(json::write_json(s.at("scope")), R"({"kind":"all"})");
  EXPECT_EQ(s.at("label").as_string(), "All decks");
  std::vector<std::string> keys;
  for (const auto& m : s) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"scope", "label", "total", "cards", "images", "direction"}));
  EXPECT_EQ(json::write_json(s.at("cards").as_array()[0]),
            R"({"id":"L2","deckId":"b","deckTitle":"Deck B","front":"F","back":"B","cardType":"normal",)"
            R"("occlusionImagePath":null,"occlusionMaskJson":null,"targetMaskId":null,"state":3,)"
            R"("stability":2.5,"firstReviewedAt":1,"lastReview":2000,"updatedAt":1000})");

  // The separate count must agree with the sitting's total, including the double count of X.
  auto due = count_due_cards(db(), kNow);
  ASSERT_STORE_OK(due);
  EXPECT_EQ(*due, 13);

  auto deck = review(CardScope::deck("b"));
  ASSERT_TRUE(deck);
  EXPECT_EQ(ids(*deck), (std::vector<std::string>{"L2", "Lnow", "R2", "Rend", "Nb1", "Nb2", "Nb0"}));
  // X belongs to deck a, so here the total equals the 7 listed cards.
  EXPECT_EQ(deck->at("total").as_int64(), 7);
  EXPECT_EQ(deck->at("label").as_string(), "Deck B");
}

TEST_F(ReviewSitting, AtMostThreeHundredCards) {
  put_deck("big", "Big");
  ASSERT_STORE_OK(db().exec("BEGIN"));
  // Starting at 1000 gives all ids four digits, so their text order agrees with the sortOrder.
  for (int i = 0; i < 450; ++i) put_card("n" + std::to_string(1000 + i), "big", i);
  ASSERT_STORE_OK(db().exec("COMMIT"));
  auto reply = review(CardScope::deck("big"));
  ASSERT_TRUE(reply);
  // The limit cuts the list and not the total. The 300th card has i = 299, hence the id n1299.
  EXPECT_EQ(reply->at("total").as_int64(), 450);
  EXPECT_EQ(reply->at("cards").as_array().size(), 300u);
  EXPECT_EQ(ids(*reply).back(), "n1299");
}

TEST_F(ReviewSitting, ScopeErrors) {
  put_deck("gone", "Gone", std::nullopt, R"({"deletedAt": 5000})");
  put_deck("empty", "Empty");
  // A deleted deck and an unknown folder give no sitting at all, while an existing deck without
  // cards gives a complete one with a total of 0. With no settings row stored, the direction is
  // "forward".
  EXPECT_FALSE(review(CardScope::deck("gone")));
  EXPECT_FALSE(review(CardScope::folder("missing")));
  auto empty = review(CardScope::deck("empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::write_json(*empty),
            R"({"scope":{"kind":"deck","id":"empty"},"label":"Empty","total":0,"cards":[],"images":{},)"
            R"("direction":"forward"})");
}

}  // namespace
}  // namespace vexa::cards
