#include "vexa/records/merge.h"

#include "merge_fixture.h"
#include "vexa/records/canonical.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vexa::records {
namespace {

using vexa::json::object;

using merge_testing::merged;
using merge_testing::obj;

std::string canon(const object& o) { return write_canonical_json(vexa::json::value(o)); }

// Merging in both argument orders gives the same record (by canonical text).
void expect_symmetric(std::string_view kind, std::string_view a, std::string_view b) {
  auto ab = merge_row(kind, obj(a), obj(b));
  auto ba = merge_row(kind, obj(b), obj(a));
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(canon(*ab), canon(*ba)) << kind << ": " << a << " / " << b;
}

TEST(Merge, LatestUpdatedAt) {
  EXPECT_EQ(merged("bookmarks", R"({"updatedAt":1000,"on":true})", R"({"on":false,"extra":1})"),
            R"({"updatedAt":1000,"on":true,"extra":1})");
  EXPECT_EQ(merged("bookmarks", R"({"on":false,"extra":1})", R"({"updatedAt":1000,"on":true})"),
            R"({"updatedAt":1000,"on":true,"extra":1})");
  // Equal times: the greater canonical text wins, whichever side it is on.
  EXPECT_EQ(merged("sessions", R"({"updatedAt":5,"b":1})", R"({"updatedAt":5,"b":2})"),
            R"({"updatedAt":5,"b":2})");
  EXPECT_EQ(merged("sessions", R"({"updatedAt":5,"b":2})", R"({"updatedAt":5,"b":1})"),
            R"({"updatedAt":5,"b":2})");
  // A text time and the same instant in ms are equal times.
  EXPECT_EQ(merged("libraryFolders", R"({"updatedAt":"2024-01-01T00:00:00Z","n":"b"})",
                   R"({"updatedAt":1704067200000,"n":"a"})"),
            R"({"updatedAt":"2024-01-01T00:00:00Z","n":"b"})");
  EXPECT_EQ(merged("libraryFolders", R"({"updatedAt":"2024-01-01T00:00:00Z","n":"a"})",
                   R"({"updatedAt":1704067200000,"n":"a"})"),
            R"({"updatedAt":1704067200000,"n":"a"})");  // '"' sorts below '1'
  // An unreadable time counts as none.
  EXPECT_EQ(merged("aiQuizzes", R"({"updatedAt":"yesterday","n":1})", R"({"updatedAt":0,"n":2})"),
            R"({"updatedAt":0,"n":2})");
  // Keys that order differently by UTF-8 and by UTF-16 decide the tie by UTF-16.
  expect_symmetric("flashcardDecks", "{\"updatedAt\":1,\"\xee\x80\x80\":1}",
                   "{\"updatedAt\":1,\"\xf0\x9f\x98\x80\":1}");
  EXPECT_EQ(canon(*merge_row("flashcardDecks", obj("{\"updatedAt\":1,\"k\":\"\xf0\x9f\x98\x80\"}"),
                             obj("{\"updatedAt\":1,\"k\":\"\xee\x80\x80\"}"))),
            "{\"k\":\"\xee\x80\x80\",\"updatedAt\":1}");
}

TEST(Merge, LatestShownAt) {
  EXPECT_EQ(merged("guidedQuizSeen", R"({"lastShownAt":9,"updatedAt":1})",
                   R"({"lastShownAt":3,"updatedAt":99})"),
            R"({"lastShownAt":9,"updatedAt":1})");
  expect_symmetric("guidedQuizSeen", R"({"lastShownAt":3,"x":"a"})", R"({"lastShownAt":3,"x":"b"})");
}

TEST(Merge, StatusRank) {
  EXPECT_EQ(merged("tutorMessages", R"({"text":"long long long"})", R"({"status":"failed"})"),
            R"({"status":"failed","text":"long long long"})");
  EXPECT_EQ(merged("tutorMessages", R"({"status":"complete"})", R"({"status":"failed","x":1})"),
            R"({"status":"complete","x":1})");
  // Equal ranks: the longer canonical text wins even when it is the smaller text.
  EXPECT_EQ(merged("tutorAttachments", R"({"status":"complete","t":"aa"})",
                   R"({"status":"complete","t":"b"})"),
            R"({"status":"complete","t":"aa"})");
  // Length in UTF-16 units: the emoji is 4 bytes but 2 units, so "abc" is longer.
  EXPECT_EQ(merged("tutorAttachmentPages", "{\"status\":\"complete\",\"t\":\"\xf0\x9f\x98\x80\"}",
                   R"({"status":"complete","t":"abc"})"),
            R"({"status":"complete","t":"abc"})");
  // Equal lengths: the greater text.
  expect_symmetric("tutorAttachmentFigures", R"({"status":"x","t":"a"})", R"({"status":"y","t":"a"})");
  EXPECT_EQ(merged("tutorAttachmentFigures", R"({"status":"x","t":"a"})", R"({"status":"y","t":"a"})"),
            R"({"status":"y","t":"a"})");
}

TEST(Merge, FlashcardFollowsEditAndReviewSeparately) {
  const char* edited_later = R"({"id":"c","updatedAt":200,"front":"new","lastReview":100,"due":1,"stability":1})";
  const char* reviewed_later =
      R"({"id":"c","updatedAt":100,"front":"old","lastReview":300,"due":9,"stability":9,"difficulty":5})";
  EXPECT_EQ(merged("flashcards", edited_later, reviewed_later),
            R"({"id":"c","updatedAt":200,"front":"new","lastReview":300,"due":9,"stability":9,"difficulty":5})");
  EXPECT_EQ(canon(*merge_row("flashcards", obj(reviewed_later), obj(edited_later))),
            canon(*merge_row("flashcards", obj(edited_later), obj(reviewed_later))));
  // A scheduling member only the review loser has still arrives.
  EXPECT_EQ(merged("flashcards", R"({"updatedAt":1,"lastReview":1,"state":2})",
                   R"({"updatedAt":1,"lastReview":5})"),
            R"({"updatedAt":1,"lastReview":5,"state":2})");
  // Ties on both times: each half by the canonical text of its own members.
  expect_symmetric("flashcards", R"({"updatedAt":1,"lastReview":1,"front":"a","due":7})",
                   R"({"updatedAt":1,"lastReview":1,"front":"b","due":3})");
  EXPECT_EQ(canon(*merge_row("flashcards", obj(R"({"updatedAt":1,"lastReview":1,"front":"a","due":7})"),
                             obj(R"({"updatedAt":1,"lastReview":1,"front":"b","due":3})"))),
            R"({"due":7,"front":"b","lastReview":1,"updatedAt":1})");
}

TEST(Merge, DeletionWins) {
  EXPECT_EQ(merged("inProgressSession", R"({"deletedAt":5,"a":1})", R"({"updatedAt":99,"b":2})"),
            R"({"deletedAt":5,"a":1})");
  EXPECT_EQ(merged("handoutMarks", R"({"updatedAt":99,"b":2})", R"({"deletedAt":false})"),
            R"({"deletedAt":false})");
  EXPECT_EQ(merged("handoutMarks", R"({"deletedAt":null,"updatedAt":99})", R"({"updatedAt":1,"c":3})"),
            R"({"deletedAt":null,"updatedAt":99,"c":3})");
  EXPECT_EQ(merged("handoutMarks", R"({"deletedAt":1,"updatedAt":2})", R"({"deletedAt":0,"updatedAt":3})"),
            R"({"deletedAt":0,"updatedAt":3})");
  expect_symmetric("handoutMarks", R"({"updatedAt":3,"n":"a"})", R"({"updatedAt":3,"n":"b"})");
}

TEST(Merge, Ledger) {
  const char* key = R"("date":"2025-03-01","deviceId":"lane7","epoch":1)";
  auto rec = [&](std::string_view rest) { return "{" + std::string(key) + std::string(rest) + "}"; };
  EXPECT_EQ(merged("dailyActivityLedger", rec(R"(,"questionCount":3,"studyMs":0,"note":"a")"),
                   rec(R"(,"questionCount":5,"correctCount":2.7,"studyMs":0,"note":"b")")),
            R"({"date":"2025-03-01","deviceId":"lane7","epoch":1,"questionCount":5,"note":"a",)"
            R"("correctCount":2,"sessionCount":0,"durationMs":0})");
  EXPECT_EQ(merged("dailyActivityLedger", rec(R"(,"studyMs":40)"), rec(R"(,"studyMs":700)")),
            rec(R"(,"studyMs":700,"questionCount":0,"correctCount":0,"sessionCount":0,"durationMs":0)"));
  // The epoch of the later record fills a copy that has none (both read as epoch 0).
  EXPECT_EQ(merged("dailyActivityLedger", R"({"date":"d","deviceId":"l"})",
                   R"({"date":"d","deviceId":"l","epoch":0})"),
            R"({"date":"d","deviceId":"l","epoch":0,"questionCount":0,"correctCount":0,"sessionCount":0,"durationMs":0})");

  auto fail = [&](std::string_view a, std::string_view b) {
    auto r = merge_row("dailyActivityLedger", obj(a), obj(b));
    EXPECT_FALSE(r) << a << " / " << b;
    return r ? std::string() : r.error();
  };
  EXPECT_EQ(fail(rec(R"(,"questionCount":"3")"), rec("")), "expected a number for questionCount");
  EXPECT_EQ(fail(rec(""), rec(R"(,"studyMs":true)")), "expected a number for studyMs");
  EXPECT_EQ(fail(R"({"date":"a","deviceId":"l","epoch":"x"})", rec("")), "expected a number for epoch");
  EXPECT_EQ(fail(R"({"date":"2025-03-01","deviceId":"l"})", R"({"date":"2025-03-02","deviceId":"l"})"),
            "mergeRow(dailyActivityLedger): rows do not share a key (Bad state: Too many elements)");

  // Lists: grouped by id, ordered by id in UTF-16 order.
  std::vector<object> one = {obj(R"({"date":"b","deviceId":"l","questionCount":1})"),
                             obj("{\"date\":\"\xf0\x9f\x98\x80\",\"deviceId\":\"l\"}")};
  std::vector<object> two = {obj(R"({"date":"b","deviceId":"l","questionCount":4})"),
                             obj("{\"date\":\"\xee\x80\x80\",\"deviceId\":\"l\"}")};
  auto list = merge_ledger(one, two, "dailyActivityLedger");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].at("questionCount").as_int64(), 4);
  EXPECT_EQ((*list)[1].at("date").as_string(), "\xf0\x9f\x98\x80");
  EXPECT_EQ((*list)[2].at("date").as_string(), "\xee\x80\x80");
}

