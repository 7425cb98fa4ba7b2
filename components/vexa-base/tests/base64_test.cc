// Standard base64 both ways, and the strict reading of its text.
#include "vexa/base/base64.h"
#include "vexa/base/json_access.h"

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesStrictly) {
  struct Case {
    std::string bytes;
    // One, two and three input bytes cover the three endings: "==", "=" and no padding.
    std::string text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\x89PNG\r\n\x1a\n\xff", 9), "iVBORw0KGgr/"}};
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), std::optional<std::string>(c.bytes)) << c.text;
  }
  // "Zh==" has the right shape but leaves non-zero spare bits after its one byte, where "Zg=="
  // leaves zeros.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zh==", "Zm9=Zm9v", "=Zg="}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

TEST(PickFields, KeepsListedNonNullMembersInTheListsOrder) {
  auto body = json::parse_json(R"({"title": "T", "op": "rename", "id": null, "other": 1})");
  ASSERT_TRUE(body);
  // The null "id" and the absent "ids" both vanish.
  EXPECT_EQ(json::write_json(pick_fields(*body, {"op", "id", "ids", "title"})), R"({"op":"rename","title":"T"})");
  // A value that is not an object yields an empty object.
  EXPECT_EQ(json::write_json(pick_fields(json::value(5), {"op"})), "{}");
}

}  // namespace
}  // namespace vexa::base
