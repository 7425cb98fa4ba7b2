#include "vexa/cards/library.h"

#include "vexa/cards/testing/flashcard_fixture.h"
#include "vexa/cards/folders.h"
#include "vexa/cards/library_details.h"

#include <gtest/gtest.h>

namespace vexa::cards {
namespace {

using testing::parse_object;
using testing::parse_value;

TEST(LibraryRecords, ReadLibraryId) {
  for (const char* ok : {"a", "Ab-9_z", "0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    json::value v = ok;
    EXPECT_EQ(read_library_id(&v), std::optional<std::string>(ok));
  }
  json::value hundred(std::string(100, 'x'));
  EXPECT_TRUE(read_library_id(&hundred));
  for (const char* bad : {"\"\"", "\"a b\"", "\"a/b\"", "\"caf\\u00e9\"", "5", "null"}) {
    json::value v = parse_value(bad);
    EXPECT_FALSE(read_library_id(&v)) << bad;
  }
  json::value long_id(std::string(101, 'x'));
  EXPECT_FALSE(read_library_id(&long_id));
  EXPECT_FALSE(read_library_id(nullptr));
}

TEST(LibraryRecords, EditStamps) {
  const std::int64_t s = 1780000000000;
  json::object deck = parse_object(R"({"title": "T", "updatedAt": 1780000000999, "deletedAt": 5, "x": 1})");
  json::object edited = edit_library_row("flashcardDecks", deck, {{"title", "New"}, {"y", 2}}, 1000);
  EXPECT_EQ(json::write_json(edited), R"({"title":"New","updatedAt":1780000001000,"deletedAt":null,"x":1,"y":2})");
  EXPECT_EQ(edit_library_row("flashcardDecks", parse_object("{}"), {}, s + 456).at("updatedAt").as_int64(), s);
  EXPECT_EQ(edit_library_row("flashcardDecks", parse_object(R"({"updatedAt": "x"})"), {}, s + 456)
                .at("updatedAt")
                .as_int64(),
            s);
  json::object card = parse_object(R"({"deletedAt": 7, "updatedAt": 1})");
  EXPECT_EQ(edit_library_row("flashcards", card, {}, s).at("deletedAt").as_int64(), 7);
  // A stamp another device wrote as a date text is read as the time it names.
  EXPECT_EQ(edit_library_row("flashcardDecks", parse_object(R"({"updatedAt": "2026-05-28T20:26:40.999Z"})"), {}, 1000)
                .at("updatedAt")
                .as_int64(),
            1780000001000);
}

TEST(LibraryRecords, SmallReaders) {
  EXPECT_EQ(questions_version(""), "e3b0c44298fc1c149afbf4c8996fb924");
  auto qs = parse_questions_json(R"([1, {"a": 1}])");
  ASSERT_TRUE(qs);
  EXPECT_EQ(qs->size(), 1u);
  EXPECT_FALSE(parse_questions_json("{}"));
  EXPECT_FALSE(parse_questions_json("not json"));
  EXPECT_TRUE(parse_questions_json("[]")->empty());
  EXPECT_EQ(read_attempt_count(parse_object(R"({"attemptCount": 3})")), 3);
  EXPECT_EQ(read_attempt_count(parse_object(R"({"attemptCount": -2})")), -2);
  EXPECT_EQ(read_attempt_count(parse_object(R"({"attemptCount": 2.5})")), 0);
  EXPECT_EQ(read_attempt_count(parse_object(R"({"attemptCount": 18446744073709551615})")), 0);
  EXPECT_EQ(subject_display_name("  general \xE2\x80\x83"), "General");
  EXPECT_EQ(subject_display_name(""), "General");
  EXPECT_EQ(subject_display_name("\t Pharmacology  "), "Pharmacology");
}

TEST(FolderTree, ResolveParents) {
  using Links = std::vector<std::pair<std::string, std::optional<std::string>>>;
  auto kept = resolve_folder_parents(Links{{"P", "Q"}, {"Q", "P"}, {"R", "P"}, {"S", "S"}, {"T", "missing"},
                                           {"U", "R"}});
  EXPECT_FALSE(kept.at("P"));
  EXPECT_FALSE(kept.at("Q"));
  EXPECT_EQ(kept.at("R"), "P");
  EXPECT_FALSE(kept.at("S"));
  EXPECT_FALSE(kept.at("T"));
  EXPECT_EQ(kept.at("U"), "R");

  // A chain of 1000 nested folders keeps every link.
  Links chain;
  for (int i = 0; i < 1000; ++i) {
    chain.emplace_back("f" + std::to_string(i), i ? std::optional<std::string>("f" + std::to_string(i - 1)) : std::nullopt);
  }
  auto deep = resolve_folder_parents(chain);
  EXPECT_EQ(deep.at("f999"), "f998");
  EXPECT_FALSE(deep.at("f0"));
}

class FolderTreeStore : public testing::FlashcardStore {};

TEST_F(FolderTreeStore, KindsParentsAndOrder) {
  put_folder("b", "Alpha", std::nullopt, "test");
  put_folder("a", "alpha", std::nullopt, "test");
  put_folder("c", "beta", "x-deck", "test");  // a test folder under a deck folder: top level
  put_folder("x-deck", "", std::nullopt, "deck");
  put_folder("y", "Child", "x-deck", "deck");
  put_folder("z", "Odd", std::nullopt, "Test");
  put_folder("gone", "Gone", std::nullopt, "deck", R"({"deletedAt": 9999})");
  auto dead = load_dead_sets(db());
  ASSERT_STORE_OK(dead);
  auto tree = load_folder_tree(db(), *dead);
  ASSERT_STORE_OK(tree);
  std::vector<std::string> order;
  for (const FolderNode& f : *tree) order.push_back(f.id);
  EXPECT_EQ(order, (std::vector<std::string>{"x-deck", "a", "b", "c", "y"}));
  EXPECT_FALSE((*tree)[3].parent_id);
  EXPECT_EQ((*tree)[4].parent_id, "x-deck");
  EXPECT_EQ(json::write_json(folder_json((*tree)[4])),
            R"({"id":"y","parentId":"x-deck","kind":"deck","name":"Child","createdAt":5})");
}

class DeckDetailStore : public testing::FlashcardStore {};

// The deck detail's cards read member by member: the order (sortOrder as a whole number, ties by
// id), each member's fallback, texts with escapes, and the picture links of exactly the cards that
// name a picture of this deck, also when the stored text spells the path with an escaped slash.
TEST_F(DeckDetailStore, CardsMembersAndPictureLinks) {
  put_deck("d", "Deck");
  put_card("q", "d", 2);
  put_card("r", "d", 1, R"({"state": 2.0, "stability": 3, "due": "soon", "lastReview": "x", "cardType": "Occlusion",
                            "front": "<img src=\"d/p1.png\">"})");
  put_card("p", "d", 1, R"({"cardType": "occlusion", "occlusionImagePath": "d/p2.png", "occlusionMaskJson": "[]",
                            "step": 2, "difficulty": 5.5, "due": 1780000000000.9, "updatedAt": 99999999999999999999})");
  put_card("s", "d", 0, R"({"sortOrder": 1.5, "front": "see e/x.png", "back": "line\n\"two\" caf\u00e9"})");
  put_card("t", "d", 3, R"({"back": "d/p3.png"})");
  sql(R"(UPDATE rows SET data = replace(data, 'd/p3.png', 'd\/p3.png') WHERE kind = 'flashcards' AND id = 't')");
  put_card("gone", "d", 0, R"({"deletedAt": 5, "front": "d/p4.png"})");
  put_card("other", "e", 0, R"({"front": "e/x.png"})");

