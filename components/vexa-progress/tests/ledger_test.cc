// The streak, the day texts it steps through, and the readers of settings and ledger totals.
#include "vexa/progress/ledger.h"

#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"

#include "vexa/progress/listening_time.h"
#include "vexa/progress/settings.h"
#include "vexa/progress/storage/activity_log.h"
#include "vexa/progress/study_day.h"
#include "vexa/store/statement_helpers.h"
#include "vexa/store/testing/encrypted_store.h"

namespace vexa::progress {
namespace {

using store::testing::parse;

using Streak = std::pair<std::int64_t, std::int64_t>;

TEST(StreakTest, AdvancesOnConsecutiveDaysAndRestartsAfterAGap) {
  EXPECT_EQ(advance_streak(std::string("2024-06-09"), 4, 4, "2024-06-10"), Streak(5, 5));
  EXPECT_EQ(advance_streak(std::string("2024-06-08"), 4, 4, "2024-06-10"), Streak(1, 4));
  EXPECT_EQ(advance_streak(std::string("2024-06-10"), 4, 6, "2024-06-10"), Streak(4, 6));
  EXPECT_EQ(advance_streak(std::nullopt, 0, 0, "2024-06-10"), Streak(1, 1));
  EXPECT_EQ(advance_streak(std::string("2024-02-29"), 1, 3, "2024-03-01"), Streak(2, 3));
}

TEST(DayTextTest, PreviousDayAndTheLastSevenDays) {
  EXPECT_EQ(previous_day("2024-03-01"), "2024-02-29");
  EXPECT_EQ(previous_day("2023-01-01"), "2022-12-31");
  EXPECT_EQ(previous_day("2024"), "2023-12-31");
  EXPECT_EQ(previous_day("2024-x-05"), "2023-12-04");  // month 0: December of the year before
  EXPECT_EQ(previous_day(""), "-0001-12-31");  // a present but empty piece reads as 0
  EXPECT_EQ(last_seven_days("2024-05-10"),
            (std::vector<std::string>{"2024-05-04", "2024-05-05", "2024-05-06", "2024-05-07",
                                      "2024-05-08", "2024-05-09", "2024-05-10"}));
}

class ProgressStore : public store::testing::EncryptedStore {
 protected:
  ProgressStore() : EncryptedStore({"vexa-progress", 9, 5, 23}) {}
  void put(std::string_view kind, std::string_view id, std::string_view data) {
    STORE_ASSERT_OK(store::put_row(*db_, kind, id, parse(data)));
  }
};

// Field versions are stamps: read by the phone app's time rules (a fraction is cut, a date text
// read), later entries of a field winning; each streak field then moves a whole second forward.
TEST_F(ProgressStore, FieldVersionsAreStampsThatAlwaysMoveForward) {
  put("userSettings", "1",
      R"({"row": {"id": 1}, "versions": [{"fieldName": "currentStreak", "updatedAt": 1},
          {"fieldName": "currentStreak", "updatedAt": 1700000000500}, {"fieldName": "longestStreak", "updatedAt": 2.5},
          {"updatedAt": 9}, "x", {"fieldName": "a", "updatedAt": -3},
          {"fieldName": "lastActiveDate", "updatedAt": "2023-11-14T22:13:20.250Z"}]})");
  auto record = load_user_settings_record(db());
  STORE_ASSERT_OK(record);
  EXPECT_EQ(record->versions, (std::map<std::string, std::int64_t>{{"currentStreak", 1700000000500},
                                                                  {"longestStreak", 2},
                                                                  {"a", -3},
                                                                  {"lastActiveDate", 1700000000250}}));
  auto entries = streak_field_versions(record->versions, 1690000000000);  // the clock is behind
  EXPECT_EQ(json::write_json(entries),
            R"([{"fieldName":"currentStreak","updatedAt":1700000001000},)"
            R"({"fieldName":"lastActiveDate","updatedAt":1700000001000},)"
            R"({"fieldName":"longestStreak","updatedAt":1690000000000}])");
}

TEST_F(ProgressStore, ReadersOfSettingsAndLedger) {
  auto empty = load_user_settings(db());
  STORE_ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());
  put("userSettings", "1", R"({"row":{"passingPercent":80,"progressResetAt":5.0},"versions":[]})");
  EXPECT_EQ(base::json_whole_i64(load_user_settings(db())->if_contains("passingPercent")), 80);
  EXPECT_EQ(progress_reset_at(*load_user_settings(db())), 5);

  put("dailyActivityLedger", "l1", R"({"date":"2024-05-01","deviceId":"a","epoch":0,"questionCount":3,"studyMs":100})");
  put("dailyActivityLedger", "l2", R"({"date":"2024-05-01","deviceId":"b","epoch":0,"questionCount":2,"studyMs":50})");
  put("dailyActivityLedger", "l3", R"({"date":"2024-05-02","deviceId":"a","epoch":0,"questionCount":0,"studyMs":0})");
  put("dailyActivityLedger", "l4", R"({"date":"2024-04-30","deviceId":"a","epoch":0,"questionCount":9,"studyMs":9})");
  put("dailyActivityLedger", "l5", R"({"date":"2024-05-03","deviceId":"a","epoch":"5","questionCount":9,"studyMs":9})");
  auto days = daily_activity(db(), "2024-05-01", 0);
  STORE_ASSERT_OK(days);
  EXPECT_EQ(days->size(), 3u);
  EXPECT_EQ(days->at("2024-05-01"), (DailyTotals{5, 150}));
  EXPECT_EQ(days->at("2024-05-02"), (DailyTotals{0, 0}));
  days = daily_activity(db(), "2024-05-01", 1);
  STORE_ASSERT_OK(days);
  EXPECT_TRUE(days->empty());  // a text epoch no longer sorts above every number
}

