// Held listings over a real store: versions per listing, packs, dead rows and the bound.
#include "vexa/community/held_listings.h"

#include "vexa/cards/storage/indexes.h"

#include "vexa/content/testing/exam_fixture.h"
#include "vexa/records/kinds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vexa::community {
namespace {

std::string listing(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
  return id;
}

class HeldListingsStore : public content::testing::ExamStore {
 protected:
  // The liveness read takes the card engine's mirrors of the library items.
  HeldListingsStore()
      : ExamStore({"vexa-community-held", 9, 5, 3, {cards::storage_indexes().begin(), cards::storage_indexes().end()}}) {}
  // Raw data texts, so that every member keeps its stored type.
  void row(std::string_view kind, std::string_view id, const std::string& data) {
    auto st = db().prepare("INSERT INTO rows(kind, id, data) VALUES (?1, ?2, ?3)");
    STORE_ASSERT_OK(st);
    STORE_ASSERT_OK(st->bind_all(kind, id, data));
    STORE_ASSERT_OK(st->run());
  }
  void deck(std::string_view id, const std::string& members) {
    row(records::kFlashcardDecksKind, id, R"({"id":")" + std::string(id) + R"(","updatedAt":1)" + members + "}");
  }
  std::string held() {
    auto loaded = load_held_listings(db());
    EXPECT_TRUE(loaded);
    return loaded ? json::write_json(held_json(loaded->held)) : "failed";
  }
};

TEST_F(HeldListingsStore, VersionsFoldPerListing) {
  const std::string a = listing(1), b = listing(2), c = listing(3), d = listing(4);
  deck("d1", R"(,"sourceListingId":")" + a + R"(","sourceVersion":3)");
  deck("d2", R"(,"sourceListingId":")" + a + R"(","sourceVersion":4.9)");
  // A pack of three decks at 5, 5 and 4 is held at 4; its folder (no pack key) at 6 does not raise it.
  deck("p1", R"(,"sourceListingId":")" + b + R"(","sourceVersion":5,"sourcePackKey":"k")");
  deck("p2", R"(,"sourceListingId":")" + b + R"(","sourceVersion":5,"sourcePackKey":{"n":1})");
  deck("p3", R"(,"sourceListingId":")" + b + R"(","sourceVersion":4,"sourcePackKey":"k")");
  row(records::kLibraryFoldersKind, "f1", R"({"id":"f1","kind":"deck","updatedAt":1,"sourceListingId":")" + b +
                                              R"(","sourceVersion":6})");
  row(records::kAiQuizzesKind, "t1", R"({"id":"t1","updatedAt":1,"sourceListingId":")" + c + R"(","sourceVersion":"3"})");
  deck("n1", R"(,"sourceListingId":")" + d + R"(","sourceVersion":true,"sourcePackKey":null)");
  deck("plain", "");
  deck("other", R"(,"sourceListingId":7)");
  // A folder added from a listing holds it on its own.
  const std::string e = listing(5);
  row(records::kLibraryFoldersKind, "f2", R"({"id":"f2","kind":"test","updatedAt":1,"sourceListingId":")" + e +
                                              R"(","sourceVersion":2})");
  EXPECT_EQ(held(), "{\"" + a + "\":4,\"" + b + "\":4,\"" + c + "\":0,\"" + d + "\":0,\"" + e + "\":2}");
}

TEST_F(HeldListingsStore, DeletedRowsAndRowsInDeletedFoldersDoNotCount) {
  const std::string a = listing(1), b = listing(2);
  deck("gone", R"(,"deletedAt":5,"sourceListingId":")" + a + R"(","sourceVersion":9)");
  deck("kept", R"(,"sourceListingId":")" + a + R"(","sourceVersion":2)");
  row(records::kLibraryFoldersKind, "f1", R"({"id":"f1","kind":"deck","updatedAt":1,"deletedAt":3})");
  deck("inside", R"(,"folderId":"f1","sourceListingId":")" + b + R"(","sourceVersion":1)");
  // A deleted folder or quiz that came from a listing does not hold it either.
  row(records::kLibraryFoldersKind, "f2", R"({"id":"f2","kind":"deck","updatedAt":1,"deletedAt":4,"sourceListingId":")" +
                                              listing(3) + R"(","sourceVersion":1})");
  row(records::kAiQuizzesKind, "t1", R"({"id":"t1","updatedAt":1,"deletedAt":4,"sourceListingId":")" + listing(4) +
                                         R"(","sourceVersion":1})");
  EXPECT_EQ(held(), "{\"" + a + "\":2}");
}

TEST_F(HeldListingsStore, TheSmallestFiveHundredListingsWithOrWithoutAnExam) {
  for (int i = 600; i > 0; --i) deck("d" + std::to_string(i), R"(,"sourceListingId":")" + listing(i) + R"(","sourceVersion":1)");
  auto loaded = load_held_listings(db());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->exam) << "no exam installed";
  ASSERT_EQ(loaded->held.size(), kMaxHeldListings);
  EXPECT_EQ(loaded->held.front().listing_id, listing(1));
  EXPECT_EQ(loaded->held.back().listing_id, listing(500));
  import();
  loaded = load_held_listings(db());
  ASSERT_TRUE(loaded && loaded->exam);
  EXPECT_EQ(loaded->exam->id, "exam-TEST");
}

}  // namespace
}  // namespace vexa::community
