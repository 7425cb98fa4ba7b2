/*
 * Runs highlight and bookmark requests against a fixture database and checks both the outcome and
 * the row left behind. The Marks fixture sends them through apply_mark_op and apply_bookmark_op,
 * and view_of flattens the outcome variant so that a test can compare one enum and an id. A
 * typical test adds a mark, acts on it by its id, then reads the row or the local sequence number
 * to see what was written. Times come from the fixture's now unless a test passes its own.
 */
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

// An outcome flattened for assertions: which one, and a saved mark's id.
enum class Kind { Saved, Done, Invalid, NotFound, TooMany };
struct MarkView {
  Kind kind = Kind::Done;
  std::string id;
};
MarkView view_of(const MarkOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> MarkView {
        using T = std::decay_t<decltype(o)>;
        // The last branch takes whatever is left, so a new outcome type would read as TooMany
        // until it gets a branch of its own.
        if constexpr (std::is_same_v<T, MarkSaved>) return {Kind::Saved, o.id};
        else if constexpr (std::is_same_v<T, MarkDone>) return {Kind::Done, {}};
        else if constexpr (std::is_same_v<T, MarkInvalid>) return {Kind::Invalid, {}};
        else if constexpr (std::is_same_v<T, MarkNotFound>) return {Kind::NotFound, {}};
        else return {Kind::TooMany, {}};
      },
      outcome);
}

// The requests as the route layer reads them (its own tests check the bodies).
class Marks : public testing::HandoutFixture {
 protected:
  // A time of 0 stands for the fixture's now. On a store error the test is marked failed and a
  // default MarkView, with kind Done, comes back. outcome.error() is evaluated only when the
  // expectation fails, as it must not be read on a success.
  MarkView mark(const MarkRequest& request, std::int64_t at = 0) {
    auto outcome = apply_mark_op(db(), request, at ? at : now, documents.source());
    EXPECT_TRUE(outcome) << store::describe(outcome.error());
    return outcome ? view_of(*outcome) : MarkView{};
  }
  MarkView bookmark(const BookmarkRequest& request, std::int64_t at = 0) {
    auto outcome = apply_bookmark_op(db(), request, at ? at : now, documents.source());
    EXPECT_TRUE(outcome) << store::describe(outcome.error());
    return outcome ? view_of(*outcome) : MarkView{};
  }
  // A highlight of the first three characters of block b2's text.
  static AddHighlight add_of(std::int64_t color, std::string_view handout = kH1,
                             std::optional<std::string> note = std::nullopt) {
    return AddHighlight{std::string(handout), "b2", "text", 0, 3, color, std::move(note)};
  }
  // Expects rather than asserts, since gtest's fatal assertions need a function returning void. A
  // refused add therefore returns an empty id and the test goes on.
  std::string added(std::int64_t color = 1, std::optional<std::string> note = std::nullopt,
                    std::string_view handout = kH1) {
    MarkView o = mark(add_of(color, handout, std::move(note)));
    EXPECT_EQ(o.kind, Kind::Saved);
    return o.id;
  }
  static AddBookmark bookmark_on(std::string_view handout, std::string block) {
    return AddBookmark{std::string(handout), std::move(block), std::nullopt, std::nullopt};
  }
};

TEST_F(Marks, AddRefusals) {
  auto on = [](std::string path, std::int64_t start, std::int64_t end, std::string block = "b2") {
    return AddHighlight{std::string(kH1), std::move(block), std::move(path), start, end, 0, std::nullopt};
  };
  // Colors run from 0 to 3, so 4 and -1 test both sides. The text of b2 begins "Rub for", so 3 to
  // 4 is a single space. The saved case differs from that one only in its range, which shows that
  // the refusal does not come from the rest of the request.
  struct Case {
    const char* name;
    AddHighlight request;
    Kind kind;
  } cases[] = {
      {"color 4", add_of(4), Kind::Invalid},
      {"color -1", add_of(-1), Kind::Invalid},
      {"path the block lacks", on("items.0", 0, 3), Kind::Invalid},
      {"empty path", on("", 0, 3), Kind::Invalid},
      {"start equals end", on("text", 2, 2), Kind::Invalid},
      {"only blanks", on("text", 3, 4), Kind::Invalid},
      {"unknown block", on("text", 0, 3, "b99"), Kind::Invalid},
      {"own id", on("text", 0, 3), Kind::Saved},
      {"unknown handout", add_of(0, testing::kMissing), Kind::NotFound},
      {"a subtopic id finds a handout, but not this one", add_of(0, "st1"), Kind::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mark(c.request).kind, c.kind);
  }
  documents.docs.erase(std::string(kH1));
  EXPECT_EQ(mark(add_of(0)).kind, Kind::NotFound);  // never downloaded
}

