/*
 * Builds handout views from rows in a real encrypted database and documents from a counting
 * in-memory source, then compares pieces of the resulting JSON with exact text. A test first
 * stores rows or swaps documents, then asks for a view; every call builds it afresh, so later
 * changes to either show up in the next one. The checks cover where a handout sits among its
 * neighbours, when there is no view, how stored annotations are filtered, ordered and given
 * defaults, and which figure names are accepted.
 */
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

class View : public testing::HandoutFixture {
 protected:
  // An error from the build fails the test here but is returned as an empty optional, the same as
  // a handout that is not shown. So an EXPECT_FALSE on the result passes cleanly only when the
  // build itself succeeded with nothing to show.
  std::optional<json::object> view(std::string_view id) {
    auto v = build_handout_view(db(), id, documents.source());
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  void mark_row(std::string_view id, std::string_view data) { put(records::kHandoutMarksKind, id, data); }
};

TEST_F(View, IdentityPlaceAndFigures) {
  documents.reads = 0;
  auto v = view("st1");  // a subtopic id opens its handout
  ASSERT_TRUE(v);
  EXPECT_EQ(documents.reads, 1);
  EXPECT_EQ(v->at("id").as_string(), kH1);
  EXPECT_EQ(v->at("kind").as_string(), "subtopic");
  // Title and kicker come from the subtopic and topic names (st1 under t1), not from the handout
  // row's own title, "One".
  EXPECT_EQ(v->at("title").as_string(), "Hand hygiene");
  EXPECT_EQ(v->at("kicker").as_string(), "Hygiene");
  EXPECT_EQ(json::write_json(v->at("subject")), R"({"id":"s1","name":"Fundamentals"})");
  EXPECT_TRUE(v->at("subtopicId").is_null());
  EXPECT_EQ(v->at("examId").as_string(), "e1");
  // The source gives h1 no version of its own, so the imported bundle's 7 is used; h2 below brings
  // 12, which wins and also turns "online" on.
  EXPECT_EQ(v->at("contentVersion").as_int64(), 7);
  EXPECT_EQ(json::write_json(v->at("prev")), R"({"id":"00000000-0000-4000-8000-000000000001","title":"Quick Reference"})");
  EXPECT_EQ(json::write_json(v->at("next")), R"({"id":"00000000-0000-4000-8000-000000000012","title":"Gloves"})");
  // Only a safe figure name under images/ becomes an asset URL.
  EXPECT_EQ(json::write_json(v->at("images")), R"({"images/sub/hands.png":"vexa-asset://localhost/EX1/hands.png"})");
  EXPECT_FALSE(v->at("online").as_bool());
  EXPECT_TRUE(v->at("reading").is_null());

  auto qr = view(kQuickRef);
  EXPECT_EQ(qr->at("title").as_string(), "Fundamentals");
  EXPECT_EQ(qr->at("kicker").as_string(), "Quick Reference");
  EXPECT_TRUE(qr->at("prev").is_null());
  auto downloaded = view(kH2);
  EXPECT_EQ(downloaded->at("contentVersion").as_int64(), 12);
  EXPECT_TRUE(downloaded->at("online").as_bool());
  auto untopiced = view(testing::kH4);  // no subtopic, so no topic: an empty kicker
  // The row's title, "Four", is not used even when there is no subtopic name to show.
  EXPECT_EQ(untopiced->at("title").as_string(), "Handout");
  EXPECT_EQ(untopiced->at("kicker").as_string(), "");

  // Only a top-level block of type "figure" brings a picture: an "image" block or a figure nested
  // in another block brings none.
  documents.docs[std::string(kH1)].doc = testing::shared_doc(
      R"({"blocks":[{"type":"image","id":"b1","src":"images/a.png"},)"
      R"({"type":"list","id":"b2","items":[{"type":"figure","src":"images/b.png"}]},)"
      R"({"type":"figure","id":"b3","src":"images/c.png"}]})");
  EXPECT_EQ(json::write_json(view(kH1)->at("images")), R"({"images/c.png":"vexa-asset://localhost/EX1/c.png"})");
}

TEST_F(View, NotShown) {
  EXPECT_FALSE(view(testing::kInactive));
  EXPECT_FALSE(view(testing::kMissing));
  // Here "blocks" is an object instead of an array, which counts as nothing to show, not as an
  // error.
  documents.docs[std::string(kH1)].doc = testing::shared_doc(R"({"blocks":{}})");
  EXPECT_FALSE(view(kH1));
  // The quick reference still has its row and document, so the version 0 alone hides it. This
  // stays last because the update lasts for the rest of the test.
  sql("UPDATE bundles_imported SET version = 0");
  EXPECT_FALSE(view(kQuickRef));
}

TEST_F(View, MarksPhoneNotesAndReading) {
  const std::string h = R"("handoutId":"00000000-0000-4000-8000-000000000011")";
  // Colour 7 comes out as 3, while the reversed range (start 5, end 3) is kept as stored.
  mark_row("m1", R"({"id":"m1",)" + h + R"(,"kind":"highlight","blockId":"b2","color":7,"createdAt":300,)"
                 R"("anchorJson":"{\"blockId\":\"b2\",\"path\":\"text\",\"start\":5,\"end\":3,\"quote\":\"x\"}"})");
  // A fractional colour falls back to 0, and the missing quote becomes an empty string.
  mark_row("m2", R"({"id":"m2",)" + h + R"(,"kind":"highlight","blockId":"b2","color":1.5,"createdAt":100,)"
                 R"("anchorJson":"{\"blockId\":\"b2\",\"path\":\"text\",\"start\":0,\"end\":2}"})");
  // The start is written 2.0, not an integer, so the whole mark is left out.
  mark_row("m3", R"({"id":"m3",)" + h + R"(,"kind":"highlight","blockId":"b2","createdAt":200,)"
                 R"("anchorJson":"{\"blockId\":\"b2\",\"path\":\"text\",\"start\":2.0,\"end\":3}"})");
  mark_row("m4", R"({"id":"m4",)" + h + R"(,"kind":"highlight","deletedAt":5,"anchorJson":"{}"})");
  mark_row("k1", R"({"id":"k1",)" + h + R"(,"kind":"bookmark","blockId":"b3","createdAt":100,"anchorJson":"{\"i\":4}"})");
  // An unreadable anchor costs a bookmark only its "i", which becomes null; the bookmark is still
  // listed.
  mark_row("k2", R"({"id":"k2",)" + h + R"(,"kind":"bookmark","blockId":"b3","createdAt":300,"anchorJson":"nope"})");
  // A blank note gives no text box, yet its block b8 still counts among the phone notes.
  mark_row("t1", R"({"id":"t1",)" + h + R"(,"kind":"textbox","blockId":"b8","note":"   ","anchorJson":"{}"})");
  mark_row("t2", R"({"id":"t2",)" + h + R"(,"kind":"textbox","blockId":"b3","note":"Box","updatedAt":9,)"
                 R"("anchorJson":"{\"s\":\"\",\"x\":12,\"y\":1.5}"})");
  // Block "zz" is not in the document: no text box is listed, but the phone notes keep the id.
  mark_row("t3", R"({"id":"t3",)" + h + R"(,"kind":"textbox","blockId":"zz","note":"Box"})");
  mark_row("t4", R"({"id":"t4",)" + h + R"(,"kind":"textbox","blockId":"b2","note":"Early","updatedAt":5,"anchorJson":"{\"x\":1}"})");
  mark_row("n1", R"({"id":"n1",)" + h + R"(,"kind":"notepage","blockId":"b1","anchorJson":"{\"i\":2}"})");
  mark_row("n2", R"({"id":"n2",)" + h + R"(,"kind":"notepage","blockId":"b3","anchorJson":"{}"})");
  put(records::kHandoutInkKind, "i1", R"({"handoutId":"00000000-0000-4000-8000-000000000011","surfaceId":"pn:n1","strokesJson":"[{\"i\":1}]"})");
  put(records::kHandoutInkKind, "i2", R"({"handoutId":"00000000-0000-4000-8000-000000000011","surfaceId":"rv:b4","strokesJson":{"$blob":"ab"}})");
  // Its only stroke has a numeric "e", so b5 is missing from the phone notes. In i5 one of two
  // strokes lacks it, which is enough to list b7.
  put(records::kHandoutInkKind, "i3", R"({"handoutId":"00000000-0000-4000-8000-000000000011","surfaceId":"b5#2","strokesJson":"[{\"i\":1,\"e\":3}]"})");
  put(records::kHandoutInkKind, "i4", R"({"handoutId":"00000000-0000-4000-8000-000000000011","surfaceId":"b3#1","strokesJson":"[{\"i\":1}]"})");
  put(records::kHandoutInkKind, "i5", R"({"handoutId":"00000000-0000-4000-8000-000000000011","surfaceId":"b7#1","strokesJson":"[{\"i\":1,\"e\":2},{\"i\":2}]"})");
  put(records::kHandoutInkKind, "i6", R"({"handoutId":"00000000-0000-4000-8000-000000000011","surfaceId":"b9#1","strokesJson":"[{\"i\":1,\"e\":\"2\"}]"})");
  put(records::kHandoutReadingKind, kH1, R"({"lastBlockId":"b3","completedAt":0})");

  auto v = view(kH1);
  ASSERT_TRUE(v);
  // Marks run oldest first (100, then 300), whereas the bookmarks below run newest first.
  EXPECT_EQ(json::write_json(v->at("marks")),
            R"([{"id":"m2","blockId":"b2","anchor":{"blockId":"b2","blockHash":"","path":"text","start":0,"end":2,)"
            R"("quote":"","prefix":"","suffix":""},"color":0,"note":null,"createdAt":100},)"
            R"({"id":"m1","blockId":"b2","anchor":{"blockId":"b2","blockHash":"","path":"text","start":5,"end":3,)"
            R"("quote":"x","prefix":"","suffix":""},"color":3,"note":null,"createdAt":300}])");
  EXPECT_EQ(json::write_json(v->at("bookmarks")),
            R"([{"id":"k2","blockId":"b3","i":null,"label":null,"heading":null,"contentVersion":0,"createdAt":300},)"
            R"({"id":"k1","blockId":"b3","i":4,"label":null,"heading":null,"contentVersion":0,"createdAt":100}])");
  EXPECT_EQ(json::write_json(v->at("textBoxes")),
            R"([{"id":"t4","surfaceId":"b2","blockId":"b2","x":1.0,"y":0.0,"w":0.0,"color":0,"text":"Early","updatedAt":5},)"
            R"({"id":"t2","surfaceId":"b3","blockId":"b3","x":12.0,"y":1.5,"w":0.0,"color":0,"text":"Box","updatedAt":9}])");
  // Sorted by "i", not by block: n2 has none stored, reads as 0 and precedes n1 with 2, although
  // b1 comes before b3 in the document.
  EXPECT_EQ(json::write_json(v->at("notePages")), R"([{"id":"n2","blockId":"b3","i":0},{"id":"n1","blockId":"b1","i":2}])");
  // Note pages and text boxes first, in row order, then the ink: one stroke whose "e" is missing
  // or not a number is ink.
  EXPECT_EQ(json::write_json(v->at("phoneNotes")), R"(["b1","b3","b8","zz","b2","b4","b7","b9"])");
  // A completedAt of 0 still means completed; the null stored next does not.
  EXPECT_EQ(json::write_json(v->at("reading")), R"({"lastBlockId":"b3","completed":true})");
  put(records::kHandoutReadingKind, kH1, R"({"lastBlockId":"b3","completedAt":null})");
  EXPECT_EQ(json::write_json(view(kH1)->at("reading")), R"({"lastBlockId":"b3","completed":false})");
}

TEST_F(View, FigureNames) {
  // Only the last path component is kept, so folders below images/ do not appear in the name.
  EXPECT_EQ(figure_asset_name("images/a/b.png"), std::optional<std::string_view>("b.png"));
  // In order: another folder, no slash, an empty name, a leading dot, a space, percent signs and
  // non-ASCII bytes.
  for (const char* unsafe : {"img/x.png", "images", "images/", "images/.hidden", "images/a b.png",
                             "images/%2e%2e", "images/\xC3\xA9.png"}) {
    SCOPED_TRACE(unsafe);
    EXPECT_FALSE(figure_asset_name(unsafe));
  }
}

}  // namespace
}  // namespace vexa::handouts
