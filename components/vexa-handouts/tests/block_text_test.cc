/*
 * Checks how a block's text is split into fields and how a range in one field becomes an anchor. A
 * table of cases drives anchor_for_range through clamping, refusals, paths and the context kept on
 * either side. Separate tests pin the anchor's JSON and the field paths, ending with a whole
 * generated document. Offsets count UTF-16 units over the joined spans of a field, and new cases
 * must count the same way.
 */
#include "vexa/handouts/block_text.h"
#include "vexa/handouts/testing/handout_fixture.h"

#include <gtest/gtest.h>

namespace vexa::handouts {
namespace {

using testing::parse;

// One row holds the block, path and range passed in, then whether an anchor is expected and what
// it should contain. When anchors is false, the values after it are not looked at.
struct AnchorCase {
  const char* name;
  const char* block;
  const char* path;
  std::int64_t start, end;
  bool anchors;
  std::int64_t s, e;
  const char* quote;
  const char* prefix;
  const char* suffix;
};

const char* const kPara = R"({"type":"para","id":"b2","h":"hx","text":[{"v":"Hello ","b":true},{"v":"world"}]})";
// The formula sits at unit 7 and takes one unit although its source "x^2" has three characters, so
// "abc" starts at 8. In a quote it appears as U+FFFC.
const char* const kMath = R"({"type":"para","id":"m","text":[{"v":"1234567"},{"k":"math","v":"x^2"},{"v":"abc"}]})";
const char* const kTen = R"({"type":"para","text":[{"v":"0123456789"}]})";
// The emoji takes units 1 and 2, so a range starting at 2 cuts the pair. Each lone half turns into
// U+FFFD: one ends the prefix after "a", the other opens the quote before "b".
const char* const kPair = R"({"type":"para","id":"p","text":[{"v":"a\ud83d\ude00b"}]})";
// The string in place of a row still takes index 1, so "cell" is found at rows.2.2.
const char* const kTable = R"({"type":"table","id":"t","rows":[[[{"v":"r0"}]],"skip",[[{"v":"A"}],[{"v":"B"}],[{"v":"cell"}]]]})";
const char* const kList = R"({"type":"list","id":"l","items":[[{"v":"one"}],"x",[{"v":"three"}]]})";
const char* const kDefs = R"({"type":"defs","id":"d","items":[{"term":[{"v":"Term"}],"def":[{"v":"Meaning"}]},5,{"term":[{"v":"T2"}]}]})";
const char* const kLong = R"({"type":"para","id":"x","text":[{"v":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"}]})";
// 88 units: a-z (0..25), A-Z (26..51), 0-9 (52..61), a-z again (62..87).
const char* const kLonger =
    R"({"type":"para","id":"y","text":[{"v":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz"}]})";

// Ranges are half open and clamped to the text first: -5 to 3 becomes 0 to 3, while 10 to 12 on
// ten units becomes empty and is refused. Up to 32 units are kept on either side, so 33 to 55 on
// 88 units keeps units 1 to 32 and 55 to 86. The literal split before "b" stops the hex escape
// from taking that letter as a further digit.
const AnchorCase kCases[] = {
    {"span boundary", kPara, "text", 6, 11, true, 6, 11, "world", "Hello ", ""},
    {"across formatting", kPara, "text", 3, 8, true, 3, 8, "lo wo", "Hel", "rld"},
    {"formula is one unit", kMath, "text", 7, 8, true, 7, 8, "\xEF\xBF\xBC", "1234567", "abc"},
    {"start clamped", kTen, "text", -5, 3, true, 0, 3, "012", "", "3456789"},
    {"end clamped", kTen, "text", 2, 1000, true, 2, 10, "23456789", "01", ""},
    {"past the end", kTen, "text", 10, 12, false, 0, 0, "", "", ""},
    {"empty range", kTen, "text", 4, 4, false, 0, 0, "", "", ""},
    {"inverted range", kTen, "text", 5, 3, false, 0, 0, "", "", ""},
    {"cut surrogate pair", kPair, "text", 2, 4, true, 2, 4, "\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD", ""},
    {"table cell index", kTable, "rows.2.2", 0, 4, true, 0, 4, "cell", "", ""},
    {"table row not array", kTable, "rows.1.0", 0, 1, false, 0, 0, "", "", ""},
    {"list skips non arrays", kList, "items.2", 0, 5, true, 0, 5, "three", "", ""},
    {"list hole", kList, "items.1", 0, 1, false, 0, 0, "", "", ""},
    {"defs term", kDefs, "items.0.term", 0, 4, true, 0, 4, "Term", "", ""},
    {"defs def", kDefs, "items.0.def", 0, 7, true, 0, 7, "Meaning", "", ""},
    {"defs item alone", kDefs, "items.0", 0, 1, false, 0, 0, "", "", ""},
    {"defs non object keeps index", kDefs, "items.2.term", 0, 2, true, 0, 2, "T2", "", ""},
    {"unknown type", R"({"type":"code","text":[{"v":"abc"}]})", "text", 0, 2, false, 0, 0, "", "", ""},
    {"not an object", "[1,2]", "text", 0, 1, false, 0, 0, "", "", ""},
    {"path is exact", kPara, "Text", 0, 2, false, 0, 0, "", "", ""},
    {"prefix cut to 32, short suffix whole", kLong, "text", 40, 42, true, 40, 42, "OP", "ijklmnopqrstuvwxyzABCDEFGHIJKLMN", "QRSTUVWXYZ0123456789"},
    {"short prefix whole, suffix cut to 32", kLong, "text", 10, 11, true, 10, 11, "k", "abcdefghij", "lmnopqrstuvwxyzABCDEFGHIJKLMNOPQ"},
    {"prefix and suffix both cut to 32", kLonger, "text", 40, 42, true, 40, 42, "OP", "ijklmnopqrstuvwxyzABCDEFGHIJKLMN",
     "QRSTUVWXYZ0123456789abcdefghijkl"},
    {"exactly 32 either side kept whole", kLonger, "text", 32, 56, true, 32, 56, "GHIJKLMNOPQRSTUVWXYZ0123",
     "abcdefghijklmnopqrstuvwxyzABCDEF", "456789abcdefghijklmnopqrstuvwxyz"},
    {"33 either side loses the far unit", kLonger, "text", 33, 55, true, 33, 55, "HIJKLMNOPQRSTUVWXYZ012",
     "bcdefghijklmnopqrstuvwxyzABCDEFG", "3456789abcdefghijklmnopqrstuvwxy"},
};

