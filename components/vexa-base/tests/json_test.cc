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

TEST(Json, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(127)));
  EXPECT_FALSE(parse_json(nested(128)));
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

}  // namespace
}  // namespace vexa::json
