// The id checks every component relies on before an id reaches SQL, a row key or a path.
#include "vexa/base/ids.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::base {
namespace {

TEST(Ids, CharacterSet) {
  EXPECT_FALSE(has_invalid_id_char(""));
  EXPECT_FALSE(has_invalid_id_char("aZ09-_"));
  for (std::string_view bad : {"a b", "a'b", "a;", "\xc3\xa9", "a/b", "a\"", "a%"}) {
    EXPECT_TRUE(has_invalid_id_char(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_id(std::string(64, 'x')));
  EXPECT_FALSE(is_valid_id(std::string(65, 'x')));
  EXPECT_FALSE(is_valid_id(""));
}

TEST(UuidTextTest, AcceptsHyphenatedHexOfEitherCaseOnly) {
  EXPECT_TRUE(is_uuid_text("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_TRUE(is_uuid_text("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  EXPECT_TRUE(is_uuid_text("00000000-0000-0000-0000-000000000000"));
  EXPECT_FALSE(is_uuid_text("0f8fad5b-d9cb-469f-a165-70867728950"));    // 35
  EXPECT_FALSE(is_uuid_text("0f8fad5b-d9cb-469f-a165-70867728950e0"));  // 37
  EXPECT_FALSE(is_uuid_text("0f8fad5bd-9cb-469f-a165-70867728950e"));   // hyphen moved
  EXPECT_FALSE(is_uuid_text("{f8fad5b-d9cb-469f-a165-70867728950}"));
  EXPECT_FALSE(is_uuid_text(".."));
}

}  // namespace
}  // namespace vexa::base
