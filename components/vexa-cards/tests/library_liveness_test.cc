// The full liveness read of the library (storage/library_rows.h) over rows as other devices
// leave them, written as raw data texts so that every member keeps its stored type.
#include "vexa/cards/storage/library_rows.h"

#include "vexa/cards/testing/flashcard_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::cards {
namespace {

using Ids = std::vector<std::string>;

class LibraryLivenessStore : public testing::FlashcardStore {
 protected:
  void exec(const std::string& batch) { sql(batch); }
  void put_text(std::string_view kind, std::string_view id, std::string_view data) {
    auto st = db().prepare("INSERT INTO rows(kind, id, data) VALUES (?1, ?2, ?3)");
    ASSERT_STORE_OK(st);
    ASSERT_STORE_OK(st->bind_all(kind, id, data));
    ASSERT_STORE_OK(st->run());
  }
  void folder(std::string_view id, std::string_view data) { put_text(records::kLibraryFoldersKind, id, data); }
  void deck(std::string_view id, std::string_view data) { put_text(records::kFlashcardDecksKind, id, data); }
  void test(std::string_view id, std::string_view data) { put_text(records::kAiQuizzesKind, id, data); }
  void card(std::string_view id, std::string_view data) { put_text(records::kFlashcardsKind, id, data); }

