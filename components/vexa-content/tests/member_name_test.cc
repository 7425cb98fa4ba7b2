/*
 * Checks, row by row, how member names are reduced to a plain file name and sorted into kinds.
 * safe_file_name answers the last path component or nothing, and classify_member answers a kind
 * with the file name and relative path that go with it. Both tables run through one loop that
 * prints the name of a failing row, so a new case needs only a new row.
 */
#include "vexa/content/member_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::content {
namespace {

TEST(SafeFileName, KeepsOnlyASafeLastComponent) {
  struct Case {
    std::string name;
    std::optional<std::string_view> want;
  } cases[] = {
      {"c.png", "c.png"},
      {"a/b/c.png", "c.png"},
      {"../../x.png", "x.png"},  // only the last component is used, never the folders
      {"A-Z_09.tar.gz", "A-Z_09.tar.gz"},
      {"", std::nullopt},
      {"dir/", std::nullopt},
      {".hidden.png", std::nullopt},
      {"a/.hidden.png", std::nullopt},
      {"a b.png", std::nullopt},
      {"a\\b.png", std::nullopt},
      {"caf\xc3\xa9.png", std::nullopt},
      {"x:y.png", std::nullopt},
      {std::string(200, 'a'), std::string_view()},  // filled in below
      {std::string(201, 'a'), std::nullopt},
  };
  // `want` is only a view, so it must point at a string that lives as long as the table: the row's
  // own name. The index is the row's position, so adding a row above it means changing 12. The
  // pair of rows fixes the limit: 200 characters pass, 201 do not.
  cases[12].want = cases[12].name;
  for (const Case& c : cases) {
    auto got = safe_file_name(c.name);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
}

// Prefixes and suffixes match by case. For images, `rel` is the text after "images/" unchanged:
// "images/../../up.png" gives file "up.png" but rel "../../up.png", so only `file` is a checked
// name.
TEST(ClassifyMember, FollowsTheMemberTable) {
  struct Case {
    std::string name;
    MemberKind kind;
    std::string_view file;
    std::string_view rel;
  } cases[] = {
      {"data.json", MemberKind::Data, "", ""},
      {"sub/data.json", MemberKind::Skipped, "", ""},
      {"DATA.JSON", MemberKind::Skipped, "", ""},
      {"images/", MemberKind::Directory, "", ""},
      {"images/a/", MemberKind::Directory, "", ""},
      {"images/x.png", MemberKind::Image, "x.png", "x.png"},
      {"images/a/b/c.png", MemberKind::Image, "c.png", "a/b/c.png"},
      {"images/../../up.png", MemberKind::Image, "up.png", "../../up.png"},
      {"images/.hidden.png", MemberKind::Skipped, "", ""},
      {"images/a b.png", MemberKind::Skipped, "", ""},
      {"images/a\\b.png", MemberKind::Skipped, "", ""},
      {"IMAGES/x.png", MemberKind::Skipped, "", ""},
      {"../../x.png", MemberKind::Skipped, "", ""},
      {"/abs.png", MemberKind::Skipped, "", ""},
      {"/images/x.png", MemberKind::Skipped, "", ""},
      {"handouts/doc.json", MemberKind::Handout, "doc.json", ""},
      {"handouts/x/doc.json", MemberKind::Handout, "doc.json", ""},
      {"handouts/a.json", MemberKind::Handout, "a.json", ""},
      {"handouts/doc.JSON", MemberKind::Skipped, "", ""},
      {"handouts/.json", MemberKind::Skipped, "", ""},
      {"handouts/doc.txt", MemberKind::Skipped, "", ""},
      {"notes.txt", MemberKind::Skipped, "", ""},
  };
  for (const Case& c : cases) {
    const MemberClass got = classify_member(c.name);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.file, c.file) << c.name;
    EXPECT_EQ(got.rel, c.rel) << c.name;
  }
}

}  // namespace
}  // namespace vexa::content
