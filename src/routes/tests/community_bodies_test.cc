// Community request bodies: the catalogue's read and change bodies as the backend is sent them,
// and the duel's members forwarded as the UI sent them.
#include "community_bodies.h"
#include "vexa/routes/testing/route_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vexa::routes {
namespace {

using testing::parse;
// Comparing written JSON instead of values makes the order of members part of each expectation.
std::string text(const json::value& v) { return json::write_json(v); }

// Builds a distinct id in UUID form from a small number: listing(7) ends in 000000000007. The text
// is 36 characters plus the terminator, and an int never needs more than the twelve places of the
// last group, so 40 bytes are enough.
std::string listing(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
  return id;
}

// Goes from body text to backend path through both steps, parsing and path building, for the fixed
// exam "exam-1". A query that needs no backend call comes out as "(no request)", so it can stand
// in the table like any other path.
std::string path_of(std::string_view body) {
  return community::catalog_path(parse_catalog_query(parse(body)), "exam-1", {}).value_or("(no request)");
}

// A usable search field turns the default shelves request into a catalogue search, while the tab
// "mine" wins even when q is set. Values of the wrong type, blank text and unknown listing types
// count as not given, so a bad field never refuses the read.
TEST(CatalogQueryBody, TabAndSearchFieldsChooseTheRequest) {
  // Longer than the 120 characters that are kept, so the expected path carries exactly 120.
  // Subject and cursor are cut to the same length in a later row, from 130 and 121.
  const std::string long_q(200, 'q');
  // Text is trimmed at its ends only and then encoded: "  heart  failure " becomes heart++failure
  // with both inner blanks kept, and "Care & Co" becomes Care+%26+Co.
  const struct {
    std::string body;
    // Compared as a whole, so parameter order counts: subject_name, listing_type, sort, cursor,
    // limit, packs, with absent ones left out.
    std::string path;
  } cases[] = {
      {R"({})", "/v1/community-shelves?exam_id=exam-1&packs=1"},
      {R"([1])", "/v1/community-shelves?exam_id=exam-1&packs=1"},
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
      {R"({"tab":"library"})", "(no request)"},
      {R"({"subject":")" + std::string(130, 's') + R"(","cursor":")" + std::string(121, 'c') + R"("})",
       "/v1/community-catalog?exam_id=exam-1&subject_name=" + std::string(120, 's') + "&sort=most_downloaded&cursor=" +
           std::string(120, 'c') + "&limit=24&packs=1"},
      {R"({"type":"flashcard"})", "/v1/community-catalog?exam_id=exam-1&listing_type=flashcard&sort=most_downloaded&limit=24&packs=1"},
      {R"({"type":"quiz"})", "/v1/community-catalog?exam_id=exam-1&listing_type=quiz&sort=most_downloaded&limit=24&packs=1"},
      {R"({"type":"mock_exam"})", "/v1/community-catalog?exam_id=exam-1&listing_type=mock_exam&sort=most_downloaded&limit=24&packs=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_of(c.body), c.path) << c.body;
  EXPECT_EQ(community::tab_name(parse_catalog_query(parse(R"({"tab":"library"})")).tab), "library");
  // The tab has to match exactly, without trimming, although the listing type " deck_pack " is
  // trimmed in the table above. Anything else falls back to "browse".
  EXPECT_EQ(community::tab_name(parse_catalog_query(parse(R"({"tab":" mine"})")).tab), "browse");
}

// Accepted bodies are rebuilt from known members in a fixed order, whatever order the sender used,
// and unknown members such as "extra" are dropped.
TEST(CatalogChangeBodies, CheckedAndShaped) {
  const std::string id = listing(7);
  auto listing_read = parse_listing_request(parse(R"({"id":")" + id + R"("})"));
  ASSERT_TRUE(listing_read);
  EXPECT_EQ(community::listing_path(*listing_read), "/v1/community-listing/" + id);

  // Only the boolean true asks for an update. The string "true" in the next check gives false, and
  // the member is written out in either case.
  EXPECT_EQ(text(community::get_body(*parse_get_request(parse(R"({"listingId":")" + id + R"(","update":true})")))),
            R"({"listingId":")" + id + R"(","update":true})");
  EXPECT_EQ(text(community::get_body(*parse_get_request(parse(R"({"listingId":")" + id + R"(","update":"true"})")))),
            R"({"listingId":")" + id + R"(","update":false})");
  EXPECT_EQ(text(community::get_body(*parse_get_request(parse(R"({"listingId":")" + id + R"(","update":false})")))),
            R"({"listingId":")" + id + R"(","update":false})");

  // Counts as 2101 characters, since "é" is one character though two bytes in UTF-8. The limit of
  // 2000 leaves "é" and 1999 of the d's; the exam code is cut from 40 to 32 in the same body.
  const std::string long_description = "é" + std::string(2100, 'd');
  auto publish = parse_publish_request(parse(R"({"examCode":")" + std::string(40, 'C') + R"(","description":")" +
                                             long_description + R"(","id":"t1","kind":"test","extra":1})"));
  ASSERT_TRUE(publish);
  EXPECT_EQ(text(community::publish_body(*publish)), R"({"kind":"test","id":"t1","description":"é)" +
                                                         std::string(1999, 'd') + R"(","examCode":")" +
                                                         std::string(32, 'C') + R"("})");
  // The longest id that is taken. With 101 characters the body is refused in the next test,
  // because an id is not shortened the way a description is.
  EXPECT_TRUE(parse_publish_request(parse(R"({"kind":"deck","id":")" + std::string(100, 'i') + R"("})")));