TEST(Merge, UnlistedKindKeepsTheStoredRecord) {
  EXPECT_EQ(merged("somethingNew", R"({"a":1})", R"({"a":2,"updatedAt":9})"), R"({"a":1})");
}

TEST(Merge, HandoutReading) {
  // A clear wins whole, even against a later read.
  EXPECT_EQ(merged("handoutReading", R"({"clearedAt":10,"lastReadAt":1})",
                   R"({"lastReadAt":50,"readBlocksJson":"[\"b1\"]","z":1})"),
            R"({"clearedAt":10,"lastReadAt":1,"readBlocksJson":"[\"b1\"]","z":1})");
  // Otherwise: position from the later read, blocks united, earliest completion.
  EXPECT_EQ(merged("handoutReading",
                   R"({"handoutId":"h","lastBlockId":"b2","lastReadAt":5,"readBlocksJson":"[\"b2\",\"b1\"]","completedAt":500,"updatedAt":7})",
                   R"({"handoutId":"h","lastBlockId":"b3","lastReadAt":9,"readBlocksJson":"[\"b1\",\"b3\",7]","completedAt":400,"updatedAt":6})"),
            R"({"handoutId":"h","lastBlockId":"b3","lastReadAt":9,"readBlocksJson":"[\"b1\",\"b2\",\"b3\"]","completedAt":400,"updatedAt":7})");
  EXPECT_EQ(merged("handoutReading", R"({"lastReadAt":1})", R"({"lastReadAt":1})"),
            R"({"lastReadAt":1,"readBlocksJson":"[]","completedAt":null,"updatedAt":null})");
  // Two updatedAt of the same instant: the first record's, as it was written.
  EXPECT_EQ(merged("handoutReading", R"({"updatedAt":"2024-01-01T00:00:00Z"})", R"({"updatedAt":1704067200000})"),
            R"({"updatedAt":"2024-01-01T00:00:00Z","readBlocksJson":"[]","completedAt":null})");
  // Unreadable block lists count as none; a text completion is kept as text.
  EXPECT_EQ(merged("handoutReading", R"({"readBlocksJson":"[\"a\"","completedAt":"2024-01-01T00:00:00Z"})",
                   R"({"readBlocksJson":"{}","completedAt":"soon"})"),
            R"({"readBlocksJson":"[]","completedAt":"2024-01-01T00:00:00Z","updatedAt":null})");
  // Block ids with a lone surrogate are read through the tolerant reader.
  EXPECT_EQ(merged("handoutReading", R"({"readBlocksJson":"[\"\\ud800a\"]"})", "{}"),
            "{\"readBlocksJson\":\"[\\\"\xef\xbf\xbd" "a\\\"]\",\"completedAt\":null,\"updatedAt\":null}");
  // Equal reading times: the position members' canonical text decides.
  expect_symmetric("handoutReading", R"({"lastReadAt":3,"lastBlockId":"a","other":"z"})",
                   R"({"lastReadAt":3,"lastBlockId":"b","other":"a"})");
  EXPECT_EQ(merged("handoutReading", R"({"lastReadAt":3,"lastBlockId":"a","other":"z"})",
                   R"({"lastReadAt":3,"lastBlockId":"b","other":"a"})"),
            R"({"lastReadAt":3,"lastBlockId":"b","other":"a","readBlocksJson":"[]","completedAt":null,"updatedAt":null})");
}

