#include "vexa/progress/ledger.h"

#include "vexa/base/json_access.h"
#include "vexa/base/time.h"
#include "vexa/base/try.h"
#include "vexa/base/uuid.h"
#include "vexa/progress/settings.h"
#include "vexa/progress/storage/activity_log.h"
#include "vexa/progress/study_day.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

#include <algorithm>

namespace vexa::progress {
namespace {

using store::StoreResult;

// A settings member as a signed integer; absent, non-integer or out of range values are 0.
std::int64_t streak_member(const json::object& settings, std::string_view name) {
  return base::json_integer(settings.if_contains(name)).value_or(0);
}

// The streak's partial settings row, when the day moves it.
StoreResult<void> advance_streak_for(store::Connection& connection, std::string_view date, std::int64_t now) {
  // Only a day some device has a ledger row for in the current epoch counts.
  VEXA_TRY_ASSIGN(auto settings, load_user_settings(connection));
  const std::int64_t reset = progress_reset_at(settings);
  VEXA_TRY_ASSIGN(auto days, daily_activity(connection, date, reset));
  if (!days.contains(std::string(date))) return {};

  VEXA_TRY_ASSIGN(auto stored, load_user_settings_record(connection));
  std::optional<std::string> last_active;
  if (const json::value* l = stored.row.if_contains("lastActiveDate"); l && l->is_string()) {
    last_active = std::string(l->get_string());
    if (*last_active >= date) return {};  // this day, or a later one, was already counted
  }
  const auto [current, longest] =
      advance_streak(last_active, streak_member(stored.row, "currentStreak"),
                     streak_member(stored.row, "longestStreak"), date);
  json::object partial;
  partial["id"] = 1;
  partial["currentStreak"] = current;
  partial["lastActiveDate"] = date;
  partial["longestStreak"] = longest;
  // The merge compares longestStreak only between rows of the same reset; a partial row without
  // the stored reset time would always lose it after a reset.
  if (const json::value* r = stored.row.if_contains("progressResetAt")) partial["progressResetAt"] = *r;
  json::object data;
  data["row"] = std::move(partial);
  data["versions"] = streak_field_versions(stored.versions, now);
  return store::upsert_row_merged(connection, records::kUserSettingsKind, records::kUserSettingsRowId, data);
}

}  // namespace

StoreResult<std::string> ensure_ledger_lane(store::Connection& connection) {
  VEXA_TRY_ASSIGN(auto stored, store::get_device_setting(connection, kLedgerLaneSetting));
  if (stored) return *stored;
  // From the operating system's random source, never the store thread's generator: a fixed seed
  // (tests) must not give two devices one lane, or each would take the other's quizzes as its own.
  std::string lane = base::random_uuid_v4();
  VEXA_TRY(store::set_device_setting(connection, kLedgerLaneSetting, lane));
  return lane;
}

StoreResult<void> write_daily_ledger(store::Connection& connection, std::string_view date, std::int64_t epoch,
                                     const SessionTotals& sessions, std::int64_t now) {
  VEXA_TRY_ASSIGN(auto lane, ensure_ledger_lane(connection));
  VEXA_TRY_ASSIGN(auto counted, counted_activity(connection, date, epoch));
  VEXA_TRY_ASSIGN(auto study, day_study_ms(connection, date, epoch));

  const std::int64_t entries = sessions.sessions + counted.entries;
  const std::int64_t questions = sessions.questions + counted.answered;
  if (entries != 0 || questions != 0 || study > 0) {
    json::object ledger;
    ledger["date"] = date;
    ledger["deviceId"] = lane;
    ledger["questionCount"] = questions;
    ledger["correctCount"] = sessions.correct + counted.correct;
    ledger["sessionCount"] = entries;
    ledger["durationMs"] = sessions.duration_ms + counted.duration_ms;
    if (study > 0) ledger["studyMs"] = study;
    ledger["epoch"] = epoch;
    auto id = records::ledger_row_id(ledger);
    if (!id) return std::unexpected(store::StoreError::conversion("ledger key"));
    VEXA_TRY(store::upsert_row_merged(connection, records::kDailyActivityLedgerKind, *id, ledger));
  }
  return advance_streak_for(connection, date, now);
}

std::pair<std::int64_t, std::int64_t> advance_streak(const std::optional<std::string>& last_active,
                                                     std::int64_t current, std::int64_t longest,
                                                     std::string_view today) {
  if (last_active && *last_active == today) return {current, longest};
  if (last_active && *last_active == previous_day(today)) {
    const std::int64_t next = base::saturating_add(current, 1);
    return {next, std::max(longest, next)};
  }
  return {1, std::max<std::int64_t>(longest, 1)};
}

json::array streak_field_versions(const std::map<std::string, std::int64_t>& versions, std::int64_t now) {
  json::array out;
  for (std::string_view name : {"currentStreak", "lastActiveDate", "longestStreak"}) {
    auto it = versions.find(std::string(name));
    json::object entry;
    entry["fieldName"] = name;
    entry["updatedAt"] = base::next_stamp(it == versions.end() ? std::optional<std::int64_t>() : it->second, now);
    out.emplace_back(std::move(entry));
  }
  return out;
}

}  // namespace vexa::progress
