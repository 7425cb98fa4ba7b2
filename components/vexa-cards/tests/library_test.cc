#include "vexa/cards/library.h"

#include "vexa/cards/testing/flashcard_fixture.h"
#include "vexa/cards/folders.h"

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

}  // namespace
}  // namespace vexa::cards
