#include "vexa/handouts/bookmarks.h"
#include "vexa/handouts/marks.h"
#include "vexa/handouts/testing/handout_fixture.h"
#include "vexa/handouts/view.h"
#include "vexa/records/kinds.h"

#include <gtest/gtest.h>

namespace vexa::handouts {
namespace {

using testing::kH1;
using testing::kH2;
using testing::kQuickRef;
using testing::parse;
using Kind = MarkOutcome::Kind;

class Marks : public testing::HandoutFixture {
 protected:
  MarkOutcome mark(std::string_view body, std::int64_t at = 0) {
    auto outcome = apply_mark_op(db(), parse(body), at ? at : now, documents.source());
    EXPECT_TRUE(outcome) << store::describe(outcome.error());
    return outcome ? *outcome : MarkOutcome::done();
  }
  MarkOutcome bookmark(std::string_view body, std::int64_t at = 0) {
    auto outcome = apply_bookmark_op(db(), parse(body), at ? at : now, documents.source());
    EXPECT_TRUE(outcome) << store::describe(outcome.error());
    return outcome ? *outcome : MarkOutcome::done();
  }
  std::string add_body(std::string_view extra, std::string_view handout = kH1) {
    return R"({"op":"add","handoutId":")" + std::string(handout) + R"(","blockId":"b2","path":"text","start":0,"end":3)" +
           std::string(extra) + "}";
  }
  std::string added(std::string_view extra = R"(,"color":1)", std::string_view handout = kH1) {
    MarkOutcome o = mark(add_body(extra, handout));
    EXPECT_EQ(o.kind, Kind::Saved);
    return o.id;
  }
};

TEST_F(Marks, AddRefusals) {
  struct Case {
    const char* name;
    std::string body;
    Kind kind;
  } cases[] = {
      {"color 4", add_body(R"(,"color":4)"), Kind::Invalid},
      {"color -1", add_body(R"(,"color":-1)"), Kind::Invalid},
      {"color 2.0", add_body(R"(,"color":2.0)"), Kind::BadBody},
      {"no color", add_body(""), Kind::BadBody},
      {"upper-case block id", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"B2","path":"text","start":0,"end":3,"color":0})", Kind::BadBody},
      {"17-character block id", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"bbbbbbbbbbbbbbbbb","path":"text","start":0,"end":3,"color":0})", Kind::BadBody},
      {"path with slash", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","path":"te/xt","start":0,"end":3,"color":0})", Kind::BadBody},
      {"41-character path", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","path":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","start":0,"end":3,"color":0})", Kind::BadBody},
      {"handout id not a uuid", R"({"op":"add","handoutId":"h1","blockId":"b2","path":"text","start":0,"end":3,"color":0})", Kind::BadBody},
      {"path the block lacks", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","path":"items.0","start":0,"end":3,"color":0})", Kind::Invalid},
      {"empty path", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","path":"","start":0,"end":3,"color":0})", Kind::Invalid},
      {"start equals end", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","path":"text","start":2,"end":2,"color":0})", Kind::Invalid},
      {"only blanks", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","path":"text","start":3,"end":4,"color":0})", Kind::Invalid},
      {"unknown block", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b99","path":"text","start":0,"end":3,"color":0})", Kind::Invalid},
      {"own id", R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","path":"text","start":0,"end":3,"color":0})", Kind::Saved},
      {"unknown handout", add_body(R"(,"color":0)", testing::kMissing), Kind::NotFound},
      {"not an object", "[1]", Kind::BadBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mark(c.body).kind, c.kind);
  }
  documents.docs.erase(std::string(kH1));
  EXPECT_EQ(mark(add_body(R"(,"color":0)")).kind, Kind::NotFound);  // never downloaded
}

