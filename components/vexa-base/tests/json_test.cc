#include "vexa/base/json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vexa::json {
namespace {

std::string roundtrip(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
  return v ? write_json(*v) : std::string();
}

TEST(Json, WritesNumbersInShortestRoundTripForm) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"0.4", "0.4"},        {"1.0", "1.0"},          {"-0.0", "-0.0"},
      {"1e21", "1e21"},      {"1e-7", "1e-7"},        {"5e-324", "5e-324"},
      {"0.001234", "0.001234"}, {"123.456", "123.456"}, {"1.5e300", "1.5e300"},
      {"9007199254740993", "9007199254740993"},      {"-42", "-42"},
      {"18446744073709551615", "18446744073709551615"},
      {"1e16", "1e16"},      {"1234567890123456.0", "1234567890123456.0"},
      {"0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.in), c.out) << c.in;
}

TEST(Json, ReadsDoublesCorrectlyRounded) {
  // Literals of 16-17 significant digits that a faster, inexact conversion misreads.
  const char* literals[] = {"0.8329145231694157", "2.2250738585072011e-308",
                            "1.7976931348623157e308", "9.109383701500001e-31",
                            "0.1000000000000000055511151231257827"};
  for (const char* lit : literals) {
    auto v = parse_json(lit);
    ASSERT_TRUE(v) << lit;
    double expected = std::strtod(lit, nullptr);
    EXPECT_EQ(std::memcmp(&expected, &v->get_double(), sizeof expected), 0) << lit;
  }
}

TEST(Json, KeepsMemberOrderAndIntegerKinds) {
  auto v = parse_json(R"({"z":1,"a":[true,null,"x"],"m":{"b":2,"a":-3}})");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->at("z").is_int64());
  EXPECT_EQ(write_json(*v), R"({"z":1,"a":[true,null,"x"],"m":{"b":2,"a":-3}})");
}

TEST(Json, DuplicateKeys) {
  auto lenient = parse_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(write_json(*lenient), R"({"a":3,"b":2})");
  auto strict = parse_json(R"({"a":{"x":1},"b":{"x":1,"x":2}})", {.reject_duplicate_keys = true});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message, "duplicate key: x");
  EXPECT_TRUE(parse_json(R"([{"a":1},{"a":2}])", {.reject_duplicate_keys = true}));
}

// Nesting, empty containers, repeated keys at every depth (the last value at the first
// position, or refused), and which error wins when a repeated key's own value is faulty.
TEST(Json, ReadsContainersAndRepeatedKeysAtEveryDepth) {
  // 40 members: past the size where an object starts to index its keys.
  std::string wide = "{";
  std::string wide_kept = "{";
  for (int i = 0; i < 40; ++i) {
    const std::string member = "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    wide += member + ",";
    wide_kept += (i == 5 ? std::string("\"k5\":\"last\"") : member) + (i == 39 ? "}" : ",");
  }
  wide += "\"k5\":\"last\"}";
  // A key long enough, with escapes, to reach the handler in parts.
  std::string long_key;
  for (int i = 0; i < 3000; ++i) long_key += "\\u0041b";
  const std::string long_key_read = [] {
    std::string k;
    for (int i = 0; i < 3000; ++i) k += "Ab";
    return k;
  }();
  const std::string long_key_twice = "{\"" + long_key + "\":1,\"x\":[],\"" + long_key_read + "\":2}";

  struct Case {
    std::string in;
    std::string lenient;  // written back, or the error message; empty: any error
    std::string strict;
  };
  const std::string dup_a = "duplicate key: a";
  const Case cases[] = {
      {"7", "7", "7"},
      {"{}", "{}", "{}"},
      {"[]", "[]", "[]"},
      {R"({"a":{},"b":[],"c":[[],{},[{}]],"d":""})", R"({"a":{},"b":[],"c":[[],{},[{}]],"d":""})",
       R"({"a":{},"b":[],"c":[[],{},[{}]],"d":""})"},
      {R"([{"a":1,"b":[{"x":1,"y":2,"x":{"z":[3]}}],"a":4},{"a":5}])",
       R"([{"a":4,"b":[{"x":{"z":[3]},"y":2}]},{"a":5}])", "duplicate key: x"},
      {R"({"a":1,"b":2,"a":[1,{"c":3}]})", R"({"a":[1,{"c":3}],"b":2})", dup_a},
      {R"({"":1,"":2})", R"({"":2})", "duplicate key: "},
      {R"({"\u0041":1,"A":null})", R"({"A":null})", "duplicate key: A"},
      // Keys repeat freely across sibling and nested objects.
      {R"({"a":{"a":{"a":1}},"b":{"a":2},"c":[{"a":3},{"a":4}]})",
       R"({"a":{"a":{"a":1}},"b":{"a":2},"c":[{"a":3},{"a":4}]})",
       R"({"a":{"a":{"a":1}},"b":{"a":2},"c":[{"a":3},{"a":4}]})"},
      {R"({"a":{"x":1},"x":2,"b":{"x":3,"y":4},"y":5})", R"({"a":{"x":1},"x":2,"b":{"x":3,"y":4},"y":5})",
       R"({"a":{"x":1},"x":2,"b":{"x":3,"y":4},"y":5})"},
      {wide, wide_kept, "duplicate key: k5"},
      {long_key_twice, "{\"" + long_key_read + "\":2,\"x\":[]}", "duplicate key: " + long_key_read},
      // The repeated key's value is read first: its own fault is the one reported.
      {R"({"a":1,"a":1e400})", "number out of range: 1e400", "number out of range: 1e400"},
      {R"({"a":1,"a":{"b":1,"b":2}})", R"({"a":{"b":2}})", "duplicate key: b"},
      {R"({"a":1,"a":2)", "", dup_a},
  };
  for (const Case& c : cases) {
    for (bool strict : {false, true}) {
      auto v = parse_json(c.in, {.reject_duplicate_keys = strict});
      const std::string& expected = strict ? c.strict : c.lenient;
      const std::string got = v ? write_json(*v) : v.error().message;
      if (expected.empty()) {
        EXPECT_FALSE(v) << c.in.substr(0, 80);
      } else {
        EXPECT_EQ(got, expected) << c.in.substr(0, 80) << (strict ? " (strict)" : "");
      }
    }
  }
}

