#include "vexa/handouts/reading.h"
#include "vexa/handouts/content_documents.h"
#include "vexa/handouts/testing/handout_fixture.h"
#include "vexa/records/kinds.h"

#include <gtest/gtest.h>

namespace vexa::handouts {
namespace {

using testing::kH1;
using testing::kH2;
using testing::parse;

// Which outcome a write had (none of these writes saves a mark or meets a limit).
enum class Kind { Done, Invalid, NotFound, Other };
Kind kind_of(const MarkOutcome& outcome) {
  if (std::holds_alternative<MarkDone>(outcome)) return Kind::Done;
  if (std::holds_alternative<MarkInvalid>(outcome)) return Kind::Invalid;
  if (std::holds_alternative<MarkNotFound>(outcome)) return Kind::NotFound;
  return Kind::Other;
}

constexpr std::int64_t T = 1'718'000'000'000;  // a whole second

class Reading : public testing::HandoutFixture {
 protected:
  Kind report(std::string_view block, std::int64_t at, std::string_view handout = kH1) {
    auto o = record_reading_position(db(), handout, block, at, documents.source());
    EXPECT_TRUE(o);
    return o ? kind_of(*o) : Kind::Other;
  }
  Kind mark(bool read, std::optional<std::string> block, std::int64_t at,
            BlockOrigin origin = BlockOrigin::Request) {
    auto o = set_handout_read(db(), kH1, read, block, at, documents.source(), origin);
    EXPECT_TRUE(o);
    return o ? kind_of(*o) : Kind::Other;
  }
  json::object reading() { return row(records::kHandoutReadingKind, kH1).value_or(json::object()); }
};

TEST_F(Reading, FirstReportCreatesTheRow) {
  EXPECT_EQ(report("b2", T + 400), Kind::Done);
  EXPECT_EQ(json::write_json(reading()),
            R"({"handoutId":"00000000-0000-4000-8000-000000000011","lastBlockId":"b2","readBlocksJson":"[]",)"
            R"("totalBlocks":9,"completedAt":null,"lastReadAt":1718000000000,"clearedAt":null,"updatedAt":1718000000000})");
}

TEST_F(Reading, SameBlockThrottledForAMinute) {
  ASSERT_EQ(report("b2", T), Kind::Done);
  const std::int64_t seq = local_seq();
  EXPECT_EQ(report("b2", T + 59'999), Kind::Done);
  EXPECT_EQ(local_seq(), seq);
  EXPECT_EQ(report("b2", T + 60'000), Kind::Done);  // a minute after the stored lastReadAt
  EXPECT_GT(local_seq(), seq);
  EXPECT_EQ(reading().at("lastReadAt").as_int64(), T + 60'000);
  EXPECT_EQ(report("b3", T + 60'001), Kind::Done);  // another block writes at once
  EXPECT_EQ(reading().at("lastBlockId").as_string(), "b3");
  const std::int64_t after = local_seq();
  EXPECT_EQ(report("b3", T + 120'000), Kind::Done);  // lastReadAt is T + 61000 now
  EXPECT_EQ(local_seq(), after);
  EXPECT_EQ(report("b3", T + 121'000), Kind::Done);
  EXPECT_GT(local_seq(), after);
}

TEST_F(Reading, StoredLastReadAtRules) {
  // Ahead of now: held back until a minute after that stamp; a text never throttles.
  put(records::kHandoutReadingKind, kH1,
      R"({"handoutId":"00000000-0000-4000-8000-000000000011","lastBlockId":"b2","lastReadAt":1718000100000,"totalBlocks":12.0,"updatedAt":1})");
  std::int64_t seq = local_seq();
  EXPECT_EQ(report("b2", T + 100'000), Kind::Done);
  EXPECT_EQ(local_seq(), seq);
  EXPECT_EQ(report("b2", T + 160'000), Kind::Done);
  EXPECT_GT(local_seq(), seq);
  EXPECT_EQ(reading().at("totalBlocks").as_int64(), 9);  // a float total is replaced
  put(records::kHandoutReadingKind, kH1,
      R"({"handoutId":"00000000-0000-4000-8000-000000000011","lastBlockId":"b2","lastReadAt":"soon","totalBlocks":12})");
  seq = local_seq();
  EXPECT_EQ(report("b2", T), Kind::Done);
  EXPECT_GT(local_seq(), seq);
  EXPECT_EQ(reading().at("totalBlocks").as_int64(), 12);  // an integer total stays
  // Another device's stamp inside a second: 59,999 ms before this second still holds the
  // position back, 60,000 ms lets it through.
  for (const auto& [last_read_at, writes] : {std::pair{T - 59'999, false}, std::pair{T - 60'000, true}}) {
    put(records::kHandoutReadingKind, kH1,
        R"({"handoutId":"00000000-0000-4000-8000-000000000011","lastBlockId":"b2","lastReadAt":)" +
            std::to_string(last_read_at) + "}");
    seq = local_seq();
    EXPECT_EQ(report("b2", T + 999), Kind::Done);
    EXPECT_EQ(local_seq() > seq, writes) << last_read_at;
  }
}

TEST_F(Reading, ReportRefusals) {
  EXPECT_EQ(report("zz", T), Kind::Invalid);
  EXPECT_EQ(report("p1", T), Kind::Done);  // a page marker's id is a block
  EXPECT_EQ(report("b2", T, testing::kMissing), Kind::NotFound);
  EXPECT_EQ(report("b2", T, testing::kInactive), Kind::NotFound);
  EXPECT_EQ(report("b2", T, "st1"), Kind::NotFound);  // found through its subtopic only
  documents.docs.erase(std::string(kH1));
  EXPECT_EQ(report("b3", T), Kind::NotFound);
  // The document is looked up before the throttle: a report of the stored block within the
  // minute still answers that the handout's document is gone, and a block the document no
  // longer has is still refused.
  EXPECT_EQ(report("p1", T + 1'000), Kind::NotFound);
}

TEST_F(Reading, TheThrottleComesAfterTheDocumentChecks) {
  ASSERT_EQ(report("b2", T), Kind::Done);
  const LoadedDocument before = documents.docs.at(std::string(kH1));
  documents.docs[std::string(kH1)] = {testing::shared_doc(R"({"blocks": [{"id": "b9", "type": "p"}]})"), std::nullopt};
  EXPECT_EQ(report("b2", T + 1'000), Kind::Invalid);
  documents.docs.erase(std::string(kH1));
  EXPECT_EQ(report("b2", T + 2'000), Kind::NotFound);
  documents.docs[std::string(kH1)] = before;
  const std::int64_t seq = local_seq();
  EXPECT_EQ(report("b2", T + 3'000), Kind::Done);
  EXPECT_EQ(local_seq(), seq) << "still within the minute";
}

struct LastBlockCase {
  const char* name;
  const char* stored;  // handoutReading data, or "" for no row
  std::optional<std::string> block;
  BlockOrigin origin;
  Kind kind;
  const char* last_block;  // "" for null
  std::int64_t completed_at = T;
};

TEST_F(Reading, MarkReadLastBlockRules) {
  const LastBlockCase cases[] = {
      {"given block", "", "b3", BlockOrigin::Request, Kind::Done, "b3"},
      {"stored block kept", R"({"lastBlockId":"b4"})", std::nullopt, BlockOrigin::Request, Kind::Done, "b4"},
      {"first countable block", "", std::nullopt, BlockOrigin::Request, Kind::Done, "b0"},
      {"unknown block refused", "", "b99", BlockOrigin::Request, Kind::Invalid, nullptr},
      {"removed cue block: stored position", R"({"lastBlockId":"b4"})", "b99", BlockOrigin::NarrationCue, Kind::Done, "b4"},
      {"removed cue block: first block", "", "b99", BlockOrigin::NarrationCue, Kind::Done, "b0"},
      // A completion stamped by another device whose clock ran ahead is the first one: it stays,
      // although this mark comes earlier by this computer's clock.
      {"completed later by another clock", R"({"lastBlockId":"b4","completedAt":1718000600000,"updatedAt":1})",
       std::nullopt, BlockOrigin::Request, Kind::Done, "b4", T + 600'000},
  };
  for (const LastBlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM rows");
    if (*c.stored) put(records::kHandoutReadingKind, kH1, c.stored);
    EXPECT_EQ(mark(true, c.block, T, c.origin), c.kind);
    if (c.last_block == nullptr) {
      EXPECT_FALSE(row(records::kHandoutReadingKind, kH1).has_value() && !*c.stored);
      continue;
    }
    json::object r = reading();
    EXPECT_EQ(r.at("lastBlockId").as_string(), c.last_block);
    EXPECT_EQ(r.at("totalBlocks").as_int64(), 9);
    EXPECT_EQ(r.at("completedAt").as_int64(), c.completed_at);
  }
}

TEST_F(Reading, MarkReadAndUnread) {
  documents.docs[std::string(kH1)].doc =
      testing::shared_doc(R"({"blocks":[{"type":"para","id":"b1"},{"type":"para","id":"b3"},{"type":"para","id":"b2"},{"type":"page","id":"p1"}]})");
  ASSERT_EQ(mark(true, std::nullopt, T), Kind::Done);
  json::object r = reading();
  EXPECT_EQ(r.at("readBlocksJson").as_string(), R"(["b1","b2","b3"])");
  EXPECT_EQ(r.at("totalBlocks").as_int64(), 3);
  EXPECT_EQ(r.at("completedAt").as_int64(), r.at("updatedAt").as_int64());
  std::int64_t seq = local_seq();
  EXPECT_EQ(mark(true, std::nullopt, T + 5000), Kind::Done);  // unchanged: no write
  EXPECT_EQ(local_seq(), seq);
  // The document gained a block: rewritten, first completedAt kept.
  documents.docs[std::string(kH1)].doc =
      testing::shared_doc(R"({"blocks":[{"type":"para","id":"b1"},{"type":"para","id":"b3"},{"type":"para","id":"b2"},{"type":"para","id":"a0"}]})");
  EXPECT_EQ(mark(true, std::nullopt, T + 9000), Kind::Done);
  r = reading();
  EXPECT_EQ(r.at("readBlocksJson").as_string(), R"(["a0","b1","b2","b3"])");
  EXPECT_EQ(r.at("completedAt").as_int64(), T);
  // Unread clears completion and keeps the position.
  EXPECT_EQ(mark(false, std::nullopt, T + 20'000), Kind::Done);
  r = reading();
  EXPECT_EQ(r.at("readBlocksJson").as_string(), "[]");
  EXPECT_TRUE(r.at("completedAt").is_null());
  EXPECT_EQ(r.at("lastBlockId").as_string(), "b1");
  EXPECT_EQ(r.at("clearedAt").as_int64(), T + 20'000);
  seq = local_seq();
  EXPECT_EQ(mark(false, std::nullopt, T + 30'000), Kind::Done);  // nothing left to clear
  EXPECT_EQ(local_seq(), seq);
}

TEST_F(Reading, UnreadWithoutRowWritesNothing) {
  EXPECT_EQ(mark(false, std::nullopt, T), Kind::Done);
  EXPECT_FALSE(row(records::kHandoutReadingKind, kH1));
}

// Unread clears read blocks even without a completion; a readBlocksJson without a string id is
// nothing read. clearedAt moves past an earlier one (a clock ahead on another device).
TEST_F(Reading, UnreadClearsWhatWasRead) {
  struct Case {
    const char* stored;
    bool writes;
    std::int64_t cleared;
  } cases[] = {
      {R"({"completedAt":null,"readBlocksJson":"[\"b1\"]","lastBlockId":"b2","updatedAt":1})", true, T},
      {R"({"completedAt":null,"readBlocksJson":"[1]","updatedAt":1})", false, 0},
      {R"({"completedAt":null,"readBlocksJson":"b1","updatedAt":1})", false, 0},
      {R"({"completedAt":5,"clearedAt":1718000090000,"updatedAt":1})", true, T + 91'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    put(records::kHandoutReadingKind, kH1, c.stored);
    const std::int64_t seq = local_seq();
    EXPECT_EQ(mark(false, std::nullopt, T + 400), Kind::Done);
    EXPECT_EQ(local_seq() > seq, c.writes);
    if (!c.writes) continue;
    const json::object r = reading();
    EXPECT_EQ(r.at("readBlocksJson").as_string(), "[]");
    EXPECT_TRUE(r.at("completedAt").is_null());
    EXPECT_EQ(r.at("clearedAt").as_int64(), c.cleared);
  }
}

// Mark-read of a document of page markers only takes the first block as the position; a stored
// row complete in all but totalBlocks is rewritten.
TEST_F(Reading, MarkReadEdges) {
  documents.docs[std::string(kH1)].doc = testing::shared_doc(R"({"blocks":[{"type":"page","id":"p1"},{"type":"page","id":"p2"}]})");
  ASSERT_EQ(mark(true, std::nullopt, T), Kind::Done);
  EXPECT_EQ(reading().at("lastBlockId").as_string(), "p1");
  EXPECT_EQ(reading().at("totalBlocks").as_int64(), 0);

  documents.docs[std::string(kH1)].doc = testing::shared_doc(R"({"blocks":[{"type":"para","id":"b1"}]})");
  put(records::kHandoutReadingKind, kH1,
      R"({"lastBlockId":"b1","readBlocksJson":"[\"b1\"]","totalBlocks":12,"completedAt":5,"updatedAt":1})");
  const std::int64_t seq = local_seq();
  ASSERT_EQ(mark(true, std::nullopt, T), Kind::Done);
  EXPECT_GT(local_seq(), seq);
  EXPECT_EQ(reading().at("totalBlocks").as_int64(), 1);
  EXPECT_EQ(reading().at("completedAt").as_int64(), 5);
}

// A narration heard to its end marks the handout read through the content store the reader
// uses: at the block of its last cue, or, when the document no longer has that block, where a
// plain mark puts it; a handout the content store cannot open is left alone. The resume point
// reads the block back.
TEST_F(Reading, ListeningToTheEndMarksRead) {
  auto content = testing::content_store_with_h1(dir_);
  ASSERT_TRUE(content);
  const DocumentSource source = content_documents(content, "0f8fad5b-d9cb-469f-a165-70867728950e");
  auto listen_to_end = [&](std::string_view handout, std::optional<std::string> cue) {
    return mark_read_by_listening(db(), handout, cue, 1'760'000'000'000, source);
  };
  struct Case {
    std::optional<std::string> cue;
    const char* last_block;
  } cases[] = {{"gone", "b0"}, {"b3", "b3"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(listen_to_end(kH1, c.cue)) << c.cue.value_or("-");
    auto reading = row(records::kHandoutReadingKind, kH1);
    ASSERT_TRUE(reading);
    EXPECT_FALSE(reading->at("completedAt").is_null());
    EXPECT_EQ(reading->at("lastBlockId"), json::value(c.last_block)) << c.cue.value_or("-");
    auto block = last_read_block(db(), kH1);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, std::optional<std::string>(c.last_block));
  }
  // No stored copy of this downloaded handout: nothing is written and nothing fails.
  ASSERT_TRUE(listen_to_end(kH2, "b1"));
  EXPECT_FALSE(row(records::kHandoutReadingKind, kH2));
  auto none = last_read_block(db(), kH2);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

}  // namespace
}  // namespace vexa::handouts