  EXPECT_EQ(text(community::unpublish_body(*parse_unpublish_request(parse(R"({"listingId":")" + id + R"("})")))),
            R"({"listingId":")" + id + R"("})");

  // The UI's listingId goes out as listing_id, and the comment keeps its outer blanks.
  EXPECT_EQ(text(community::report_body(
                *parse_listing_report(parse(R"({"comment":" why ","reason":"spam","listingId":")" + id + R"("})")))),
            R"({"listing_id":")" + id + R"(","reason":"spam","comment":" why "})");
  // Without a comment the member is left out, not sent as null.
  EXPECT_EQ(text(community::report_body(
                *parse_listing_report(parse(R"({"reason":"low_quality","listingId":")" + id + R"("})")))),
            R"({"listing_id":")" + id + R"(","reason":"low_quality"})");
  for (const char* reason : {"inappropriate", "copyright", "low_quality", "broken_content", "spam", "other"}) {
    EXPECT_TRUE(parse_listing_report(parse(R"({"reason":")" + std::string(reason) + R"(","listingId":")" + id + R"("})")))
        << reason;
  }
  // The comment is cut to 1000 characters (not bytes), blanks kept.
  auto long_comment = parse_listing_report(
      parse(R"({"reason":"other","listingId":")" + id + R"(","comment":" é)" + std::string(1100, 'c') + R"("})"));
  ASSERT_TRUE(long_comment);
  // Blank and "é" are two characters, so 998 of the 1100 c's fit. A cut by bytes would leave only
  // 997.
  EXPECT_EQ(*long_comment->comment, " é" + std::string(998, 'c'));
}

// Where an id, kind or reason is missing or unusable there is no request at all, unlike the
// catalogue query, which falls back to defaults.
TEST(CatalogChangeBodies, BadBodiesGiveNoRequest) {
  const std::string id = listing(7);
  const struct {
    const char* route;
    std::string body;
  } cases[] = {
      {"listing", R"({"id":"xyz"})"},
      {"listing", R"([1])"},
      {"get", R"({"listingId":"x"})"},
      {"get", R"({"update":true})"},
      {"publish", R"({"kind":"folder","id":"x"})"},
      {"publish", R"({"kind":"deck","id":""})"},
      {"publish", R"({"kind":"deck"})"},
      {"publish", R"({"kind":"deck","id":")" + std::string(101, 'i') + R"("})"},
      {"unpublish", R"({"listingId":null})"},
      {"report", R"({"reason":"boring","listingId":")" + id + R"("})"},
      {"report", R"({"reason":"spam","listingId":"x"})"},
      {"report", R"({"listingId":")" + id + R"("})"},
  };
  for (const auto& c : cases) {
    const json::value body = parse(c.body);
    const std::string_view route = c.route;
    // Starts as true so that a row whose route name matches none of the branches fails the test
    // instead of passing unchecked.
    bool parsed = true;
    if (route == "listing") parsed = parse_listing_request(body).has_value();
    if (route == "get") parsed = parse_get_request(body).has_value();
    if (route == "publish") parsed = parse_publish_request(body).has_value();
    if (route == "unpublish") parsed = parse_unpublish_request(body).has_value();
    if (route == "report") parsed = parse_listing_report(body).has_value();
    EXPECT_FALSE(parsed) << c.route << " " << c.body;
  }
}

// The input is shuffled on purpose: the output order belongs to the body builder. A member sent as
// null is kept ("tz"), a member not sent is left out, and "junk" is dropped.
TEST(DuelBodies, ActionCopiesItsMembersInOrderKeepingNulls) {
  EXPECT_EQ(text(community::duel_action_body(parse_duel_action(parse(R"({"tz":null,"junk":1,"picks":["a"],"match_id":"m","action":"submit",
                                            "index":2,"session_token":"s","accept":false,"code":"C","exam":"e"})")))),
            R"({"action":"submit","exam":"e","match_id":"m","code":"C","accept":false,"index":2,"picks":["a"],"tz":null,"session_token":"s"})");
  // A body that is not an object is not refused; it becomes an empty action, and the answer is
  // left to the backend.
  EXPECT_EQ(text(community::duel_action_body(parse_duel_action(parse("[1]")))), "{}");
  // Unlike an action, a question always carries both members, so an index that was not sent
  // becomes null. Types are not checked either: the number 7 and the array [3] below go through
  // unchanged.
  EXPECT_EQ(text(community::duel_question_body(parse_duel_question(parse(R"({"match_id":"m"})")))),
            R"({"match_id":"m","index":null})");
  EXPECT_EQ(text(community::duel_question_body(parse_duel_question(parse(R"({"index":[3],"match_id":7,"x":1})")))),
            R"({"match_id":7,"index":[3]})");
}

TEST(DuelBodies, OnlyTheExactWordRecordAsksForSync) {
  // The near misses cover letter case, a trailing blank, the word inside an array, no action at
  // all and a bare string as the whole body. Each has to be false, or a sync would run for
  // something that recorded no result.
  const struct {
    const char* body;
    bool record;
  } cases[] = {{R"({"action":"record"})", true},   {R"({"action":"Record"})", false},
               {R"({"action":"record "})", false}, {R"({"action":["record"]})", false},
               {R"({})", false},                   {R"("record")", false}};
  for (const auto& c : cases) EXPECT_EQ(community::is_record_action(parse_duel_action(parse(c.body))), c.record) << c.body;
}

}  // namespace
}  // namespace vexa::routes