TEST_F(Marks, NewHighlightRow) {
  const std::string id = added(R"(,"color":2,"note":"  remember  ")");
  auto data = row(records::kHandoutMarksKind, id);
  ASSERT_TRUE(data);
  EXPECT_EQ(json::write_json(*data),
            R"({"id":")" + id + R"(","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","blockHash":"h2",)"
            R"("kind":"highlight","anchorJson":"{\"blockId\":\"b2\",\"blockHash\":\"h2\",\"path\":\"text\",\"start\":0,)"
            R"(\"end\":3,\"quote\":\"Rub\",\"prefix\":\"\",\"suffix\":\" for )" "\xEF\xBF\xBC" R"( a minute, every surface.\"}",)"
            R"("color":2,"note":"remember","snapshot":"Rub","contentVersion":7,"createdAt":1718000000000,)"
            R"("updatedAt":1718000000000,"deletedAt":null})");
  // A downloaded document gives its own content version.
  const std::string other = added(R"(,"color":0)", kH2);
  EXPECT_EQ(row(records::kHandoutMarksKind, other)->at("contentVersion").as_int64(), 12);
}

TEST_F(Marks, The501stLiveHighlightIsRefused) {
  for (int i = 0; i < 499; ++i) added();
  // Deleted highlights, bookmarks and text boxes do not count.
  const std::string gone = added();
  EXPECT_EQ(mark(R"({"op":"delete","id":")" + gone + R"("})").kind, Kind::Saved);
  put(records::kHandoutMarksKind, "tb1",
      R"({"id":"tb1","handoutId":"00000000-0000-4000-8000-000000000011","kind":"textbox","blockId":"b2","note":"x"})");
  EXPECT_EQ(bookmark(R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2"})").kind, Kind::Saved);
  added();  // the 500th
  EXPECT_EQ(mark(add_body(R"(,"color":0)")).kind, Kind::TooMany);
  // A handout with 500 live highlights still takes bookmarks.
  EXPECT_EQ(bookmark(R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b3"})").kind, Kind::Saved);
}

TEST_F(Marks, EditsStampAndWriteOnlyChanges) {
  const std::string id = added(R"(,"color":1,"note":"keep")");
  const std::string on_id = R"(,"id":")" + id + R"("})";
  const std::int64_t seq = local_seq();
  EXPECT_EQ(mark(R"({"op":"color","color":1)" + on_id).kind, Kind::Saved);
  EXPECT_EQ(mark(R"({"op":"note","note":"  keep ")" + on_id).kind, Kind::Saved);
  EXPECT_EQ(local_seq(), seq);  // nothing written
  EXPECT_EQ(mark(R"({"op":"color","color":3)" + on_id, now + 10).kind, Kind::Saved);
  EXPECT_EQ(mark(R"({"op":"note","note":"   ")" + on_id, now + 20).kind, Kind::Saved);
  auto data = row(records::kHandoutMarksKind, id);
  EXPECT_EQ(data->at("color").as_int64(), 3);
  EXPECT_TRUE(data->at("note").is_null());
  // Two edits within one second still advance by a full second each.
  EXPECT_EQ(data->at("updatedAt").as_int64(), 1'718'000'002'000);
  EXPECT_EQ(mark(R"({"op":"color","color":5)" + on_id).kind, Kind::Invalid);
  EXPECT_EQ(mark(R"({"op":"color")" + on_id).kind, Kind::BadBody);
  EXPECT_EQ(mark(R"({"op":"delete")" + on_id).kind, Kind::Saved);
  EXPECT_EQ(mark(R"({"op":"delete")" + on_id).kind, Kind::NotFound);
  EXPECT_EQ(mark(R"({"op":"paint")" + on_id).kind, Kind::BadBody);
}

TEST_F(Marks, EditsOfOtherKindsAndRemovedHandoutsAreNotFound) {
  const std::string bm = bookmark(R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2"})").id;
  EXPECT_EQ(mark(R"({"op":"color","color":1,"id":")" + bm + R"("})").kind, Kind::NotFound);
  const std::string id = added();
  sql("UPDATE handouts SET is_active = 0 WHERE id = '00000000-0000-4000-8000-000000000011'");
  EXPECT_EQ(mark(R"({"op":"color","color":3,"id":")" + id + R"("})").kind, Kind::NotFound);
}

