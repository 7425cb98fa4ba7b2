// Study settings: validation, the synced settings row, the progress reset, the active exam.
#include "vexa/progress/settings.h"

#include "vexa/base/json_access.h"
#include "vexa/base/time.h"
#include "vexa/base/try.h"
#include "vexa/base/unicode.h"
#include "vexa/content/installed_content.h"
#include "vexa/records/dart_time.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace vexa::progress {
namespace {

using store::StoreResult;

// The match is exact, including case; a value that is not a string is simply no match.
bool is_one_of(const json::value& v, std::initializer_list<std::string_view> texts) {
  return v.is_string() &&
         std::find(texts.begin(), texts.end(), std::string_view(v.get_string())) != texts.end();
}

// YYYY-MM-DD naming a real day of the proleptic Gregorian calendar.
bool is_calendar_date(std::string_view text) {
  // Length and separators are checked before anything else, so the fixed positions read below
  // exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // Reads n digits starting at a position, safe from non-digits after the loop above: "2024-02-30"
  // gives 2024, 2 and 30, and is_real_date then has to judge the day against the month.
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (text[at + i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  return base::is_real_date(year, month, day);
}

// An empty result means refused, which differs from a JSON null: null is an accepted value for
// targetExamDate and displayNameOverride. A name without a branch here is refused too, so a new
// setting has to be added in this function before a request can change it.
std::optional<json::value> normalised(std::string_view name, const json::value& v) {
  if (name == "theme") {
    if (is_one_of(v, {"light", "dark", "system"})) return v;
    return std::nullopt;
  }
  if (name == "flashcardDirection") {
    if (is_one_of(v, {"forward", "reverse", "mixed"})) return v;
    return std::nullopt;
  }
  if (name == "dailyGoal") {
    auto d = base::json_double(&v);
    // The range test comes before the cast, so the conversion to an integer cannot overflow, and a
    // NaN fails it. A whole number sent as 20.0 is stored as the integer 20, while 20.5 is
    // refused.
    if (!d || !(*d >= 1 && *d <= 1000) || std::trunc(*d) != *d) return std::nullopt;
    return json::value(static_cast<std::int64_t>(*d));
  }
  if (name == "textScale") {
    auto t = base::json_double(&v);
    if (!t || !std::isfinite(*t) || !(*t >= 0.85 && *t <= 1.4)) return std::nullopt;
    // Rounds to two decimals after the range check: 1.234 becomes 123.4, then 123.9 with the half
    // added, floors to 123 and is stored as 1.23. The limits 0.85 and 1.4 are two-decimal values
    // themselves, so rounding does not carry an accepted value past them.
    return json::value(std::floor(*t * 100 + 0.5) / 100);
  }
  if (name == "targetExamDate") {
    if (v.is_null()) return v;
    if (v.is_string() && is_calendar_date(v.get_string())) return v;
    return std::nullopt;
  }
  if (name == "displayNameOverride") {
    if (v.is_null()) return v;
    if (!v.is_string()) return std::nullopt;
    const std::string_view sent = v.get_string();
    // The limit counts UTF-16 units of the text as sent, before trimming: 30 letters with three
    // spaces around them make 33 and are refused.
    if (base::utf16_length(sent) > 32) return std::nullopt;
    for (std::size_t i = 0; i < sent.size();) {
      const base::Decoded c = base::decode_utf8(sent, i);
      // Control characters are looked for before trimming, so a name ending in a line feed is
      // refused instead of being quietly shortened.
      if (c.cp < 0x20 || c.cp == 0x7f) return std::nullopt;
      i += c.length;
    }
    const std::string_view trimmed = base::trim_unicode_whitespace(sent);
    // A blank name is an error; null is the way to send no override.
    if (trimmed.empty()) return std::nullopt;
    return json::value(trimmed);
  }
  return std::nullopt;
}

}  // namespace

// A missing row or one of the wrong shape gives an empty record, not an error; only a failed read
// is an error. "row" and "versions" are taken independently, so a damaged versions list does not
// hide the settings.
StoreResult<UserSettingsRecord> load_user_settings_record(store::Connection& connection) {
  VEXA_TRY_ASSIGN(auto stored, store::get_row(connection, records::kUserSettingsKind, records::kUserSettingsRowId));
  UserSettingsRecord record;
  if (!stored || !stored->data.is_object()) return record;
  const json::object& data = stored->data.get_object();
  if (const json::value* row = data.if_contains("row"); row && row->is_object()) record.row = row->get_object();
  if (const json::value* versions = data.if_contains("versions"); versions && versions->is_array()) {
    for (const json::value& e : versions->get_array()) {
      if (!e.is_object()) continue;
      auto name = base::json_text(e.get_object().if_contains("fieldName"));
      auto at = records::time_member(e.get_object(), "updatedAt");
      // Later entries of a field win, as the settings merge reads them.
      if (name && at) record.versions[std::string(*name)] = *at;
    }
  }
  return record;
}

StoreResult<json::object> load_user_settings(store::Connection& connection) {
  VEXA_TRY_ASSIGN(auto record, load_user_settings_record(connection));
  // The row is a member of the local record, so without the explicit move the whole object would
  // be copied.
  return std::move(record.row);
}

std::int64_t progress_reset_at(const json::object& settings) {
  return base::json_whole_i64(settings.if_contains("progressResetAt")).value_or(0);
}

StoreResult<json::object> settings_view(store::Connection& connection) {
  // Erasing happens on the loaded copy, so the stored row keeps these members, and stable_erase
  // leaves the others in their stored order.
  auto settings = load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  // The row id and two members kept per device are not settings the screen shows.
  for (std::string_view key : {"id", "activeExamId", "avatarLocalPath"}) settings->stable_erase(key);
  return settings;
}

// All or nothing: one bad member discards those already accepted. An empty object is valid and
// gives an empty result, for which save_settings does nothing unless a reset is asked for.
std::expected<json::object, std::optional<std::string>> parse_settings_fields(const json::value& fields) {
  if (!fields.is_object()) return std::unexpected(std::optional<std::string>{});
  json::object out;
  for (const auto& member : fields.get_object()) {
    const std::string_view name = member.key();
    auto value = normalised(name, member.value());
    if (!value) return std::unexpected(std::optional<std::string>{std::string(name)});
    out[name] = std::move(*value);
  }
  return out;
}

// Builds a partial row of the id, the given members and any reset time, and leaves combining it
// with the stored row to upsert_row_merged. The stored record is read only for its versions.
StoreResult<void> save_settings(store::Connection& connection, const json::object& settings,
                                bool reset, std::int64_t now) {
  if (settings.empty() && !reset) return {};
  VEXA_TRY_ASSIGN(auto stored, load_user_settings_record(connection));
  const std::map<std::string, std::int64_t>& previous = stored.versions;
  const std::int64_t second = base::floor_second(now);
  json::object row;
  row["id"] = 1;
  for (const auto& member : settings) row[member.key()] = member.value();
  // This value becomes the epoch that progress_reset_at returns, so listening time recorded
  // afterwards goes to new study rows.
  if (reset) row["progressResetAt"] = second;

  std::vector<std::string> names;
  for (const auto& member : settings) names.emplace_back(member.key());
  // Sorting gives the versions list an order that does not depend on the request: theme then
  // dailyGoal is still written as dailyGoal, theme.
  std::sort(names.begin(), names.end());
  json::array versions;
  for (const std::string& name : names) {
    auto it = previous.find(name);
    json::object entry;
    entry["fieldName"] = name;
    // With a stored version of 12:00:10 and a clock at 12:00:03 the new one is 12:00:11; with the
    // clock at 12:00:30 it is 12:00:30. A field without a stored version passes an empty optional.
    entry["updatedAt"] = base::next_stamp(it == previous.end() ? std::optional<std::int64_t>() : it->second, now);
    versions.emplace_back(std::move(entry));
  }
  json::object data;
  data["row"] = std::move(row);
  data["versions"] = std::move(versions);
  VEXA_TRY(store::upsert_row_merged(connection, records::kUserSettingsKind,
                                     records::kUserSettingsRowId, data));
  return {};
}

StoreResult<bool> set_active_exam(store::Connection& connection, std::string_view exam_id,
                                  std::int64_t now) {
  VEXA_TRY_ASSIGN(auto exams, content::load_installed_exams(connection));
  auto exam = std::find_if(exams.begin(), exams.end(),
                           [&](const content::ExamSummary& e) { return e.id == exam_id; });
  if (exam == exams.end()) return false;
  // The device setting is written before the synced one, so if save_settings fails below, only a
  // rollback of the caller's transaction undoes this write.
  VEXA_TRY(store::set_device_setting(connection, "activeExamId", std::string_view(exam->id)));
  VEXA_TRY_ASSIGN(auto settings, load_user_settings(connection));
  const json::value* code = settings.if_contains("activeExamCode");
  // An equal code returns early, so choosing the same exam again creates no fresh version that
  // could win over another device's change. A missing code or one that is not text is written
  // anew.
  if (code != nullptr && code->is_string() && code->get_string() == exam->code) return true;
  json::object change;
  change["activeExamCode"] = exam->code;
  VEXA_TRY(save_settings(connection, change, false, now));
  return true;
}

// Only the presence of either key counts, not its value.
StoreResult<bool> first_run_done(store::Connection& connection) {
  for (std::string_view key : {"firstRunDone", "setupDone"}) {
    VEXA_TRY_ASSIGN(auto value, store::get_device_setting(connection, key));
    if (value) return true;
  }
  return false;
}

StoreResult<void> mark_setup_done(store::Connection& connection) {
  return store::set_device_setting(connection, "setupDone", std::string_view("1"));
}

StoreResult<void> mark_first_run_done(store::Connection& connection) {
  return store::set_device_setting(connection, "firstRunDone", std::string_view("1"));
}

}  // namespace vexa::progress
