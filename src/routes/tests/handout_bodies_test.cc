// Handout mark and bookmark bodies: every refused body, and what an accepted one becomes.
#include "handout_bodies.h"
#include "vexa/routes/testing/route_harness.h"

#include <gtest/gtest.h>

namespace vexa::routes {
namespace {

using testing::parse;

// Hands parsed JSON bodies straight to parse_mark_op and parse_bookmark_op, with no route or store
// in between, and checks the optional that comes back. A refused body gives an empty optional; an
// accepted one gives a variant holding the request type that fits its op, with the members carried
// over as sent. Both parsers have a table of refusals and a test of acceptances that meet at the
// limits, so moving a limit means changing both sides. One id serves for handouts, marks and
// bookmarks alike, because the parsers get nothing to look it up in.
constexpr std::string_view kH1 = "00000000-0000-4000-8000-000000000011";

// A highlight body on handout kH1 with the given members after op, handoutId and blockId "b2".
json::value add_body(std::string_view members, std::string_view block = "b2") {
  // The members are spliced in as raw text after the block id's closing quote, so they must start
  // with a comma: `,"path":"text"` gives `..."blockId":"b2","path":"text"}`. Nothing is escaped,
  // so a quote in either argument would break the JSON.
  return parse(R"({"op":"add","handoutId":")" + std::string(kH1) + R"(","blockId":")" + std::string(block) + "\"" +
               std::string(members) + "}");
}

TEST(MarkBody, RefusedBodies) {
  // Carries the closing brace, so it has to be the last piece: `{"op":"paint"` plus this is a
  // whole object.
  const std::string on_id = R"(,"id":")" + std::string(kH1) + R"("})";
  // The add_body rows spoil one member of an otherwise acceptable body, so a refusal points at
  // that member. Colour 2.0 is refused although its value is whole, which means the JSON number's
  // type counts and not just its value.
  const std::pair<const char*, json::value> cases[] = {
      {"color 2.0", add_body(R"(,"path":"text","start":0,"end":3,"color":2.0)")},
      {"no color", add_body(R"(,"path":"text","start":0,"end":3)")},
      {"upper-case block id", add_body(R"(,"path":"text","start":0,"end":3,"color":0)", "B2")},
      {"17-character block id", add_body(R"(,"path":"text","start":0,"end":3,"color":0)", "bbbbbbbbbbbbbbbbb")},
      {"empty block id", add_body(R"(,"path":"text","start":0,"end":3,"color":0)", "")},
      {"path with slash", add_body(R"(,"path":"te/xt","start":0,"end":3,"color":0)")},
      {"41-character path", add_body(R"(,"path":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","start":0,"end":3,"color":0)")},
      {"no start", add_body(R"(,"path":"text","end":3,"color":0)")},
      {"no end", add_body(R"(,"path":"text","start":0,"color":0)")},
      {"end with a fraction", add_body(R"(,"path":"text","start":0,"end":3.5,"color":0)")},
      {"no path", add_body(R"(,"start":0,"end":3,"color":0)")},
      {"path not a text", add_body(R"(,"path":null,"start":0,"end":3,"color":0)")},
      {"handout id not a uuid",
       parse(R"({"op":"add","handoutId":"h1","blockId":"b2","path":"text","start":0,"end":3,"color":0})")},
      {"not an object", parse("[1]")},
      {"recolour without a colour", parse(R"({"op":"color")" + on_id)},
      {"unknown op", parse(R"({"op":"paint")" + on_id)},
      {"no op", parse(R"({"id":")" + std::string(kH1) + R"("})")},
      {"edit of an id that is no uuid", parse(R"({"op":"delete","id":"m1"})")},
  };
  // The name in the message tells which row was wrongly accepted; EXPECT lets the remaining rows
  // still run.
  for (const auto& [name, body] : cases) EXPECT_FALSE(parse_mark_op(body)) << name;
}

TEST(MarkBody, AcceptedBodiesBecomeTheirRequests) {
  // Colours out of range and blank notes are the component's to judge.
  auto add = parse_mark_op(add_body(R"(,"path":"text","start":0,"end":3,"color":-1,"note":"  x  ")"));
  // Both halves are needed before std::get: an empty optional must not be dereferenced, and
  // std::get throws when the variant holds another request.
  ASSERT_TRUE(add && std::holds_alternative<handouts::AddHighlight>(*add));
  const auto& a = std::get<handouts::AddHighlight>(*add);
  EXPECT_EQ(a.handout_id, kH1);
  EXPECT_EQ(a.block_id, "b2");
  EXPECT_EQ(a.path, "text");
  EXPECT_EQ(a.end, 3);
  EXPECT_EQ(a.color, -1);
  EXPECT_EQ(a.note, "  x  ");
  // An empty path passes while a missing one is refused above, so the two differ to the parser. A
  // wrong type costs only the note here, whereas a path of the wrong type refuses the whole body.
  auto plain = parse_mark_op(add_body(R"(,"path":"","start":0,"end":3,"color":1,"note":5)"));
  ASSERT_TRUE(plain && std::holds_alternative<handouts::AddHighlight>(*plain));
  EXPECT_EQ(std::get<handouts::AddHighlight>(*plain).note, std::nullopt) << "a note that is no text is none";
  // The longest block id and path there are: 16 and 40 characters.
  const std::string path40 = "rows.12.3" + std::string(31, 'A');
  // "rows.12.3" is 9 characters and 31 more make 40; the path also shows that dots, digits and
  // capitals are allowed there, though capitals are refused in a block id.
  auto longest = parse_mark_op(add_body(R"(,"path":")" + path40 + R"(","start":0,"end":3,"color":0)", "b123456789abcdef"));
  ASSERT_TRUE(longest && std::holds_alternative<handouts::AddHighlight>(*longest));
  EXPECT_EQ(std::get<handouts::AddHighlight>(*longest).block_id, "b123456789abcdef");
  EXPECT_EQ(std::get<handouts::AddHighlight>(*longest).path, path40);

  const std::string id(kH1);
  auto recolor = parse_mark_op(parse(R"({"op":"color","color":7,"id":")" + id + R"("})"));
  ASSERT_TRUE(recolor && std::holds_alternative<handouts::RecolorHighlight>(*recolor));
  EXPECT_EQ(std::get<handouts::RecolorHighlight>(*recolor).color, 7);
  // Leaving out the note is accepted and becomes nullopt, unlike a recolour without its colour,
  // which is refused.
  auto note = parse_mark_op(parse(R"({"op":"note","id":")" + id + R"("})"));
  ASSERT_TRUE(note && std::holds_alternative<handouts::AnnotateHighlight>(*note));
  EXPECT_EQ(std::get<handouts::AnnotateHighlight>(*note).note, std::nullopt);
  auto gone = parse_mark_op(parse(R"({"op":"delete","id":")" + id + R"("})"));
  ASSERT_TRUE(gone && std::holds_alternative<handouts::DeleteHighlight>(*gone));
  EXPECT_EQ(std::get<handouts::DeleteHighlight>(*gone).id, id);
}

TEST(BookmarkBody, RefusedBodies) {
  const std::string h(kH1);
  std::string fifty_one = "[";
  // The comma goes in front of every entry but the first: i = 0 adds `"id"`, i = 1 adds `,"id"`.
  // That leaves no trailing comma, which JSON forbids.
  for (int i = 0; i < 51; ++i) fifty_one += (i ? ",\"" : "\"") + h + "\"";
  fifty_one += "]";
  // In the removal with a bad id, only the final z is wrong and a good id follows it: one bad
  // entry refuses the whole list instead of being dropped from it.
  const std::pair<const char*, json::value> cases[] = {
      {"not an object", parse("[1]")},
      {"unknown op", parse(R"({"op":"move"})")},
      {"add on an upper-case block", parse(R"({"op":"add","handoutId":")" + h + R"(","blockId":"B8"})")},
      {"add without a block", parse(R"({"op":"add","handoutId":")" + h + R"("})")},
      {"add on a handout id that is no uuid", parse(R"({"op":"add","handoutId":"h1","blockId":"b8"})")},
      {"label without an id", parse(R"({"op":"label","label":"x"})")},
      {"remove with an id that is no uuid",
       parse(R"({"op":"remove","handoutId":")" + h + R"(","ids":["00000000-0000-4000-8000-00000000000z",")" + h + R"("]})")},
      {"remove nothing", parse(R"({"op":"remove","handoutId":")" + h + R"(","ids":[]})")},
      {"remove 51", parse(R"({"op":"remove","handoutId":")" + h + R"(","ids":)" + fifty_one + "}")},
      {"remove without a handout", parse(R"({"op":"remove","ids":[")" + h + R"("]})")},
  };
  for (const auto& [name, body] : cases) EXPECT_FALSE(parse_bookmark_op(body)) << name;
}

TEST(BookmarkBody, AcceptedBodiesBecomeTheirRequests) {
  const std::string h(kH1);
  // The label keeps its outer spaces, so any trimming is left to whoever takes the request.
  auto add = parse_bookmark_op(parse(R"({"op":"add","handoutId":")" + h + R"(","blockId":"b8","label":" K ","heading":"H"})"));
  ASSERT_TRUE(add && std::holds_alternative<handouts::AddBookmark>(*add));
  EXPECT_EQ(std::get<handouts::AddBookmark>(*add).label, " K ");
  EXPECT_EQ(std::get<handouts::AddBookmark>(*add).heading, "H");
  auto label = parse_bookmark_op(parse(R"({"op":"label","id":")" + h + R"("})"));
  ASSERT_TRUE(label && std::holds_alternative<handouts::LabelBookmark>(*label));
  EXPECT_EQ(std::get<handouts::LabelBookmark>(*label).label, std::nullopt);
  // Repeats are kept: the component skips what is already removed.
  auto remove = parse_bookmark_op(parse(R"({"op":"remove","handoutId":")" + h + R"(","ids":[")" + h + R"(",")" + h + R"("]})"));
  ASSERT_TRUE(remove && std::holds_alternative<handouts::RemoveBookmarks>(*remove));
  EXPECT_EQ(std::get<handouts::RemoveBookmarks>(*remove).ids, (std::vector<std::string>{h, h}));
  // 50 ids are the most one removal names.
  std::string fifty = "[";
  // The same id fifty times is enough, since the limit counts entries and not distinct ids.
  for (int i = 0; i < 50; ++i) fifty += (i ? ",\"" : "\"") + h + "\"";
  fifty += "]";
  auto most = parse_bookmark_op(parse(R"({"op":"remove","handoutId":")" + h + R"(","ids":)" + fifty + "}"));
  ASSERT_TRUE(most && std::holds_alternative<handouts::RemoveBookmarks>(*most));
  EXPECT_EQ(std::get<handouts::RemoveBookmarks>(*most).ids.size(), 50u);
}

}  // namespace
}  // namespace vexa::routes
