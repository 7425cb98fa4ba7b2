// The member-array reader agrees with parse_json on every text, whether it reads it itself or
// through the full parser, and the fast path declines what it cannot be sure of.
#include "vexa/base/flat_json.h"

#include <gtest/gtest.h>

#include <array>

namespace vexa::json {
namespace {

// The elements as parse_json would give them, written out with their kinds.
std::string written(std::span<const MemberElement> elements) {
  std::string out;
  for (const MemberElement& e : elements) {
    const value v = e.text ? value(boost::json::string_view(e.text->data(), e.text->size())) : e.other;
    out += write_json(v) + ':' + std::string(to_string(v.kind())) + ' ';
  }
  return out;
}

std::string written(const array& elements) {
  std::string out;
  for (const value& v : elements) out += write_json(v) + ':' + std::string(to_string(v.kind())) + ' ';
  return out;
}

TEST(MemberArray, ReadsExactlyWhatParseJsonReads) {
  struct Case {
    const char* text;
    bool fast;  // read without the full parser
  };
  const Case cases[] = {
      {"[]", true},
      {R"(["deck-1",2,2.0,1780000000000,null,3.5])", true},
      {R"(["",-7,0,-0.0,1e3,1.5E-7,123456789012345678])", true},
      {R"(["a b ~!"  ,  null , 0.1 ])", true},
      {"[0.30000000000000004,9007199254740993.0,-123.456e+2]", true},
      {R"(["caf\u00e9","x"])", false},
      {"[\"caf\xc3\xa9\"]", false},
      {"[1234567890123456789]", false},
      {"[18446744073709551615]", false},
      {"[-0]", false},
      {"[true,false]", false},
      {R"([[1],{"a":1}])", false},
  };
  for (const Case& c : cases) {
    auto full = parse_json(c.text);
    ASSERT_TRUE(full && full->is_array()) << c.text;
    std::array<MemberElement, 8> fast{}, read{};
    EXPECT_EQ(read_flat_array(c.text, fast).has_value(), c.fast) << c.text;
    value keep;
    auto n = read_member_array(c.text, read, keep);
    ASSERT_EQ(n, full->get_array().size()) << c.text;
    EXPECT_EQ(written(std::span<const MemberElement>(read.data(), *n)), written(full->get_array())) << c.text;
  }
}

TEST(MemberArray, CountsElementsBeyondTheSpaceGiven) {
  std::array<MemberElement, 2> two{};
  value keep;
  EXPECT_EQ(read_member_array("[1,2,3]", two, keep), 3u);
  EXPECT_EQ(read_member_array(R"([1,"\u0041",3])", two, keep), 3u);
  EXPECT_EQ(two[1].text, std::optional<std::string_view>("A"));
}

// Splitting an array of scalars into raw tokens and reading each token alone gives the elements
// the whole array reads as, escapes and all; nested members decline the split.
TEST(MemberArray, TokensReadAsTheirElements) {
  const char* cases[] = {
      "[]",
      R"(["deck-1",2,2.0,1780000000000,null,3.5])",
      R"(["{\"blockId\":\"b1\",\"start\":0}","tab\there",  "caf\u00e9" , -0,true])",
      R"(["a\\",  "\"", "x,y]", 1e3,false , null])",
      "[\"caf\xc3\xa9\",1234567890123456789,18446744073709551615]",
  };
  for (const char* text : cases) {
    std::array<std::string_view, 8> tokens{};
    auto n = split_flat_array(text, tokens);
    std::array<MemberElement, 8> whole{};
    value keep;
    auto m = read_member_array(text, whole, keep);
    ASSERT_TRUE(n && m) << text;
    ASSERT_EQ(*n, *m) << text;
    std::string from_tokens;
    for (std::size_t i = 0; i < *n; ++i) {
      value token_keep;
      auto element = read_member_token(tokens[i], token_keep);
      ASSERT_TRUE(element) << text << " " << tokens[i];
      from_tokens += written(std::span<const MemberElement>(&*element, 1));
    }
    EXPECT_EQ(from_tokens, written(std::span<const MemberElement>(whole.data(), *m))) << text;
  }
  std::array<std::string_view, 4> tokens{};
  for (const char* nested : {R"([[1],2])", R"([{"a":1}])", "[1,]", "[\"open]", "{}"}) {
    EXPECT_FALSE(split_flat_array(nested, tokens)) << nested;
  }
}

// Picking members of an object skips every other value whole (nested, with brackets and quotes
// inside strings) and keeps the last of repeated keys, as parse_json does.
TEST(MemberArray, PicksObjectMembersByKey) {
  const std::string_view keys[] = {"front", "due", "state", "gone"};
  std::array<std::string_view, 4> out{};
  ASSERT_TRUE(pick_object_members(
      R"({"x":{"a":["}",{"b":"]"}]},"front":"say \"{hi}\"", "due" : 1.5e3,"list":[1,[2,"x,y"]],"state":1,"state":null})",
      keys, out));
  EXPECT_EQ(out[0], R"("say \"{hi}\"")");
  EXPECT_EQ(out[1], "1.5e3");
  EXPECT_EQ(out[2], "null");
  EXPECT_TRUE(out[3].empty());
  ASSERT_TRUE(pick_object_members("{}", keys, out));
  EXPECT_TRUE(out[0].empty());
  for (const char* bad : {R"({"fr\u006fnt":"x"})", "[]", R"({"a":})", R"({"a":"open})", R"({"a":[1,2})", R"({"a" 1})"}) {
    EXPECT_FALSE(pick_object_members(bad, keys, out)) << bad;
  }
}

TEST(MemberArray, MalformedTextReadsAsNothing) {
  for (const char* text : {"", "[", "[1,]", "[01]", "[1.]", "[1e]", "[\"open]", "[1 2]", "{}", "[1e999]", "5"}) {
    std::array<MemberElement, 4> out{};
    value keep;
    EXPECT_FALSE(read_flat_array(text, out)) << text;
    EXPECT_FALSE(read_member_array(text, out, keep)) << text;
  }
}

}  // namespace
}  // namespace vexa::json