TEST_F(Marks, NewHighlightRow) {
  const std::string id = added(2, "  remember  ");
  auto data = row(records::kHandoutMarksKind, id);
  ASSERT_TRUE(data);
  // The row is compared as text, which pins the order of its keys as well as their values. The
  // note has lost its outer blanks, and the snapshot repeats the anchor's quote, "Rub".
  EXPECT_EQ(json::write_json(*data),
            R"({"id":")" + id + R"(","handoutId":"00000000-0000-4000-8000-000000000011","blockId":"b2","blockHash":"h2",)"
            R"("kind":"highlight","anchorJson":"{\"blockId\":\"b2\",\"blockHash\":\"h2\",\"path\":\"text\",\"start\":0,)"
            R"(\"end\":3,\"quote\":\"Rub\",\"prefix\":\"\",\"suffix\":\" for )" "\xEF\xBF\xBC" R"( a minute, every surface.\"}",)"
            R"("color":2,"note":"remember","snapshot":"Rub","contentVersion":7,"createdAt":1718000000000,)"
            R"("updatedAt":1718000000000,"deletedAt":null})");
  // A downloaded document gives its own content version.
  const std::string other = added(0, std::nullopt, kH2);
  EXPECT_EQ(row(records::kHandoutMarksKind, other)->at("contentVersion").as_int64(), 12);
}

TEST_F(Marks, The501stLiveHighlightIsRefused) {
  for (int i = 0; i < 499; ++i) added();
  // Deleted highlights, bookmarks and text boxes do not count.
  const std::string gone = added();
  // Takes the count from 500 live highlights back to 499. If the deleted one, the text box or the
  // bookmark still counted, the add marked as the 500th would be refused.
  EXPECT_EQ(mark(DeleteHighlight{gone}).kind, Kind::Saved);
  put(records::kHandoutMarksKind, "tb1",
      R"({"id":"tb1","handoutId":"00000000-0000-4000-8000-000000000011","kind":"textbox","blockId":"b2","note":"x"})");
  EXPECT_EQ(bookmark(bookmark_on(kH1, "b2")).kind, Kind::Saved);
  added();  // the 500th
  EXPECT_EQ(mark(add_of(0)).kind, Kind::TooMany);
  // A handout with 500 live highlights still takes bookmarks.
  EXPECT_EQ(bookmark(bookmark_on(kH1, "b3")).kind, Kind::Saved);
}

TEST_F(Marks, EditsStampAndWriteOnlyChanges) {
  const std::string id = added(1, "keep");
  const std::int64_t seq = local_seq();
  // The same color, and a note that is equal after trimming, answer Saved although the sequence
  // number stays put: an edit that changes nothing succeeds without a write.
  EXPECT_EQ(mark(RecolorHighlight{id, 1}).kind, Kind::Saved);
  EXPECT_EQ(mark(AnnotateHighlight{id, "  keep "}).kind, Kind::Saved);
  EXPECT_EQ(local_seq(), seq);  // nothing written
  EXPECT_EQ(mark(RecolorHighlight{id, 3}, now + 10).kind, Kind::Saved);
  // A note of nothing but blanks clears the stored one, which becomes null and not an empty
  // string.
  EXPECT_EQ(mark(AnnotateHighlight{id, "   "}, now + 20).kind, Kind::Saved);
  auto data = row(records::kHandoutMarksKind, id);
  EXPECT_EQ(data->at("color").as_int64(), 3);
  EXPECT_TRUE(data->at("note").is_null());
  // Two edits within one second still advance by a full second each.
  EXPECT_EQ(data->at("updatedAt").as_int64(), 1'718'000'002'000);
  EXPECT_EQ(mark(RecolorHighlight{id, 5}).kind, Kind::Invalid);
  EXPECT_EQ(mark(DeleteHighlight{id}).kind, Kind::Saved);
  // The delete is sent at now, behind the stored updatedAt of 1'718'000'002'000, yet the stamp
  // moves on by 1000 ms to 1'718'000'003'000. Time in a row thus goes forward even when the clock
  // given does not.
  EXPECT_EQ(row(records::kHandoutMarksKind, id)->at("deletedAt").as_int64(), 1'718'000'003'000);
  EXPECT_EQ(row(records::kHandoutMarksKind, id)->at("updatedAt").as_int64(), 1'718'000'003'000);
  EXPECT_EQ(mark(DeleteHighlight{id}).kind, Kind::NotFound);
}