TEST(Json, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(127)));
  EXPECT_FALSE(parse_json(nested(128)));
  // Objects and arrays in turn, each holding its inner one after a sibling member.
  auto mixed = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += i % 2 ? "[0," : "{\"a\":0,\"b\":";
      close = (i % 2 ? "]" : "}") + close;
    }
    return open + "null" + close;
  };
  for (bool strict : {false, true}) {
    auto deepest = parse_json(mixed(127), {.reject_duplicate_keys = strict});
    ASSERT_TRUE(deepest);
    EXPECT_EQ(write_json(*deepest), mixed(127));
    EXPECT_FALSE(parse_json(mixed(128), {.reject_duplicate_keys = strict}));
  }
}

TEST(Json, RejectsMalformedText) {
  const char* bad[] = {"", "{", "[1,]", "{\"a\":1} x", "1e400", "'a'", "[1 2]", "\"\x01\"",
                       "nul", "{\"a\" 1}"};
  for (const char* text : bad) EXPECT_FALSE(parse_json(text)) << text;
}

TEST(Json, EscapesStrings) {
  std::string out;
  write_json_string(out, std::string_view("q\"b\\n\n\t\x01\x1f/\xc3\xa9\xe2\x80\xa8", 15));
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\t\\u0001\\u001f/\xc3\xa9\xe2\x80\xa8\"");
  EXPECT_EQ(roundtrip(R"("\u00e9\ud83d\ude00")"), "\"\xc3\xa9\xf0\x9f\x98\x80\"");
}

// The page's JSON.stringify writes a string cut inside a surrogate pair as a lone escape;
// readers that accept page text read each one as U+FFFD, pairs and other escapes unchanged.
TEST(Json, LoneSurrogatesReadAsReplacementWhenAsked) {
  const ParseOptions tolerant{.lone_surrogates_as_replacement = true};
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {R"(["a\ud800"])", "[\"a\xef\xbf\xbd\"]"},
      {R"(["\ude00x"])", "[\"\xef\xbf\xbdx\"]"},
      {R"({"\ud83d":"\ud83d\ude00\ud83d"})", "{\"\xef\xbf\xbd\":\"\xf0\x9f\x98\x80\xef\xbf\xbd\"}"},
      {R"(["\ud800\u0041"])", "[\"\xef\xbf\xbd" "A\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_json(c.in)) << c.in;
    auto v = parse_json(c.in, tolerant);
    ASSERT_TRUE(v) << c.in << ": " << v.error().message;
    EXPECT_EQ(write_json(*v), c.out) << c.in;
  }
  EXPECT_FALSE(parse_json(R"(["\ud800)", tolerant));  // still unterminated
  auto escaped = parse_json(R"(["\\ud800","\u00e9"])", tolerant);  // an escaped backslash, no escape
  ASSERT_TRUE(escaped);
  EXPECT_EQ(write_json(*escaped), "[\"\\\\ud800\",\"\xc3\xa9\"]");
}

// Text that is not UTF-8 is written with U+FFFD for each maximal invalid part (as a browser's
// decoder reads it), so a consumer that insists on UTF-8 never drops the message.
TEST(Json, WritesReplacementForInvalidUtf8) {
  struct Case { std::string_view in; std::string_view out; };
  const Case cases[] = {
      {"ok \xc3\xa9 \xf0\x9f\x98\x80", "\"ok \xc3\xa9 \xf0\x9f\x98\x80\""},  // valid: unchanged
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},                                     // cut at the end
      {"\xe2\x80x", "\"\xef\xbf\xbdx\""},                              // one part, one U+FFFD
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // an encoded surrogate
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // above U+10FFFF
      {"12345678\x80\"", "\"12345678\xef\xbf\xbd\\\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(parse_json(out)) << out;
  }
}

}  // namespace
}  // namespace vexa::json
