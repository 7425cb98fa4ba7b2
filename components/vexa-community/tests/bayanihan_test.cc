// The catalogue's reads and change bodies as the backend is sent them.
#include "vexa/community/bayanihan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vexa::community {
namespace {

json::value parse(std::string_view text) { return *json::parse_json(text); }
std::string text(const json::value& v) { return json::write_json(v); }

std::string listing(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
  return id;
}

std::string path_of(std::string_view body, const std::vector<HeldListing>& held = {}) {
  return catalog_path(catalog_query(parse(body)), "exam-1", held).value_or("(no request)");
}

TEST(CatalogRead, TabAndSearchFieldsChooseTheRequest) {
  const std::string long_q(200, 'q');
  const struct {
    std::string body;
    std::string path;
  } cases[] = {
      {R"({})", "/v1/community-shelves?exam_id=exam-1&packs=1"},
      {R"({"tab":"mine","q":"x"})", "/v1/community-my-listings"},
      {R"({"q":"   "})", "/v1/community-shelves?exam_id=exam-1&packs=1"},
      {R"({"type":"video"})", "/v1/community-shelves?exam_id=exam-1&packs=1"},
      {R"({"tab":"Mine","q":"  heart  failure "})",
       "/v1/community-catalog?exam_id=exam-1&q=heart++failure&sort=most_downloaded&limit=24&packs=1"},
      {R"({"q":")" + long_q + R"("})",
       "/v1/community-catalog?exam_id=exam-1&q=" + std::string(120, 'q') + "&sort=most_downloaded&limit=24&packs=1"},
      {R"({"cursor":"c2","type":" deck_pack ","subject":"Care & Co","q":7})",
       "/v1/community-catalog?exam_id=exam-1&subject_name=Care+%26+Co&listing_type=deck_pack&sort=most_downloaded"
       "&cursor=c2&limit=24&packs=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_of(c.body), c.path) << c.body;
  EXPECT_EQ(tab_name(catalog_query(parse(R"({"tab":"library"})")).tab), "library");
  EXPECT_EQ(tab_name(catalog_query(parse(R"({"tab":" mine"})")).tab), "browse");
}

TEST(CatalogRead, LibraryTabAsksForTheFirstFiftyHeldIds) {
  std::vector<HeldListing> held;
  held.push_back({"not-a-uuid", 1});
  for (int i = 0; i < 70; ++i) held.push_back({listing(i), 1});
  std::string ids;
  for (int i = 0; i < 50; ++i) ids += (i ? "%2C" : "") + listing(i);
  EXPECT_EQ(path_of(R"({"tab":"library","q":"x"})", held),
            "/v1/community-catalog?exam_id=exam-1&ids=" + ids + "&limit=50&packs=1");
  EXPECT_EQ(path_of(R"({"tab":"library"})"), "(no request)");
  EXPECT_EQ(text(empty_library_data()), R"({"items":[],"next_cursor":null})");
}

TEST(CatalogChanges, BodiesAreCheckedAndShaped) {
  const std::string id = listing(7);
  EXPECT_EQ(listing_path(parse(R"({"id":")" + id + R"("})")).value_or("-"), "/v1/community-listing/" + id);
  EXPECT_FALSE(listing_path(parse(R"({"id":"xyz"})")));

  EXPECT_EQ(text(get_request(parse(R"({"listingId":")" + id + R"(","update":true})"))->body),
            R"({"listingId":")" + id + R"(","update":true})");
  EXPECT_EQ(text(get_request(parse(R"({"listingId":")" + id + R"(","update":"true"})"))->body),
            R"({"listingId":")" + id + R"(","update":false})");
  EXPECT_FALSE(get_request(parse(R"({"listingId":"x"})")));

  const std::string long_description = "é" + std::string(2100, 'd');
  auto publish = publish_body(parse(R"({"examCode":")" + std::string(40, 'C') + R"(","description":")" +
                                    long_description + R"(","id":"t1","kind":"test","extra":1})"));
  ASSERT_TRUE(publish);
  EXPECT_EQ(text(*publish), R"({"kind":"test","id":"t1","description":"é)" + std::string(1999, 'd') +
                                R"(","examCode":")" + std::string(32, 'C') + R"("})");
  const char* bad_publishes[] = {R"({"kind":"folder","id":"x"})", R"({"kind":"deck","id":""})",
                                 R"({"kind":"deck"})"};
  for (const char* b : bad_publishes) EXPECT_FALSE(publish_body(parse(b))) << b;
  EXPECT_TRUE(publish_body(parse(R"({"kind":"deck","id":")" + std::string(100, 'i') + R"("})")));
  EXPECT_FALSE(publish_body(parse(R"({"kind":"deck","id":")" + std::string(101, 'i') + R"("})")));

  EXPECT_EQ(text(*unpublish_body(parse(R"({"listingId":")" + id + R"("})"))), R"({"listingId":")" + id + R"("})");
  EXPECT_FALSE(unpublish_body(parse(R"({"listingId":null})")));

  EXPECT_EQ(text(*report_body(parse(R"({"comment":" why ","reason":"spam","listingId":")" + id + R"("})"))),
            R"({"listing_id":")" + id + R"(","reason":"spam","comment":" why "})");
  EXPECT_EQ(text(*report_body(parse(R"({"reason":"low_quality","listingId":")" + id + R"("})"))),
            R"({"listing_id":")" + id + R"(","reason":"low_quality"})");
  EXPECT_FALSE(report_body(parse(R"({"reason":"boring","listingId":")" + id + R"("})")));
  EXPECT_FALSE(report_body(parse(R"({"reason":"spam","listingId":"x"})")));
}

TEST(CatalogChanges, OnlyAddedOrUpdatedChangeTheLibrary) {
  EXPECT_TRUE(get_changed_library(parse(R"({"status":"added"})")));
  EXPECT_TRUE(get_changed_library(parse(R"({"status":"updated"})")));
  EXPECT_FALSE(get_changed_library(parse(R"({"status":"update_available"})")));
  EXPECT_FALSE(get_changed_library(parse(R"({"ok":true})")));
}

}  // namespace
}  // namespace vexa::community