  records::LibraryLiveness judge() {
    auto r = library_liveness(db());
    EXPECT_TRUE(r) << (r ? "" : store::describe(r.error()));
    return r ? *r : records::LibraryLiveness{};
  }
};

TEST_F(LibraryLivenessStore, NothingDeletedNothingDead) {
  auto r = judge();
  EXPECT_TRUE(r.dead_folders.empty() && r.dead_decks.empty() && r.dead_quizzes.empty());
  folder("A", R"({"updatedAt":1})");
  card("c", R"({"deckId":"D","updatedAt":"text"})");  // not read when nothing is deleted
  EXPECT_TRUE(judge().dead_folders.empty());
}

TEST_F(LibraryLivenessStore, DeletionLosesToLaterContents) {
  folder("A", R"({"deletedAt":100})");
  deck("D", R"({"folderId":"A","updatedAt":150})");
  EXPECT_EQ(judge().dead_folders, Ids{});
  EXPECT_EQ(judge().dead_decks, Ids{});
  exec(R"(UPDATE rows SET data = '{"folderId":"A","updatedAt":90}' WHERE id = 'D')");
  EXPECT_EQ(judge().dead_folders, Ids{"A"});
  EXPECT_EQ(judge().dead_decks, Ids{"D"});
}

// What a folder's deletion is weighed against: an update at the same time loses to it, deleted
// items bring only what lies below them, and deleted sub-folders are still looked into.
TEST_F(LibraryLivenessStore, DeletionAgainstWhatCameAfter) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;  // kind:id -> data
    Ids dead_folders, dead_decks, dead_quizzes;
  } cases[] = {
      {"an update at the deletion's own time",
       {{"f:A", R"({"deletedAt":150})"}, {"d:D", R"({"folderId":"A","updatedAt":150})"}},
       {"A"}, {"D"}, {}},
      {"a deleted deck's own update",
       {{"f:A", R"({"deletedAt":100})"}, {"d:D", R"({"folderId":"A","deletedAt":50,"updatedAt":200})"}},
       {"A"}, {"D"}, {}},
      {"a deleted test's own update",
       {{"f:A", R"({"deletedAt":100})"}, {"t:T", R"({"folderId":"A","deletedAt":50,"updatedAt":200})"}},
       {"A"}, {}, {"T"}},
      {"a deck edited inside a deleted sub-folder",
       {{"f:A", R"({"deletedAt":100})"},
        {"f:B", R"({"parentId":"A","updatedAt":200,"deletedAt":250})"},
        {"d:D", R"({"folderId":"B","updatedAt":300})"}},
       {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM rows");
    for (const auto& [key, data] : c.rows) {
      const std::string id = key.substr(2);
      if (key[0] == 'f') folder(id, data);
      if (key[0] == 'd') deck(id, data);
      if (key[0] == 't') test(id, data);
    }
    auto r = judge();
    EXPECT_EQ(r.dead_folders, c.dead_folders);
    EXPECT_EQ(r.dead_decks, c.dead_decks);
    EXPECT_EQ(r.dead_quizzes, c.dead_quizzes);
  }
}

TEST_F(LibraryLivenessStore, DeletedChildFoldersDoNotCountForTheirParent) {
  folder("A", R"({"deletedAt":100})");
  folder("B", R"({"parentId":"A","updatedAt":200})");
  EXPECT_EQ(judge().dead_folders, Ids{});
  exec(R"(UPDATE rows SET data = '{"parentId":"A","updatedAt":200,"deletedAt":250}' WHERE id = 'B')");
  EXPECT_EQ(judge().dead_folders, (Ids{"A", "B"}));
}

TEST_F(LibraryLivenessStore, DecksAgainstTheirCards) {
  deck("D", R"({"deletedAt":100})");
  card("c1", R"({"deckId":"D","updatedAt":120})");
  card("c2", R"({"deckId":"D","updatedAt":500,"deletedAt":1})");  // deleted cards do not count
  EXPECT_EQ(judge().dead_decks, Ids{});
  exec(R"(UPDATE rows SET data = '{"deckId":"D","updatedAt":100}' WHERE id = 'c1')");
  EXPECT_EQ(judge().dead_decks, Ids{"D"});  // equal times: the deletion wins
}

TEST_F(LibraryLivenessStore, TestsDieByTheirOwnDeletion) {
  folder("F", R"({"updatedAt":999})");
  test("T", R"({"folderId":"F","deletedAt":1,"updatedAt":2})");
  test("U", R"({"folderId":"nowhere","updatedAt":2})");
  EXPECT_EQ(judge().dead_quizzes, Ids{"T"});
  EXPECT_EQ(judge().dead_folders, Ids{});
}

TEST_F(LibraryLivenessStore, EverythingUnderADeadFolderIsDead) {
  folder("R", R"({"deletedAt":100})");
  folder("S", R"({"parentId":"R","updatedAt":50})");
  deck("D", R"({"folderId":"S","updatedAt":60})");
  test("T", R"({"folderId":"S","updatedAt":70})");
  auto r = judge();
  EXPECT_EQ(r.dead_folders, (Ids{"R", "S"}));
  EXPECT_EQ(r.dead_decks, Ids{"D"});
  EXPECT_EQ(r.dead_quizzes, Ids{"T"});
}

TEST_F(LibraryLivenessStore, ParentCyclesAreCut) {
  // A <-> B: B (later update) loses its parent, so B is a root and A hangs under B.
  folder("A", R"({"parentId":"B","updatedAt":5})");
  folder("B", R"({"parentId":"A","updatedAt":7,"deletedAt":10})");
  EXPECT_EQ(judge().dead_folders, (Ids{"A", "B"}));
  // Equal times: the greater id in UTF-16 order loses its parent. U+E000 > U+1F600 there.
  exec("DELETE FROM rows");
  folder("\xee\x80\x80", "{\"parentId\":\"\xf0\x9f\x98\x80\",\"updatedAt\":5,\"deletedAt\":9}");
  folder("\xf0\x9f\x98\x80", "{\"parentId\":\"\xee\x80\x80\",\"updatedAt\":5}");
  EXPECT_EQ(judge().dead_folders, (Ids{"\xee\x80\x80", "\xf0\x9f\x98\x80"}));
  // A folder naming itself becomes a root.
  exec("DELETE FROM rows");
  folder("S", R"({"parentId":"S","deletedAt":3})");
  folder("T", R"({"parentId":"S","updatedAt":4})");
  EXPECT_EQ(judge().dead_folders, Ids{});
}

TEST_F(LibraryLivenessStore, UnusableValuesCountAsAbsent) {
  folder("A", R"({"deletedAt":"2024-01-01T00:00:00Z"})");  // a date text is not a deletion
  deck("D", R"({"folderId":7,"deletedAt":5})");
  deck("E", R"({"folderId":"gone","deletedAt":5})");
  auto r = judge();
  EXPECT_EQ(r.dead_folders, Ids{});
  EXPECT_EQ(r.dead_decks, (Ids{"D", "E"}));
}

TEST_F(LibraryLivenessStore, TextCardTimeFailsTheCall) {
  deck("D", R"({"deletedAt":5})");
  card("c1", R"({"deckId":"D","updatedAt":"2024-01-01"})");
  card("c2", R"({"deckId":"D","updatedAt":9})");
  EXPECT_FALSE(library_liveness(db()));
}

}  // namespace
}  // namespace vexa::cards