TEST_F(Marks, OneDocumentReadPerAdd) {
  documents.reads = 0;
  added();
  EXPECT_EQ(documents.reads, 1);
  bookmark(R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2"})");
  EXPECT_EQ(documents.reads, 2);
}

TEST_F(Marks, Bookmarks) {
  const std::string head(250, 'h');
  MarkOutcome a = bookmark(R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b8",)"
                           R"("label":"  Key terms  ","heading":")" + head + R"("})");
  ASSERT_EQ(a.kind, Kind::Saved);
  auto data = row(records::kHandoutMarksKind, a.id);
  EXPECT_EQ(data->at("anchorJson").as_string(), R"({"i":9})");
  EXPECT_EQ(data->at("note").as_string(), "Key terms");
  EXPECT_EQ(data->at("snapshot").as_string().size(), 200u);
  EXPECT_EQ(data->at("color").as_int64(), 0);
  // Two bookmarks on one block are fine.
  MarkOutcome b = bookmark(R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b8"})");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(bookmark(R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"zz"})").kind, Kind::Invalid);
  EXPECT_EQ(bookmark(R"({"op":"add","handoutId":"00000000-0000-4000-8000-0000000000ff","blockId":"b8"})").kind, Kind::NotFound);
  EXPECT_EQ(bookmark(R"({"op":"move"})").kind, Kind::BadBody);

  // Label: same label writes nothing; a highlight's id is not found.
  const std::int64_t seq = local_seq();
  EXPECT_EQ(bookmark(R"({"op":"label","label":"Key terms","id":")" + a.id + R"("})").kind, Kind::Saved);
  EXPECT_EQ(local_seq(), seq);
  EXPECT_EQ(bookmark(R"({"op":"label","id":")" + added() + R"("})").kind, Kind::NotFound);

  // Remove: bad lists refuse everything; other handouts' bookmarks and repeats are skipped.
  const std::string ids = R"(["00000000-0000-4000-8000-00000000000z",")" + a.id + R"("])";
  EXPECT_EQ(bookmark(R"({"op":"remove","handoutId":"00000000-0000-4000-8000-000000000011","ids":)" + ids + "}").kind, Kind::BadBody);
  EXPECT_TRUE(row(records::kHandoutMarksKind, a.id)->at("deletedAt").is_null());
  EXPECT_EQ(bookmark(R"({"op":"remove","handoutId":"00000000-0000-4000-8000-000000000011","ids":[]})").kind, Kind::BadBody);
  EXPECT_EQ(bookmark(R"({"op":"remove","handoutId":"00000000-0000-4000-8000-000000000012","ids":[")" + a.id + R"("]})").kind, Kind::Done);
  EXPECT_TRUE(row(records::kHandoutMarksKind, a.id)->at("deletedAt").is_null());
  EXPECT_EQ(bookmark(R"({"op":"remove","handoutId":"00000000-0000-4000-8000-000000000011","ids":[")" + a.id + R"(",")" + a.id + R"("]})").kind, Kind::Done);
  EXPECT_EQ(row(records::kHandoutMarksKind, a.id)->at("deletedAt").as_int64(), 1'718'000'001'000);
}

TEST_F(Marks, The501stLiveBookmarkIsRefused) {
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(bookmark(R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000001","blockId":"b1"})").kind, Kind::Saved);
  }
  EXPECT_EQ(bookmark(R"({"op":"add","handoutId":"00000000-0000-4000-8000-000000000001","blockId":"b1"})").kind, Kind::TooMany);
  EXPECT_EQ(mark(add_body(R"(,"color":0)", kQuickRef)).kind, Kind::Saved);
}

}  // namespace
}  // namespace vexa::handouts
