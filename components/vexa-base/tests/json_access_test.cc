// The lenient readers of members that other devices wrote.
#include "vexa/base/json_access.h"

#include <gtest/gtest.h>

#include <climits>

namespace vexa::base {
namespace {

// The text must parse to an object. Returned by value because the parse result is a temporary.
json::object object(std::string_view text) { return json::parse_json(text)->as_object(); }

TEST(JsonAccess, EachIntegerReaderAcceptsItsOwnForms) {
  const json::object o = object(R"({"a":5.0,"b":5.5,"c":"5","d":18446744073709551615,"e":-2,"f":-2.9,"g":1e300})");
  struct Case {
    const char* key;
    std::optional<std::int64_t> i64, whole, integer;
  };
  // json_i64 cuts fractions toward zero (-2.9 gives -2) and clamps what is too large.
  // json_whole_i64 clamps too but refuses fractions, so 5.0 passes and 5.5 does not. json_integer
  // refuses 5.0 as well, being written as a double, and does not clamp. No reader converts the
  // string "5".
  const Case cases[] = {
      {"a", 5, 5, std::nullopt},
      {"b", 5, std::nullopt, std::nullopt},
      {"c", std::nullopt, std::nullopt, std::nullopt},
      {"d", INT64_MAX, INT64_MAX, std::nullopt},
      {"e", -2, -2, -2},
      {"f", -2, std::nullopt, std::nullopt},
      {"g", INT64_MAX, INT64_MAX, std::nullopt},
      {"missing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // if_contains gives a null pointer for "missing", so this also pins that each reader takes
    // null as no value.
    EXPECT_EQ(json_i64(o.if_contains(c.key)), c.i64) << c.key;
    EXPECT_EQ(json_whole_i64(o.if_contains(c.key)), c.whole) << c.key;
    EXPECT_EQ(json_integer(o.if_contains(c.key)), c.integer) << c.key;
  }
  EXPECT_EQ(json_double(o.if_contains("e")), -2.0);
  EXPECT_EQ(json_double(o.if_contains("c")), std::nullopt);
  EXPECT_EQ(json_text(o.if_contains("c")), "5");
  EXPECT_EQ(json_text(o.if_contains("a")), std::nullopt);
}

TEST(JsonAccess, PickFieldsKeepsTheListsOrderAndDropsNullsAndOthers) {
  const auto body = *json::parse_json(R"({"title":"T","junk":[1],"id":null,"ids":[],"starred":false,"op":"rename"})");
  // Only null counts as empty: false and [] are kept, while "junk" goes because the list does not
  // name it.
  EXPECT_EQ(json::write_json(pick_fields(body, {"op", "id", "ids", "starred", "title"})),
            R"({"op":"rename","ids":[],"starred":false,"title":"T"})");
  EXPECT_EQ(json::write_json(pick_fields(json::value("text"), {"op"})), "{}");
}

}  // namespace
}  // namespace vexa::base
