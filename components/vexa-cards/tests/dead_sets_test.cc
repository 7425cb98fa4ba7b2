#include "vexa/cards/library.h"

#include "vexa/cards/testing/flashcard_fixture.h"
#include "vexa/cards/storage/library_rows.h"

#include <gtest/gtest.h>

namespace vexa::cards {
namespace {

class DeadSetsStore : public testing::FlashcardStore {
 protected:
  // The focused reader must agree with the full liveness read on every library.
  void expect_same_as_full_read() {
    auto full = library_liveness(db());
    ASSERT_STORE_OK(full);
    auto mine = load_dead_sets(db());
    ASSERT_STORE_OK(mine);
    EXPECT_EQ(std::vector<std::string>(mine->folders.begin(), mine->folders.end()), full->dead_folders);
    EXPECT_EQ(std::vector<std::string>(mine->decks.begin(), mine->decks.end()), full->dead_decks);
    EXPECT_EQ(std::vector<std::string>(mine->quizzes.begin(), mine->quizzes.end()), full->dead_quizzes);
  }
};

TEST_F(DeadSetsStore, AgreesWithTheFullLivenessRead) {
  // A deleted folder revived by a later card edit two levels down.
  put_folder("top", "Top", std::nullopt, "deck", R"({"deletedAt": 5000})");
  put_folder("sub", "Sub", "top");
  put_deck("revives", "Revives", "sub");
  put_card("late", "revives", 0, R"({"updatedAt": 6000})");
  // A deleted folder whose contents are all older: dead with everything below.
  put_folder("old", "Old", std::nullopt, "deck", R"({"deletedAt": 5000})");
  put_folder("old-sub", "Old sub", "old");
  put_deck("old-deck", "Old deck", "old-sub");
  put_card("old-card", "old-deck", 0, R"({"updatedAt": 4000})");
  put_card("deleted-late", "old-deck", 1, R"({"updatedAt": 9000, "deletedAt": 9000})");
  // Deleted decks with and without later cards; a deleted deck without cards.
  put_deck("deck-dead", "Dead", std::nullopt, R"({"deletedAt": 5000})");
  put_card("c1", "deck-dead", 0, R"({"updatedAt": 5000})");
  put_deck("deck-alive", "Alive", std::nullopt, R"({"deletedAt": 5000})");
  put_card("c2", "deck-alive", 0, R"({"updatedAt": 5001})");
  put_deck("deck-empty", "Empty", std::nullopt, R"({"deletedAt": 1})");
  // A loop of folders, one of them deleted, with a deck inside.
  put_folder("loop-a", "A", "loop-b", "deck", R"({"deletedAt": 3000, "updatedAt": 2000})");
  put_folder("loop-b", "B", "loop-a");
  put_deck("in-loop", "In loop", "loop-b");
  put_card("c3", "in-loop", 0, R"({"updatedAt": 2500})");
  // Tests: deleted, and inside a dead folder.
  put("aiQuizzes", "t1", R"({"id": "t1", "deletedAt": 1, "updatedAt": 1})");
  put_folder("tests-old", "Tests", std::nullopt, "test", R"({"deletedAt": 5000})");
  put("aiQuizzes", "t2", R"({"id": "t2", "folderId": "tests-old", "updatedAt": 10})");
  expect_same_as_full_read();

  auto dead = load_dead_sets(db());
  ASSERT_STORE_OK(dead);
  EXPECT_FALSE(dead->folders.contains("top"));
  EXPECT_TRUE(dead->decks.contains("old-deck"));
  EXPECT_TRUE(dead->decks.contains("deck-dead"));
  EXPECT_FALSE(dead->decks.contains("deck-alive"));
  EXPECT_TRUE(dead->quizzes.contains("t2"));

  // The rows' deck index is not what these reads take (the card mirror's is).
  ASSERT_STORE_OK(db().exec("DROP INDEX " VEXA_DECK_CARDS_INDEX));
  expect_same_as_full_read();
}

TEST_F(DeadSetsStore, NothingDeletedReadsNoCards) {
  put_deck("d", "D");
  put_card("c", "d", 0, R"({"updatedAt": "not a number"})");
  auto dead = load_dead_sets(db());
  ASSERT_STORE_OK(dead);
  EXPECT_TRUE(dead->decks.empty());
  // Once a deck is deleted its cards' updates are read, and a text one fails the read.
  put_deck("d", "D", std::nullopt, R"({"deletedAt": 5})");
  EXPECT_FALSE(load_dead_sets(db()));
}

}  // namespace
}  // namespace vexa::cards
