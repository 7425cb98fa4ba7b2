/*
 * Checks how two userSettings records combine, with inputs and expected results written as JSON
 * text. Most cases go through merged or merge_error, which fix the kind and parse both sides,
 * while normalised takes one record through the table form and back. The later cases cover the
 * progress reset: reading its time from a record, then deciding whether a row of another kind is
 * older than it. The tests share no state and can run in any order.
 */
#include "vexa/records/user_settings_merge.h"

#include "merge_fixture.h"
#include "vexa/records/merge.h"

#include <gtest/gtest.h>

namespace vexa::records {
namespace {

using vexa::json::object;

using merge_testing::obj;

// Results are compared as exact text, so the order of members and of version entries is checked
// along with the values.
std::string merged(std::string_view a, std::string_view b) {
  return merge_testing::merged("userSettings", a, b);
}

// An unexpected success is recorded as a failure and returns an empty string, so error() is never
// read from a result that holds a value.
std::string merge_error(std::string_view a, std::string_view b) {
  auto r = merge_row("userSettings", obj(a), obj(b));
  EXPECT_FALSE(r) << a << " / " << b;
  return r ? std::string() : r.error();
}

// Normalising a pulled record: merged against an empty table map.
std::string normalised(std::string_view record) {
  auto tables = user_settings_tables(obj(record));
  EXPECT_TRUE(tables);
  auto m = merge_tables(*tables, TableMap{});
  EXPECT_TRUE(m);
  return vexa::json::write_json(user_settings_from_tables(*m));
}

TEST(UserSettingsMerge, EachSideKeepsItsNewerSettings) {
  // dailyGoal is newer on the left (300 against 100) and theme on the right (200 against 100), so
  // the result mixes both sides. The id stays the left record's, and the versions come out ordered
  // by name, not in the order of either input.
  EXPECT_EQ(merged(R"({"row":{"id":"u","dailyGoal":20,"theme":"dark"},"versions":[{"fieldName":"dailyGoal","updatedAt":300},{"fieldName":"theme","updatedAt":100}]})",
                   R"({"row":{"id":"other","dailyGoal":10,"theme":"light"},"versions":[{"fieldName":"theme","updatedAt":200},{"fieldName":"dailyGoal","updatedAt":100}]})"),
            R"({"row":{"id":"u","dailyGoal":20,"theme":"light"},"versions":[{"fieldName":"dailyGoal","updatedAt":300},{"fieldName":"theme","updatedAt":200}]})");
}

TEST(UserSettingsMerge, TiesGoToTheGreaterCanonicalText) {
  const char* a = R"({"row":{"theme":"dark"},"versions":[{"fieldName":"theme","updatedAt":100}]})";
  const char* b = R"({"row":{"theme":"light"},"versions":[{"fieldName":"theme","updatedAt":100}]})";
  // Both times are 100, so the texts decide: "light" is greater than "dark" at its first letter.
  EXPECT_EQ(merged(a, b), R"({"row":{"theme":"light"},"versions":[{"fieldName":"theme","updatedAt":100}]})");
  // Swapping the sides must not change the winner, or two devices merging the same pair would end
  // up with different settings.
  EXPECT_EQ(merged(b, a), merged(a, b));
  // Object values compare by canonical text: key order does not matter, content does.
  EXPECT_EQ(merged(R"({"row":{"o":{"b":1,"a":2}}})", R"({"row":{"o":{"a":2,"b":0}}})"),
            R"({"row":{"o":{"b":1,"a":2}},"versions":[]})");
  // A setting with no version entry on either side counts as time 0 on both, as does an entry
  // without a time.
  EXPECT_EQ(merged(R"({"row":{"n":1}})", R"({"row":{"n":2}})"), R"({"row":{"n":2},"versions":[]})");
  // Both times count as 0, so 2 beats 1 by text. The entry without a time is kept and written out
  // with an explicit 0.
  EXPECT_EQ(merged(R"({"row":{"n":2}})", R"({"row":{"n":1},"versions":[{"fieldName":"n"}]})"),
            R"({"row":{"n":2},"versions":[{"fieldName":"n","updatedAt":0}]})");
}

TEST(UserSettingsMerge, MissingMemberNeverRemovesASetting) {
  // The right side has the newer version but no value, so the value 1 survives while the version
  // still rises to 9.
  EXPECT_EQ(merged(R"({"row":{"a":1},"versions":[{"fieldName":"a","updatedAt":1}]})",
                   R"({"row":{},"versions":[{"fieldName":"a","updatedAt":9}]})"),
            R"({"row":{"a":1},"versions":[{"fieldName":"a","updatedAt":9}]})");
  // Settings present on one side only are joined, but an id found only on the right is not taken
  // over.
  EXPECT_EQ(merged(R"({"row":{"a":1}})", R"({"row":{"b":2,"id":"x"}})"),
            R"({"row":{"a":1,"b":2},"versions":[]})");
}

TEST(UserSettingsMerge, ProgressResetAndLongestStreak) {
  // The later reset wins by its own value, 2000 over 1000, although its version is older (1
  // against 500). The streak follows the side with that reset, so 3 replaces 30, while the version
  // entry keeps the larger time.
  EXPECT_EQ(merged(R"({"row":{"progressResetAt":1000,"longestStreak":30},"versions":[{"fieldName":"progressResetAt","updatedAt":500}]})",
                   R"({"row":{"progressResetAt":2000,"longestStreak":3},"versions":[{"fieldName":"progressResetAt","updatedAt":1}]})"),
            R"({"row":{"progressResetAt":2000,"longestStreak":3},"versions":[{"fieldName":"progressResetAt","updatedAt":500}]})");
  // The ISO text and 2000 are the same instant, so neither reset is later and the larger streak,
  // 30, wins. The reset keeps the left side's text form.
  EXPECT_EQ(merged(R"({"row":{"progressResetAt":"1970-01-01T00:00:02Z","longestStreak":3}})",
                   R"({"row":{"progressResetAt":2000,"longestStreak":30}})"),
            R"({"row":{"progressResetAt":"1970-01-01T00:00:02Z","longestStreak":30},"versions":[]})");
  // Streaks compare as numbers: by text, 9 would beat 12.
  EXPECT_EQ(merged(R"({"row":{"longestStreak":12}})", R"({"row":{"longestStreak":9}})"),
            R"({"row":{"longestStreak":12},"versions":[]})");
  // A streak held as text does not count as 12 and loses to the number 9.
  EXPECT_EQ(merged(R"({"row":{"longestStreak":"12"}})", R"({"row":{"longestStreak":9}})"),
            R"({"row":{"longestStreak":9},"versions":[]})");
  // A reset on one side only: that side's streak.
  EXPECT_EQ(merged(R"({"row":{"longestStreak":50}})", R"({"row":{"progressResetAt":5,"longestStreak":1}})"),
            R"({"row":{"longestStreak":1,"progressResetAt":5},"versions":[]})");
}

TEST(UserSettingsMerge, DeviceLocalSettingsNeverTravel) {
  // An entry naming a device-local setting is dropped, but a non-text fieldName still fails.
  EXPECT_EQ(merge_error(R"({"row":{"activeExamId":"e1"},"versions":[{"fieldName":7.5}]})", R"({"row":{}})"),
            "expected a string for fieldName");
  // Device-local names are removed from the row and from the versions, whichever side they come
  // from, and the ordinary setting beside them stays.
  EXPECT_EQ(merged(R"({"row":{"activeExamId":"e1","a":1},"versions":[{"fieldName":"activeExamId","updatedAt":5}]})",
                   R"({"row":{"avatarLocalPath":"/tmp/a.png"},"versions":[{"fieldName":"avatarLocalPath","updatedAt":9}]})"),
            R"({"row":{"a":1},"versions":[]})");
  // A single record loses them too, so no competing value is needed for the removal.
  EXPECT_EQ(normalised(R"({"row":{"avatarLocalPath":"p"}})"), R"({"row":{},"versions":[]})");
}

TEST(UserSettingsMerge, VersionEntries) {
  // For the per-field choice the last duplicate counts; the merged list keeps the largest.
  EXPECT_EQ(merged(R"({"row":{"a":"mine"},"versions":[{"fieldName":"a","updatedAt":900},{"fieldName":"a","updatedAt":100}]})",
                   R"({"row":{"a":"theirs"},"versions":[{"fieldName":"a","updatedAt":200}]})"),
            R"({"row":{"a":"theirs"},"versions":[{"fieldName":"a","updatedAt":900}]})");
  // The two z entries fold into the larger time, and the extra member is dropped. The null name is
  // skipped, not filed under the empty name, whose unusable time x becomes 0 and not 4. Names sort
  // by UTF-16 units, which puts the emoji before U+E000. The expected text leaves the raw literal
  // for that character because raw literals do not process escapes.
  EXPECT_EQ(normalised(R"({"row":{},"versions":[{"fieldName":"z","updatedAt":"2024-05-01T00:00:00Z"},{"fieldName":"b"},{"fieldName":null,"updatedAt":4},{"fieldName":"z","updatedAt":3,"extra":true},{"fieldName":"\uE000"},{"fieldName":"é"},{"fieldName":"😀"},{"fieldName":"","updatedAt":"x"}]})"),
            R"({"row":{},"versions":[{"fieldName":"","updatedAt":0},{"fieldName":"b","updatedAt":0},{"fieldName":"z","updatedAt":1714521600000},{"fieldName":"é","updatedAt":0},{"fieldName":"😀","updatedAt":0},{"fieldName":")" "\ue000" R"(","updatedAt":0}]})");
  // A null name is skipped, but a name of another type fails the whole merge.
  EXPECT_EQ(merge_error(R"({"row":{},"versions":[{"fieldName":1}]})", R"({"row":{}})"),
            "expected a string for fieldName");
}

TEST(UserSettingsMerge, RecordShapeErrors) {
  EXPECT_EQ(merge_error(R"({"row":[]})", R"({"row":{}})"), "userSettings: row is not an object");
  EXPECT_EQ(merge_error(R"({"row":{}})", R"({"versions":[]})"), "userSettings: row is not an object");
  EXPECT_EQ(merge_error(R"({"row":{},"versions":{}})", R"({"row":{}})"),
            "userSettings: versions is not an array");
  // The empty object ahead of the 3 is accepted despite having no fieldName; only the non-object
  // entry raises the error.
  EXPECT_EQ(merge_error(R"({"row":{}})", R"({"row":{},"versions":[{},3]})"),
            "userSettings: version is not an object");
  // versions null merges as an empty list; other top-level members are dropped.
  EXPECT_EQ(merged(R"({"row":{"a":1},"versions":null,"extra":1})", R"({"row":{}})"),
            R"({"row":{"a":1},"versions":[]})");
  // Both members are written even when there is nothing to put in them, so the output always has
  // the shape the merge expects as input.
  EXPECT_EQ(vexa::json::write_json(user_settings_from_tables(TableMap{})), R"({"row":{},"versions":[]})");
}

TEST(UserSettingsMerge, ProgressResetRules) {
  const object record = obj(R"({"row":{"progressResetAt":"1970-01-01T00:00:01Z"}})");
  // Times are in milliseconds, so one second past the epoch reads as 1000.
  EXPECT_EQ(progress_reset_at(&record), 1000);
  EXPECT_EQ(progress_reset_at(nullptr), std::nullopt);
  const object bad = obj(R"({"row":[]})");
  // A malformed row means no reset here, whereas the merge reports the same shape as an error.
  EXPECT_EQ(progress_reset_at(&bad), std::nullopt);

  struct Case { const char* kind; const char* data; std::int64_t reset; bool predates; };
  // For sessions the boundary is inclusive: a start equal to the reset predates it, and a missing
  // start counts as 0. The ledger's is strict: epoch 1000 belongs to reset 1000, and 999 is older.
  // An answer uses answeredAt when it is set, so 50 beats a reset of 10 even with updatedAt 5.
  // Bookmarks are not subject to the reset.
  const Case cases[] = {
      {"sessions", R"({"startedAt":1000})", 1000, true},
      {"sessions", R"({"startedAt":1001})", 1000, false},
      {"sessions", R"({})", 0, true},
      {"sessionAnswers", R"({"updatedAt":5})", 10, true},
      {"sessionAnswers", R"({"answeredAt":50,"updatedAt":5})", 10, false},
      // An unanswered item written after the reset: its row's time is updatedAt.
      {"sessionAnswers", R"({"answeredAt":null,"updatedAt":50})", 10, false},
      {"sessionAnswers", R"({"updatedAt":50})", 10, false},
      {"dailyActivityLedger", R"({"epoch":1000})", 1000, false},
      {"dailyActivityLedger", R"({"epoch":999})", 1000, true},
      {"bookmarks", R"({"updatedAt":1})", 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*row_predates_reset(c.kind, obj(c.data), c.reset), c.predates) << c.kind << c.data;
  }
  EXPECT_EQ(row_predates_reset("dailyActivityLedger", obj(R"({"epoch":"1"})"), 5).error(),
            "expected a number for epoch");
  // Without a reset nothing can predate it, however old the row is.
  EXPECT_EQ(*predates_progress_reset("sessions", obj(R"({"startedAt":1})"), std::nullopt), false);
  EXPECT_EQ(*predates_progress_reset("bookmarks", obj(R"({})"), 5), false);
  EXPECT_EQ(*predates_progress_reset("sessions", obj(R"({"startedAt":1})"), 5), true);
}

}  // namespace
}  // namespace vexa::records