TEST(BlockText, AnchorsOfRanges) {
  for (const AnchorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The parsed block is a temporary that is gone after this line, so the checks below need the
    // anchor to hold its own text.
    auto anchor = anchor_for_range(parse(c.block), c.path, c.start, c.end);
    ASSERT_EQ(anchor.has_value(), c.anchors);
    if (!anchor) continue;
    EXPECT_EQ(anchor->start, c.s);
    EXPECT_EQ(anchor->end, c.e);
    EXPECT_EQ(anchor->quote, c.quote);
    EXPECT_EQ(anchor->prefix, c.prefix);
    EXPECT_EQ(anchor->suffix, c.suffix);
    EXPECT_EQ(anchor->path, c.path);
  }
}

TEST(BlockText, AnchorJsonKeepsOrderAndBlockIdentity) {
  auto anchor = anchor_for_range(parse(kPara), "text", 0, 5);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(json::write_json(anchor_json(*anchor)),
            R"({"blockId":"b2","blockHash":"hx","path":"text","start":0,"end":5,"quote":"Hello","prefix":"","suffix":" world"})");
  // This block has neither id nor h, which gives empty strings and not a refusal.
  auto bare = anchor_for_range(parse(kTen), "text", 0, 1);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->block_id, "");
  EXPECT_EQ(bare->block_hash, "");
}

// The text fields of each block type, in order, with their paths (a hole keeps its index).
TEST(BlockText, FieldsOfEachBlockType) {
  // Order counts, since whole lists are compared. An item of the wrong shape is left out while
  // later ones keep their index, as with the 5 in seealso and the bare array in traps. The type
  // image gives no fields even though it has a caption.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"type":"eqn","purpose":[],"note":[]})", {"purpose", "note"}},
      {R"({"type":"heading","text":[]})", {"text"}},
      {R"({"type":"seealso","items":[[],5,[]]})", {"items.0", "items.2"}},
      {R"({"type":"callout","paras":[[],[]]})", {"paras.0", "paras.1"}},
      {R"({"type":"nutshell","paras":[[]]})", {"paras.0"}},
      {R"({"type":"quote","paras":[[]],"cite":[]})", {"paras.0", "cite"}},
      {R"({"type":"quote","cite":[[]]})", {"cite"}},
      {R"({"type":"traps","items":[{"text":[]},[[]],{"text":[]}]})", {"items.0", "items.2"}},
      {R"({"type":"check","question":[],"answer":[[],[]]})", {"question", "answer.0", "answer.1"}},
      {R"({"type":"header","subtitle":[],"chips":[[]]})", {"subtitle", "chips.0"}},
      {R"({"type":"figure","caption":[],"src":"images/x.png"})", {"caption"}},
      {R"({"type":"worked","problem":[],"steps":[[],[]],"result":[]})", {"problem", "steps.0", "steps.1", "result"}},
      {R"({"type":"image","caption":[]})", {}},
  };
  for (const auto& [block, want] : cases) {
    std::vector<std::string> paths;
    for (const TextField& f : text_fields(parse(block))) paths.push_back(f.path);
    EXPECT_EQ(paths, want) << block;
  }
}

TEST(BlockText, FieldsOfEveryTextBlockOfTheGeneratedDocument) {
  const json::value doc = parse(testing::generated_document());
  std::vector<std::string> paths;
  for (const json::value& block : doc.at("blocks").get_array()) {
    for (const TextField& f : text_fields(block)) paths.push_back(f.path);
  }
  // The paths of the blocks run on without a break, so a change to the generated document's text
  // blocks needs the same change here, in the same order.
  EXPECT_EQ(paths, (std::vector<std::string>{"subtitle", "chips.0", "text", "text", "items.0", "items.2", "caption",
                                             "head.0", "rows.0.0", "rows.2.0", "rows.2.1", "rows.2.2", "caption",
                                             "items.0.term", "items.0.def"}));
}

}  // namespace
}  // namespace vexa::handouts
