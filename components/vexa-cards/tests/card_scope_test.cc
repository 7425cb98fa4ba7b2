/*
 * Checks how a card scope (one folder, one deck or everything) is written as JSON, resolved to its
 * live decks, and how cards are then read. The JSON and parsing tests need no store; the others
 * put rows in through the fixture and read them back through db(). A load result has two layers:
 * the store result tells whether the read worked, and for a deck index or a single card an empty
 * optional inside it means the thing is absent or deleted.
 */
#include "vexa/cards/card_scope.h"

#include "vexa/cards/testing/flashcard_fixture.h"
#include "vexa/base/json_access.h"

#include <gtest/gtest.h>

namespace vexa::cards {
namespace {

using testing::parse_value;

TEST(CardScopeJson, Kinds) {
  EXPECT_EQ(json::write_json(card_scope_json(CardScope::folder("x"))), R"({"kind":"folder","id":"x"})");
  EXPECT_EQ(json::write_json(card_scope_json(CardScope::all())), R"({"kind":"all"})");
}

TEST(CardScopeParse, NumbersAndDirection) {
  EXPECT_EQ(base::json_i64(nullptr), std::nullopt);
  // 2^64 - 1 does not fit an int64_t, so it clamps to INT64_MAX, as 1e300 does below. Fractions
  // are cut toward zero: -2.9 gives -2, where rounding down would give -3. A string of digits is
  // not converted.
  json::value v = parse_value("18446744073709551615");
  EXPECT_EQ(base::json_i64(&v), INT64_MAX);
  v = parse_value("-2.9");
  EXPECT_EQ(base::json_i64(&v), -2);
  v = parse_value("1e300");
  EXPECT_EQ(base::json_i64(&v), INT64_MAX);
  v = parse_value("\"5\"");
  EXPECT_EQ(base::json_i64(&v), std::nullopt);
  // Matching is case-sensitive, and whatever is not recognised, a number or null included, falls
  // back to "forward".
  for (auto [text, want] : {std::pair{"\"mixed\"", "mixed"}, {"\"reverse\"", "reverse"},
                            {"\"Reverse\"", "forward"}, {"3", "forward"}}) {
    json::value d = parse_value(text);
    EXPECT_EQ(flashcard_direction(&d), want);
  }
  EXPECT_EQ(flashcard_direction(nullptr), "forward");
}

class CardScopeStore : public testing::FlashcardStore {};

TEST_F(CardScopeStore, FolderScopeCoversLiveSubtreeOnly) {
  const std::string long_id(100, 'f');
  put_folder(long_id, "Root", std::nullopt);
  put_folder("child", "Child", long_id);
  put_folder("dead", "Dead", long_id, "deck", R"({"deletedAt": 9000})");
  // This folder has no deletedAt of its own; it is dead only through its parent.
  put_folder("under-dead", "Under", "dead");
  put_folder("loop-a", "A", "loop-b");
  put_folder("loop-b", "B", "loop-a");
  put_folder("test-folder", "Tests", std::nullopt, "test");
  put_deck("d-root", "Root deck", long_id);
  put_deck("d-child", "Child deck", "child");
  put_deck("d-dead", "In dead", "dead");
  put_deck("d-under", "Under dead", "under-dead");
  put_deck("d-loop", "Loop deck", "loop-b");
  put_deck("d-top", std::string(400, 'T'));

  auto index = load_deck_index(db(), CardScope::folder(long_id));
  ASSERT_STORE_OK(index);
  ASSERT_TRUE(*index);
  EXPECT_EQ((*index)->label, "Root");
  // d-root was stored first, so the list does not follow insertion order.
  EXPECT_EQ((*index)->deck_ids, (std::vector<std::string>{"d-child", "d-root"}));
  // Titles reach beyond the scope: d-top lies in no folder, yet it is listed, with its 400
  // characters cut to 300.
  EXPECT_EQ((*index)->deck_titles.at("d-top"), std::string(300, 'T'));
  EXPECT_FALSE((*index)->deck_titles.contains("d-dead"));

  // Folders naming each other both lose their parents: each covers itself alone.
  auto loop = load_deck_index(db(), CardScope::folder("loop-a"));
  ASSERT_STORE_OK(loop);
  // A live folder without decks still yields an index, unlike the absent scopes below.
  EXPECT_TRUE((*loop)->deck_ids.empty());
  loop = load_deck_index(db(), CardScope::folder("loop-b"));
  EXPECT_EQ((*loop)->deck_ids, std::vector<std::string>{"d-loop"});

  // Deleted, under a deleted parent, of the "test" kind or unknown: each reads without error and
  // gives an empty optional.
  for (const CardScope& absent : {CardScope::folder("dead"), CardScope::folder("under-dead"),
                                  CardScope::folder("test-folder"), CardScope::folder("none"),
                                  CardScope::deck("d-dead"), CardScope::deck("nope")}) {
    auto r = load_deck_index(db(), absent);
    ASSERT_STORE_OK(r);
    EXPECT_FALSE(*r) << absent.id;
  }
  auto all = load_deck_index(db(), CardScope::all());
  EXPECT_EQ((*all)->label, "All decks");
  EXPECT_EQ((*all)->deck_ids.size(), 4u);  // d-child, d-loop, d-root, d-top
  auto deck = load_deck_index(db(), CardScope::deck("d-top"));
  EXPECT_EQ((*deck)->label, std::string(300, 'T'));
}

TEST_F(CardScopeStore, SummariesReadStoredValuesDefensively) {
  put_deck("d1", "One");
  put_deck("d2", "Two");
  put_card("b", "d1", 3, R"({"state": 2.0, "due": 1234.9, "firstReviewedAt": 77.5, "stability": 4})");
  put_card("a", "d1", 1, R"({"sortOrder": "x", "due": "soon"})");
  put_card("c", "d1", 2, R"({"deletedAt": 1})");
  put_card("d", "d2", 0);
  put("flashcards", "e", R"({"deckId": 5})");
  // Only a and b qualify: c is deleted, d belongs to d2, and e has a number as its deckId.
  auto s = load_card_summaries(db(), {"d1"});
  ASSERT_STORE_OK(s);
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[0].id, "a");
  // Text where a number belongs reads as 0 and does not drop the card.
  EXPECT_EQ((*s)[0].sort_order, 0);
  EXPECT_EQ((*s)[0].due_ms, 0);
  EXPECT_EQ((*s)[1].state, 1);  // 2.0 is not an integer
  EXPECT_EQ((*s)[1].due_ms, 1234);
  EXPECT_EQ((*s)[1].first_reviewed_at, 77);
  EXPECT_EQ((*s)[1].stability, 4.0);
  // An empty deck list means no cards, not every card.
  EXPECT_EQ(load_card_summaries(db(), {})->size(), 0u);

