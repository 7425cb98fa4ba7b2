// The catalogue's reads and change bodies as the backend is sent them.
#include "vexa/community/bayanihan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vexa::community {
namespace {

// Dereferences the result without a check, so the text must be valid JSON.
json::value parse(std::string_view text) { return *json::parse_json(text); }
std::string text(const json::value& v) { return json::write_json(v); }

// Makes a distinct UUID text for each number: 24 fixed characters and 12 zero-padded digits, which
// with the terminator take 37 of the 40 bytes.
std::string listing(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
  return id;
}

// Shows a missing path as "(no request)", so both outcomes can be compared as plain text.
std::string path_of(const CatalogQuery& query, const std::vector<HeldListing>& held = {}) {
  return catalog_path(query, "exam-1", held).value_or("(no request)");
}

TEST(CatalogRead, LibraryTabAsksForTheFirstFiftyHeldIds) {
  std::vector<HeldListing> held;
  // Put first so that the test fails if a skipped id takes one of the 50 places.
  held.push_back({"not-a-uuid", 1});
  for (int i = 0; i < 70; ++i) held.push_back({listing(i), 1});
  std::string ids;
  // The commas between the ids arrive escaped as %2C, because the whole list is a single query
  // value.
  for (int i = 0; i < 50; ++i) ids += (i ? "%2C" : "") + listing(i);
  // The "x" is a search text, and its absence from the expected path shows that the library tab
  // ignores it.
  EXPECT_EQ(path_of({CatalogTab::Library, "x"}, held),
            "/v1/community-catalog?exam_id=exam-1&ids=" + ids + "&limit=50&packs=1");
  EXPECT_EQ(path_of({CatalogTab::Library}), "(no request)");
  EXPECT_EQ(text(empty_library_data()), R"({"items":[],"next_cursor":null})");
}

TEST(CatalogChanges, BodiesTakeTheBackendsNamesAndOrder) {
  const std::string id = listing(7);
  EXPECT_EQ(listing_path({id}), "/v1/community-listing/" + id);
  EXPECT_EQ(text(get_body({id, true})), R"({"listingId":")" + id + R"(","update":true})");
  EXPECT_EQ(text(publish_body({"deck", "d1", std::nullopt, std::nullopt})), R"({"kind":"deck","id":"d1"})");
  // An empty description is present and therefore sent, unlike the std::nullopt in the case above.
  EXPECT_EQ(text(publish_body({"test", "t1", "", "NLE"})), R"({"kind":"test","id":"t1","description":"","examCode":"NLE"})");
  EXPECT_EQ(text(unpublish_body({id})), R"({"listingId":")" + id + R"("})");
  EXPECT_EQ(text(report_body({id, "spam", std::nullopt})), R"({"listing_id":")" + id + R"(","reason":"spam"})");
}

TEST(CatalogChanges, OnlyAddedOrUpdatedChangeTheLibrary) {
  EXPECT_TRUE(get_changed_library(parse(R"({"status":"added"})")));
  EXPECT_TRUE(get_changed_library(parse(R"({"status":"updated"})")));
  EXPECT_FALSE(get_changed_library(parse(R"({"status":"update_available"})")));
  // A missing status must read as "nothing changed" rather than as an error.
  EXPECT_FALSE(get_changed_library(parse(R"({"ok":true})")));
}

}  // namespace
}  // namespace vexa::community
