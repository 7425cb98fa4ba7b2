/*
 * Pins the tables that give each record kind its merge strategy and key members, then the ids and
 * numbers read from records through them. The table checks compare the lists with one another and
 * with a full copy written out here, so a change to a kind must be made in both places. The id
 * tests fetch key members with kind_key_fields and pass them to row_id or ledger_key_text, while
 * ledger_row_id takes the record alone. Records are written as JSON text and parsed by obj, and no
 * state passes between tests.
 */
#include "vexa/records/kinds.h"

#include <gtest/gtest.h>

#include <set>

namespace vexa::records {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON with an object at the
// top.
vexa::json::object obj(std::string_view text) { return vexa::json::parse_json(text)->get_object(); }

TEST(Kinds, TablesAreConsistent) {
  // A set drops duplicates, so a size of 23 means 23 different names; a name entered twice would
  // lower it.
  EXPECT_EQ(std::set<std::string_view>(KNOWN_KINDS.begin(), KNOWN_KINDS.end()).size(), 23u);
  // Every kind but userSettings has exactly one rule, in KNOWN_KINDS order.
  for (std::size_t i = 0; i < KIND_RULES.size(); ++i) EXPECT_EQ(KIND_RULES[i].kind, KNOWN_KINDS[i + 1]);
  // A name listed under a version but missing from the rules would have no strategy and fail here,
  // so userSettings cannot be listed there either.
  for (const KindVersion& kv : KIND_VERSIONS) {
    for (std::string_view k : kv.kinds) EXPECT_TRUE(kind_strategy(k)) << k;
  }
  EXPECT_EQ(kind_strategy("flashcards"), MergeStrategy::Flashcard);
  EXPECT_EQ(kind_strategy("guidedQuizSeen"), MergeStrategy::LatestShownAt);
  EXPECT_EQ(kind_strategy("tutorAttachmentFigures"), MergeStrategy::StatusRank);
  EXPECT_EQ(kind_strategy("handoutMarks"), MergeStrategy::DeletionWins);
  // Lookup is by exact text: a capital letter or a trailing space finds nothing. userSettings has
  // no rule although is_known_kind accepts it.
  for (std::string_view none : {"userSettings", "Bookmarks", "", "bookmarks "}) {
    EXPECT_FALSE(kind_strategy(none)) << none;
    EXPECT_FALSE(kind_key_fields(none)) << none;
  }
  EXPECT_TRUE(is_known_kind("userSettings"));
  EXPECT_FALSE(is_known_kind("Flashcards"));
}

// The kinds other devices write, each with the merge strategy and the key members they use: a
// different strategy or key here would merge or name a record unlike the phone app does.
TEST(Kinds, EveryKindsStrategyAndKeyMembers) {
  using S = MergeStrategy;
  using Keys = std::vector<std::string_view>;
  struct Case {
    std::string_view kind;
    S strategy;
    Keys keys;
  };
  const Case cases[] = {
      {"dailyActivityLedger", S::Ledger, {"date", "deviceId", "epoch"}},
      {"bookmarks", S::LatestUpdatedAt, {"questionId"}},
      {"curriculumProgress", S::LatestUpdatedAt, {"topicId"}},
      {"guidedPathState", S::LatestUpdatedAt, {"examId"}},
      {"libraryFolders", S::LatestUpdatedAt, {"id"}},
      {"aiQuizzes", S::LatestUpdatedAt, {"id"}},
      {"sessions", S::LatestUpdatedAt, {"id"}},
      {"sessionAnswers", S::LatestUpdatedAt, {"id"}},
      {"flashcardDecks", S::LatestUpdatedAt, {"id"}},
      {"flashcards", S::Flashcard, {"id"}},
      {"tutorConversations", S::LatestUpdatedAt, {"id"}},
      {"tutorMessages", S::StatusRank, {"id"}},
      {"tutorAttachments", S::StatusRank, {"id"}},
      {"tutorAttachmentPages", S::StatusRank, {"id"}},
      {"tutorAttachmentFigures", S::StatusRank, {"id"}},
      {"aiQuizScratch", S::LatestUpdatedAt, {"quizId", "questionIndex"}},
      {"subjectTopicFilters", S::LatestUpdatedAt, {"mode", "subjectId"}},
      {"guidedQuizSeen", S::LatestShownAt, {"topicId", "questionId"}},
      {"inProgressSession", S::DeletionWins, {"sessionId"}},
      {"handoutMarks", S::DeletionWins, {"id"}},
      {"handoutReading", S::HandoutReading, {"handoutId"}},
      {"handoutInk", S::HandoutInk, {"handoutId", "surfaceId"}},
  };
  // Stops the test on a count mismatch, before the loop pairs case i with KNOWN_KINDS[i + 1]. A
  // new rule therefore fails until it gets a case here.
  ASSERT_EQ(std::size(cases), KIND_RULES.size());
  EXPECT_EQ(KNOWN_KINDS[0], "userSettings");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(KNOWN_KINDS[i + 1], c.kind);
    EXPECT_EQ(kind_strategy(c.kind), c.strategy) << c.kind;
    auto keys = kind_key_fields(c.kind);
    ASSERT_TRUE(keys) << c.kind;
    // The comparison is order-sensitive because the order of the key members is the order of the
    // parts in a row id.
    EXPECT_EQ(Keys(keys->begin(), keys->end()), c.keys) << c.kind;
  }
  EXPECT_EQ(CURRENT_KINDS_VERSION, 5u);
}

