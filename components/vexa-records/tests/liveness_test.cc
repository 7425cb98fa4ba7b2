#include "vexa/records/liveness.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace vexa::records {
namespace {

using Ids = std::vector<std::string>;

// An in-memory `rows` table with the schema's generated deleted_at column.
class LivenessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("CREATE TABLE rows(kind TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL, local_seq "
         "INTEGER NOT NULL DEFAULT 0, premium_hash TEXT, deleted_at INTEGER GENERATED ALWAYS AS "
         "(json_extract(data, '$.deletedAt')) VIRTUAL, PRIMARY KEY(kind, id)) WITHOUT ROWID");
  }
  void TearDown() override { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  }
  void put(const char* kind, const char* id, const char* data) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO rows(kind, id, data) VALUES (?1, ?2, ?3)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, kind, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, data, -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  void folder(const char* id, const char* data) { put("libraryFolders", id, data); }
  void deck(const char* id, const char* data) { put("flashcardDecks", id, data); }
  void test(const char* id, const char* data) { put("aiQuizzes", id, data); }
  void card(const char* id, const char* data) { put("flashcards", id, data); }

  LibraryLiveness judge() {
    auto r = library_liveness(db_);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : LibraryLiveness{};
  }

  sqlite3* db_ = nullptr;
};

TEST_F(LivenessTest, NothingDeletedNothingDead) {
  auto r = judge();
  EXPECT_TRUE(r.dead_folders.empty() && r.dead_decks.empty() && r.dead_quizzes.empty());
  folder("A", R"({"updatedAt":1})");
  card("c", R"({"deckId":"D","updatedAt":"text"})");  // not read when nothing is deleted
  EXPECT_TRUE(judge().dead_folders.empty());
}

TEST_F(LivenessTest, DeletionLosesToLaterContents) {
  folder("A", R"({"deletedAt":100})");
  deck("D", R"({"folderId":"A","updatedAt":150})");
  EXPECT_EQ(judge().dead_folders, Ids{});
  EXPECT_EQ(judge().dead_decks, Ids{});
  exec(R"(UPDATE rows SET data = '{"folderId":"A","updatedAt":90}' WHERE id = 'D')");
  EXPECT_EQ(judge().dead_folders, Ids{"A"});
  EXPECT_EQ(judge().dead_decks, Ids{"D"});
}

TEST_F(LivenessTest, DeletedChildFoldersDoNotCountForTheirParent) {
  folder("A", R"({"deletedAt":100})");
  folder("B", R"({"parentId":"A","updatedAt":200})");
  EXPECT_EQ(judge().dead_folders, Ids{});
  exec(R"(UPDATE rows SET data = '{"parentId":"A","updatedAt":200,"deletedAt":250}' WHERE id = 'B')");
  EXPECT_EQ(judge().dead_folders, (Ids{"A", "B"}));
}

TEST_F(LivenessTest, DecksAgainstTheirCards) {
  deck("D", R"({"deletedAt":100})");
  card("c1", R"({"deckId":"D","updatedAt":120})");
  card("c2", R"({"deckId":"D","updatedAt":500,"deletedAt":1})");  // deleted cards do not count
  EXPECT_EQ(judge().dead_decks, Ids{});
  exec(R"(UPDATE rows SET data = '{"deckId":"D","updatedAt":100}' WHERE id = 'c1')");
  EXPECT_EQ(judge().dead_decks, Ids{"D"});  // equal times: the deletion wins
}

TEST_F(LivenessTest, TestsDieByTheirOwnDeletion) {
  folder("F", R"({"updatedAt":999})");
  test("T", R"({"folderId":"F","deletedAt":1,"updatedAt":2})");
  test("U", R"({"folderId":"nowhere","updatedAt":2})");
  EXPECT_EQ(judge().dead_quizzes, Ids{"T"});
  EXPECT_EQ(judge().dead_folders, Ids{});
}

TEST_F(LivenessTest, EverythingUnderADeadFolderIsDead) {
  folder("R", R"({"deletedAt":100})");
  folder("S", R"({"parentId":"R","updatedAt":50})");
  deck("D", R"({"folderId":"S","updatedAt":60})");
  test("T", R"({"folderId":"S","updatedAt":70})");
  auto r = judge();
  EXPECT_EQ(r.dead_folders, (Ids{"R", "S"}));
  EXPECT_EQ(r.dead_decks, Ids{"D"});
  EXPECT_EQ(r.dead_quizzes, Ids{"T"});
}

TEST_F(LivenessTest, ParentCyclesAreCut) {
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

TEST_F(LivenessTest, UnusableValuesCountAsAbsent) {
  folder("A", R"({"deletedAt":"2024-01-01T00:00:00Z"})");  // a date text is not a deletion
  deck("D", R"({"folderId":7,"deletedAt":5})");
  deck("E", R"({"folderId":"gone","deletedAt":5})");
  auto r = judge();
  EXPECT_EQ(r.dead_folders, Ids{});
  EXPECT_EQ(r.dead_decks, (Ids{"D", "E"}));
}

TEST_F(LivenessTest, TextCardTimeFailsTheCall) {
  deck("D", R"({"deletedAt":5})");
  card("c1", R"({"deckId":"D","updatedAt":"2024-01-01"})");
  card("c2", R"({"deckId":"D","updatedAt":9})");
  EXPECT_FALSE(library_liveness(db_));
}

TEST(LivenessGraph, DeepChainsNeedNoDeepRecursion) {
  constexpr int kDepth = 200000;
  std::vector<LibraryItem> items;
  items.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    items.push_back({"libraryFolders", "f" + std::to_string(i),
                     i ? std::optional<std::string>("f" + std::to_string(i - 1)) : std::nullopt,
                     i == 0 ? std::optional<std::int64_t>(100) : std::nullopt, 50});
  }
  auto r = liveness_of(items, {});
  EXPECT_EQ(r.dead_folders.size(), static_cast<std::size_t>(kDepth));  // all under the deleted root
}

TEST(LivenessGraph, SubtreeTimesAreMemoised) {
  std::vector<LibraryItem> items = {{"libraryFolders", "A", {}, 10, 1},
                                    {"libraryFolders", "B", "A", {}, 20},
                                    {"libraryFolders", "C", "B", {}, 30}};
  std::vector<const LibraryItem*> folders = {&items[0], &items[1], &items[2]};
  LivenessGraph graph(folders);
  graph.contribute("C", 40);
  EXPECT_EQ(graph.subtree_latest_update("A"), 40);
  EXPECT_EQ(graph.subtree_latest_update("C"), 40);
  EXPECT_TRUE(graph.is_live("C"));
}

}  // namespace
}  // namespace vexa::records