std::string derived_key(std::string_view canonical_stroke) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : canonical_stroke) h = (h ^ c) * 0x100000001b3ULL;
  char buf[20];
  std::snprintf(buf, sizeof buf, "x%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string ink(std::string_view strokes, std::string_view rest = "") {
  std::string text;
  vexa::json::write_json_string(text, strokes);
  return "{\"strokesJson\":" + text + std::string(rest) + "}";
}

std::string strokes_of(const std::string& merged_json) {
  return std::string(vexa::json::parse_json(merged_json)->at("strokesJson").as_string());
}

TEST(Merge, HandoutInk) {
  // Erased on one side, live on the other: the erased copy, reduced to i and e.
  EXPECT_EQ(strokes_of(merged("handoutInk", ink(R"([{"i":"s1","a":1,"p":[1,2]}])", R"(,"updatedAt":5)"),
                              ink(R"([{"i":"s1","e":7.9,"p":[1,2]}])", R"(,"updatedAt":4)"))),
            R"([{"e":7,"i":"s1"}])");
  // Erased on both sides: the larger e.
  EXPECT_EQ(strokes_of(merged("handoutInk", ink(R"([{"i":"s","e":9}])"), ink(R"([{"i":"s","e":5}])"))),
            R"([{"e":9,"i":"s"}])");
  // Live strokes by a (missing = 0) then id; erased strokes after them by id.
  EXPECT_EQ(strokes_of(merged("handoutInk", ink(R"([{"i":"k","a":2},{"i":"z","e":1},{"i":"m","a":1}])"),
                              ink(R"([{"i":"n"},{"i":"b","e":2}])"))),
            R"([{"i":"n"},{"a":1,"i":"m"},{"a":2,"i":"k"},{"e":2,"i":"b"},{"e":1,"i":"z"}])");
  // Equal ids, both live: the greater canonical text, whichever side.
  expect_symmetric("handoutInk", ink(R"([{"i":"s","c":"red"}])", R"(,"updatedAt":1)"),
                   ink(R"([{"i":"s","c":"blue"}])", R"(,"updatedAt":1)"));
  // Equal updatedAt: the text without strokesJson decides the other members, both orders.
  const std::string pen = ink(R"([{"i":"z"}])", R"(,"updatedAt":4,"pen":"b")");
  const std::string marker = ink(R"([{"i":"a"}])", R"(,"updatedAt":4,"pen":"a","zzz":1)");
  EXPECT_EQ(merged("handoutInk", pen, marker), merged("handoutInk", marker, pen));
  EXPECT_EQ(vexa::json::parse_json(merged("handoutInk", marker, pen))->at("pen").as_string(), "b");
  // Strokes without an id get derived keys; a duplicate within one text is numbered.
  const std::string key = derived_key(R"({"p":[1,2]})");
  EXPECT_EQ(strokes_of(merged("handoutInk", ink(R"([{"p":[1,2]},{"p":[1,2],"a":0,"i":""}])"), "{}")),
            "[{\"i\":\"" + key + "\",\"p\":[1,2]},{\"a\":0,\"i\":\"" + key + "-1\",\"p\":[1,2]}]");
  // Neither side has strokes: still an empty list; the later updatedAt is kept.
  EXPECT_EQ(merged("handoutInk", R"({"updatedAt":3})", R"({"updatedAt":"2024-01-01T00:00:00Z"})"),
            R"({"updatedAt":"2024-01-01T00:00:00Z","strokesJson":"[]"})");
  // A strokesJson that is neither text nor null, on either side, turns the merge into latest-wins.
  EXPECT_EQ(merged("handoutInk", R"({"strokesJson":5,"updatedAt":1})", ink("[]", R"(,"updatedAt":2)")),
            R"({"strokesJson":"[]","updatedAt":2})");
  EXPECT_EQ(merged("handoutInk", ink(R"([{"i":"a"}])", R"(,"updatedAt":1)"), R"({"strokesJson":5,"updatedAt":2})"),
            R"({"strokesJson":5,"updatedAt":2})");
  // Equal ids, both live: the greater canonical text, whichever side it is on.
  EXPECT_EQ(strokes_of(merged("handoutInk", ink(R"([{"i":"s","c":"blue"}])"), ink(R"([{"i":"s","c":"red"}])"))),
            R"([{"c":"red","i":"s"}])");
  // Unreadable stroke texts count as no strokes; a lone surrogate is tolerated.
  EXPECT_EQ(strokes_of(merged("handoutInk", ink("[{"), ink(R"([{"i":"a\ud83d"}])"))),
            "[{\"i\":\"a\xef\xbf\xbd\"}]");
}

TEST(Merge, StrokeParsing) {
  auto strokes = parse_strokes_json(R"([1,{"i":5,"e":"x"},{"i":"q","e":1e300},"s"])");
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(vexa::json::write_json(strokes[1]), R"({"i":"q","e":9223372036854775807})");
  EXPECT_TRUE(strokes[0].at("i").as_string().starts_with("x"));
  EXPECT_TRUE(parse_strokes_json("").empty());
  EXPECT_TRUE(parse_strokes_json("{}").empty());
}

}  // namespace
}  // namespace vexa::records