  auto detail = build_deck_detail(db(), "d", 1'780'000'000'000);
  ASSERT_STORE_OK(detail);
  ASSERT_TRUE(*detail);
  const std::string rest = R"("occlusionGroupId":null,"occlusionImagePath":null,"occlusionMaskJson":null,"targetMaskId":null,)";
  EXPECT_EQ(json::write_json((**detail).at("cards")),
            "["
            R"({"id":"s","front":"see e/x.png","back":"line\n\"two\" caf)" "\xc3\xa9" R"(","sortOrder":0,"cardType":"normal",)" + rest +
            R"("state":1,"step":0,"stability":null,"difficulty":null,"due":1000,"lastReview":null,"firstReviewedAt":null,"updatedAt":1000},)"
            R"({"id":"p","front":"F","back":"B","sortOrder":1,"cardType":"occlusion","occlusionGroupId":null,)"
            R"("occlusionImagePath":"d/p2.png","occlusionMaskJson":"[]","targetMaskId":null,"state":1,"step":2,"stability":null,)"
            R"("difficulty":5.5,"due":1780000000000,"lastReview":null,"firstReviewedAt":null,"updatedAt":9223372036854775807},)"
            R"({"id":"r","front":"<img src=\"d/p1.png\">","back":"B","sortOrder":1,"cardType":"normal",)" + rest +
            R"("state":1,"step":0,"stability":3.0,"difficulty":null,"due":0,"lastReview":null,"firstReviewedAt":null,"updatedAt":1000},)"
            R"({"id":"q","front":"F","back":"B","sortOrder":2,"cardType":"normal",)" + rest +
            R"("state":1,"step":0,"stability":null,"difficulty":null,"due":1000,"lastReview":null,"firstReviewedAt":null,"updatedAt":1000},)"
            R"({"id":"t","front":"F","back":"d/p3.png","sortOrder":3,"cardType":"normal",)" + rest +
            R"("state":1,"step":0,"stability":null,"difficulty":null,"due":1000,"lastReview":null,"firstReviewedAt":null,"updatedAt":1000}])");
  EXPECT_EQ(json::write_json((**detail).at("images")),
            R"({"d/p2.png":"vexa-blob://localhost/deck/d/p2.png","d/p1.png":"vexa-blob://localhost/deck/d/p1.png",)"
            R"("d/p3.png":"vexa-blob://localhost/deck/d/p3.png"})");
}

}  // namespace
}  // namespace vexa::cards