// The device lane names this device to every other one: it is drawn from the operating system,
// so two databases opened with one fixed seed (as every test instance is) still get two lanes,
// and once drawn it never changes.
TEST_F(ProgressStore, TheLedgerLaneIsTheDevicesOwnAndStays) {
  auto lane = ensure_ledger_lane(db());
  STORE_ASSERT_OK(lane);
  EXPECT_TRUE(base::is_uuid_text(*lane));
  EXPECT_EQ((*lane)[14], '4');
  EXPECT_EQ(ensure_ledger_lane(db()).value_or(""), *lane);

  std::array<std::uint8_t, 32> key{};
  key.fill(9);
  store::StoreOptions same_seed;
  same_seed.seed = 23;
  auto other = store::Connection::open(dir_ / "other.db", key, same_seed);
  STORE_ASSERT_OK(other);
  STORE_ASSERT_OK(store::migrate(*other));
  auto other_lane = ensure_ledger_lane(*other);
  STORE_ASSERT_OK(other_lane);
  EXPECT_NE(*other_lane, *lane);
}

// Listening time goes to each day's 'study' row under the epoch of the settings, skipping empty
// days; the ledger update follows each logged day, and its failure ends the job.
TEST_F(ProgressStore, ListeningTimeIsLoggedPerDayThenTheLedgerUpdated) {
  put("userSettings", "1", R"({"row":{"progressResetAt":5},"versions":[]})");
  std::vector<std::string> updates;
  DailyLedgerUpdate update = [&](store::Connection&, std::string_view date, std::int64_t epoch,
                                 std::int64_t now) -> store::StoreResult<void> {
    updates.push_back(std::string(date) + "/" + std::to_string(epoch) + "/" + std::to_string(now));
    return {};
  };
  const std::vector<std::pair<std::string, std::int64_t>> days = {
      {"2024-05-01", 2000}, {"2024-05-02", 0}, {"2024-05-03", 1000}};
  STORE_ASSERT_OK(record_listening_time(db(), days, 77, update));
  STORE_ASSERT_OK(record_listening_time(db(), std::span(days).first(1), 78, nullptr));
  EXPECT_EQ(updates, (std::vector<std::string>{"2024-05-01/5/77", "2024-05-03/5/77"}));
  EXPECT_EQ(day_study_ms(db(), "2024-05-01", 5).value_or(-1), 4000);
  EXPECT_EQ(day_study_ms(db(), "2024-05-02", 5).value_or(-1), 0);
  EXPECT_EQ(day_study_ms(db(), "2024-05-03", 5).value_or(-1), 1000);
  EXPECT_EQ(day_study_ms(db(), "2024-05-01", 0).value_or(-1), 0);

  // One row per day and ledger epoch, named by both, keeping the time of its first write; a
  // progress reset on the same day starts a row of its own. No row ever holds more than a day.
  put("userSettings", "1", R"({"row":{"progressResetAt":9},"versions":[]})");
  const std::vector<std::pair<std::string, std::int64_t>> after_reset = {
      {"2024-05-01", 1000}, {"2024-05-04", 90'000'000}, {"2024-05-05", 86'000'000}};
  STORE_ASSERT_OK(record_listening_time(db(), after_reset, 80, nullptr));
  const std::vector<std::pair<std::string, std::int64_t>> more = {{"2024-05-05", 1'000'000}};
  STORE_ASSERT_OK(record_listening_time(db(), more, 82, nullptr));
  EXPECT_EQ(day_study_ms(db(), "2024-05-01", 5).value_or(-1), 4000);
  EXPECT_EQ(day_study_ms(db(), "2024-05-01", 9).value_or(-1), 1000);
  EXPECT_EQ(day_study_ms(db(), "2024-05-04", 9).value_or(-1), 86'400'000);
  EXPECT_EQ(day_study_ms(db(), "2024-05-05", 9).value_or(-1), 86'400'000);
  for (auto [id, date, epoch] : {std::tuple{"study-2024-05-01-5", "2024-05-01", 5}, {"study-2024-05-01-9", "2024-05-01", 9}}) {
    auto day = activity_day(db(), id);
    STORE_ASSERT_OK(day);
    ASSERT_TRUE(day->has_value()) << id;
    EXPECT_EQ((*day)->local_date, date);
    EXPECT_EQ((*day)->ledger_epoch, epoch);
  }
  auto created = db().prepare("SELECT created_at FROM activity_log WHERE id = 'study-2024-05-05-9'");
  STORE_ASSERT_OK(created);
  EXPECT_EQ(store::first_row(*created, [](store::Statement& s) { return s.column_int64(0); }).value_or(std::nullopt), 80);

  DailyLedgerUpdate failing = [](store::Connection&, std::string_view, std::int64_t,
                                 std::int64_t) -> store::StoreResult<void> {
    return std::unexpected(store::StoreError::gone());
  };
  EXPECT_FALSE(record_listening_time(db(), days, 79, failing));
}

}  // namespace
}  // namespace vexa::progress