  // A number beyond the double range still reads (member by member).
  ASSERT_STORE_OK(db().exec(
      "UPDATE rows SET data = '{\"deckId\": \"d1\", \"due\": 1e400, \"state\": 3}' "
      "WHERE kind = 'flashcards' AND id = 'a'"));
  auto huge = load_card_summaries(db(), {"d1"});
  ASSERT_STORE_OK(huge);
  ASSERT_EQ(huge->size(), 2u);
  // The oversized due clamps, and the state stored after it in the same row is still read.
  EXPECT_EQ((*huge)[0].due_ms, INT64_MAX);
  EXPECT_EQ((*huge)[0].state, 3);

  // Many decks take the scanning statement; the answer is the same.
  std::vector<std::string> many{"d1", "d2"};
  // The 60 added ids match no deck, so they lengthen the list without adding cards.
  for (int i = 0; i < 60; ++i) many.push_back("x" + std::to_string(i));
  auto scanned = load_card_summaries(db(), many);
  ASSERT_STORE_OK(scanned);
  ASSERT_EQ(scanned->size(), 3u);
  // d was put with 0 and b with 3, yet d comes last: that number does not order cards across
  // decks.
  EXPECT_EQ((*scanned)[2].id, "d");
}

TEST_F(CardScopeStore, CardJsonAndPictures) {
  put_deck("d1", "Deck");
  put_card("c1", "d1", 0,
           R"({"front": "see d1/pic_1.png and d1/pic_1.png", "back": 7, "cardType": "Occlusion",
               "occlusionImagePath": "d1/occ.webp", "occlusionMaskJson": 3, "note": "d2/x.png d1/a.gif"})");
  auto data = load_undeleted_card(db(), "c1");
  ASSERT_STORE_OK(data);
  ASSERT_TRUE(*data);
  ImageMap images;
  std::map<std::string, std::string, std::less<>> titles{{"d1", "Deck"}};
  // card_json also fills images as it goes, so the map is complete only after this call.
  json::object card = card_json("c1", "d1", titles, **data, images);
  // Wrong types and unknown values get defaults: back 7 becomes "", "Occlusion" becomes "normal",
  // and mask 3 becomes null.
  EXPECT_EQ(json::write_json(card),
            R"({"id":"c1","deckId":"d1","deckTitle":"Deck","front":"see d1/pic_1.png and d1/pic_1.png",)"
            R"("back":"","cardType":"normal","occlusionImagePath":"d1/occ.webp","occlusionMaskJson":null,)"
            R"("targetMaskId":null})");
  // The repeated picture appears once, and d2/x.png is left out because the card belongs to d1.
  // The note is scanned for pictures although the card JSON omits it.
  EXPECT_EQ(json::write_json(images),
            R"({"d1/a.gif":"vexa-blob://localhost/deck/d1/a.gif","d1/occ.webp":"vexa-blob://localhost/deck/d1/occ.webp",)"
            R"("d1/pic_1.png":"vexa-blob://localhost/deck/d1/pic_1.png"})");
  put_card("c2", "d1", 1, R"({"deletedAt": 5})");
  EXPECT_FALSE(*load_undeleted_card(db(), "c2"));
  ASSERT_STORE_OK(store::put_row(db(), "flashcards", "c3", parse_value("[1]")));
  // A row whose JSON is an array counts as no card.
  EXPECT_FALSE(*load_undeleted_card(db(), "c3"));
  // The batch read skips what it cannot use, so callers must look ids up rather than expect one
  // entry per request.
  auto many = load_undeleted_cards(db(), {"c3", "c2", "missing", "c1"});
  ASSERT_STORE_OK(many);
  ASSERT_EQ(many->size(), 1u);
  EXPECT_TRUE(many->contains("c1"));
}

}  // namespace
}  // namespace vexa::cards