TEST(Kinds, NewerThan) {
  using V = std::vector<std::string_view>;
  // Versions 0 and 1 both lack all seven. A version 3 reader lacks just the last three, and a
  // version at or past the current 5 lacks none.
  const V all_added = {"aiQuizScratch", "subjectTopicFilters", "guidedQuizSeen", "inProgressSession",
                       "handoutMarks",  "handoutReading",      "handoutInk"};
  EXPECT_EQ(kinds_newer_than(0), all_added);
  EXPECT_EQ(kinds_newer_than(1), all_added);
  EXPECT_EQ(kinds_newer_than(3), (V{"handoutMarks", "handoutReading", "handoutInk"}));
  EXPECT_EQ(kinds_newer_than(5), V{});
  EXPECT_EQ(kinds_newer_than(9), V{});
}

TEST(Kinds, RowIds) {
  EXPECT_EQ(row_id(obj(R"({"id":"c1","x":1})"), *kind_key_fields("flashcards")), "c1");
  // Parts follow the key member order, not the record's: questionIndex is written first, yet the
  // id is "q1 3".
  EXPECT_EQ(row_id(obj(R"({"questionIndex":3,"quizId":"q1"})"), *kind_key_fields("aiQuizScratch")),
            "q1 3");
  // A whole double prints without its fraction, so 3.0 gives "3". A space inside a part is kept,
  // which ledger_row_id would refuse.
  EXPECT_EQ(row_id(obj(R"({"questionIndex":3.0,"quizId":"a b"})"), *kind_key_fields("aiQuizScratch")),
            "a b 3");
  // A missing key member yields the text "null", not a failure.
  EXPECT_EQ(row_id(obj("{}"), *kind_key_fields("bookmarks")), "null");
  // A list prints with its texts unquoted, so [1,"p"] becomes "[1, p]".
  EXPECT_EQ(row_id(obj(R"({"handoutId":"h","surfaceId":[1,"p"]})"), *kind_key_fields("handoutInk")),
            "h [1, p]");
}