TEST_F(Marks, EditsOfOtherKindsAndRemovedHandoutsAreNotFound) {
  const std::string bm = bookmark(bookmark_on(kH1, "b2")).id;
  EXPECT_EQ(mark(RecolorHighlight{bm, 1}).kind, Kind::NotFound);
  const std::string id = added();
  // The highlight itself stays live; the edit is refused because its handout is now inactive.
  sql("UPDATE handouts SET is_active = 0 WHERE id = '00000000-0000-4000-8000-000000000011'");
  EXPECT_EQ(mark(RecolorHighlight{id, 3}).kind, Kind::NotFound);
}

TEST_F(Marks, OneDocumentReadPerAdd) {
  // The counter runs on across both adds, so the 2 further down means one read for the highlight
  // and one for the bookmark.
  documents.reads = 0;
  added();
  EXPECT_EQ(documents.reads, 1);
  bookmark(bookmark_on(kH1, "b2"));
  EXPECT_EQ(documents.reads, 2);
}

TEST_F(Marks, Bookmarks) {
  const std::string head(250, 'h');
  // The label is stored without its outer blanks, and the heading of 250 characters is cut to 200.
  MarkView a = bookmark(AddBookmark{std::string(kH1), "b8", "  Key terms  ", head});
  ASSERT_EQ(a.kind, Kind::Saved);
  auto data = row(records::kHandoutMarksKind, a.id);
  EXPECT_EQ(data->at("anchorJson").as_string(), R"({"i":9})");
  EXPECT_EQ(data->at("note").as_string(), "Key terms");
  EXPECT_EQ(data->at("snapshot").as_string().size(), 200u);
  EXPECT_EQ(data->at("color").as_int64(), 0);
  // Two bookmarks on one block are fine.
  MarkView b = bookmark(bookmark_on(kH1, "b8"));
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(bookmark(bookmark_on(kH1, "zz")).kind, Kind::Invalid);
  EXPECT_EQ(bookmark(bookmark_on(testing::kMissing, "b8")).kind, Kind::NotFound);
  EXPECT_EQ(bookmark(bookmark_on("st1", "b8")).kind, Kind::NotFound);
  // The block's hash is kept; a label is cut to 80 characters.
  MarkView hashed = bookmark(AddBookmark{std::string(kH1), "b2", std::string(81, 'l'), std::nullopt});
  EXPECT_EQ(row(records::kHandoutMarksKind, hashed.id)->at("blockHash").as_string(), "h2");
  EXPECT_EQ(row(records::kHandoutMarksKind, hashed.id)->at("note").as_string(), std::string(80, 'l'));

  // Label: same label writes nothing; a highlight's id is not found.
  const std::int64_t seq = local_seq();
  EXPECT_EQ(bookmark(LabelBookmark{a.id, "Key terms"}).kind, Kind::Saved);
  EXPECT_EQ(local_seq(), seq);
  EXPECT_EQ(bookmark(LabelBookmark{added(), std::nullopt}).kind, Kind::NotFound);

  // Remove: other handouts' bookmarks, highlights and repeats are skipped (the route layer refuses
  // bad lists).
  const std::string highlight = added();
  EXPECT_EQ(bookmark(RemoveBookmarks{std::string(kH2), {a.id}}).kind, Kind::Done);
  EXPECT_TRUE(row(records::kHandoutMarksKind, a.id)->at("deletedAt").is_null());
  // The list names the bookmark twice with a highlight between. The bookmark's deletedAt ends one
  // step of 1000 ms past its creation, so the repeat did not stamp it again, and the highlight is
  // passed over without failing the request.
  EXPECT_EQ(bookmark(RemoveBookmarks{std::string(kH1), {a.id, highlight, a.id}}).kind, Kind::Done);
  EXPECT_EQ(row(records::kHandoutMarksKind, a.id)->at("deletedAt").as_int64(), 1'718'000'001'000);
  EXPECT_TRUE(row(records::kHandoutMarksKind, highlight)->at("deletedAt").is_null());
  // A removed bookmark is gone for good.
  EXPECT_EQ(bookmark(LabelBookmark{a.id, "Again"}).kind, Kind::NotFound);
}

TEST_F(Marks, The501stLiveBookmarkIsRefused) {
  for (int i = 0; i < 500; ++i) {
    // Asserts in order to stop at the first failed add, since the refusal below depends on all 500
    // being stored.
    ASSERT_EQ(bookmark(bookmark_on(kQuickRef, "b1")).kind, Kind::Saved);
  }
  EXPECT_EQ(bookmark(bookmark_on(kQuickRef, "b1")).kind, Kind::TooMany);
  // Highlights are counted apart from bookmarks, so a handout full of bookmarks still takes one.
  EXPECT_EQ(mark(add_of(0, kQuickRef)).kind, Kind::Saved);
}

}  // namespace
}  // namespace vexa::handouts