TEST(Kinds, LedgerIds) {
  const auto keys = *kind_key_fields("dailyActivityLedger");
  // The epoch is read as a number here: missing counts as 0, 1e21 saturates at the largest int64,
  // and a text is an error.
  EXPECT_EQ(*ledger_key_text(obj(R"({"date":"2025-03-01","deviceId":"lane7","epoch":42})"), keys),
            "2025-03-01 lane7 42");
  EXPECT_EQ(*ledger_key_text(obj(R"({"date":"2025-03-01","deviceId":"lane7"})"), keys),
            "2025-03-01 lane7 0");
  EXPECT_EQ(*ledger_key_text(obj(R"({"date":"d","deviceId":"l","epoch":1e21})"), keys),
            "d l 9223372036854775807");
  EXPECT_EQ(ledger_key_text(obj(R"({"date":"d","deviceId":"l","epoch":"1"})"), keys).error(),
            "expected a number for epoch");

  // ledger_row_id is stricter than ledger_key_text and gives no id for a fractional epoch, one of
  // 2^53, or a date or device that is missing, null, empty, boolean or contains a space. Plain
  // numbers still pass as date and device.
  struct Case { const char* data; std::optional<std::string> id; };
  const Case cases[] = {
      {R"({"date":"2025-03-01","deviceId":"lane7","epoch":42})", "2025-03-01 lane7 42"},
      {R"({"date":"2025-03-01","deviceId":"lane7","epoch":null})", "2025-03-01 lane7 0"},
      {R"({"date":"2025-03-01","deviceId":"lane7"})", "2025-03-01 lane7 0"},
      {R"({"date":"2025-03-01","deviceId":"lane7","epoch":-5})", "2025-03-01 lane7 -5"},
      {R"({"date":20250301,"deviceId":7,"epoch":1})", "20250301 7 1"},
      {R"({"date":"2025-03-01","deviceId":"lane7","epoch":1.5})", std::nullopt},
      {R"({"date":"2025-03-01","deviceId":"lane7","epoch":9007199254740992})", std::nullopt},
      {R"({"date":"2025-03-01","deviceId":"lane 7","epoch":1})", std::nullopt},
      {R"({"date":"","deviceId":"lane7","epoch":1})", std::nullopt},
      {R"({"date":null,"deviceId":"lane7","epoch":1})", std::nullopt},
      {R"({"deviceId":"lane7","epoch":1})", std::nullopt},
      {R"({"date":"d","deviceId":true})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ledger_row_id(obj(c.data)), c.id) << c.data;
}

TEST(Kinds, NumbersAndSafeIntegers) {
  // The outer dereference takes the success value and the inner one the number. Fractions are cut
  // toward zero, so -2.9 gives -2, and huge values saturate. Null and missing both succeed without
  // a number; only a wrong type is an error.
  auto o = obj(R"({"a":2.9,"b":-2.9,"c":1e300,"d":"3","e":null,"f":-1e300})");
  EXPECT_EQ(**number_field(o, "a"), 2);
  EXPECT_EQ(**number_field(o, "b"), -2);
  EXPECT_EQ(**number_field(o, "c"), INT64_MAX);
  EXPECT_EQ(**number_field(o, "f"), INT64_MIN);
  EXPECT_EQ(number_field(o, "d").error(), "expected a number for d");
  EXPECT_EQ(*number_field(o, "e"), std::nullopt);
  EXPECT_EQ(*number_field(o, "missing"), std::nullopt);

  auto v = [](std::string_view t) { return *vexa::json::parse_json(t); };
  // The limit is 2^53 - 1 on either side of zero. What counts is the value, not the spelling, so
  // 3.0 passes.
  EXPECT_TRUE(is_safe_integer(v("9007199254740991")));
  EXPECT_TRUE(is_safe_integer(v("-9007199254740991")));
  EXPECT_TRUE(is_safe_integer(v("3.0")));
  EXPECT_FALSE(is_safe_integer(v("9007199254740992")));
  EXPECT_FALSE(is_safe_integer(v("2.5")));
  EXPECT_FALSE(is_safe_integer(v(R"("1")")));
  EXPECT_FALSE(is_safe_integer(v("null")));
}

}  // namespace
}  // namespace vexa::records
