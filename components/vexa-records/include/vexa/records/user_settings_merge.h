// The userSettings record, merged setting by setting.
//
// The record is {row: {setting: value, ...}, versions: [{fieldName, updatedAt}, ...]}. Each
// setting carries its own version time, so a change made on one device and a different
// change made on another both survive. Device-local settings (activeExamId,
// avatarLocalPath) never take part. progressResetAt and longestStreak have fixed rules; the
// progress-reset helpers decide which study records predate the user's last reset.
//
// Pure functions; errors are the record's short English texts.
#pragma once

#include "vexa/records/kinds.h"

#include "vexa/base/json.h"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::records {

inline constexpr std::array<std::string_view, 2> DEVICE_LOCAL_SETTINGS = {"activeExamId",
                                                                          "avatarLocalPath"};
inline constexpr std::array<std::string_view, 3> RESET_KINDS = {kSessionsKind, kSessionAnswersKind,
                                                                kDailyActivityLedgerKind};
inline constexpr std::string_view kSettingsTable = kUserSettingsKind;
inline constexpr std::string_view kFieldVersionsTable = "userSettingsFieldVersions";

// Table name -> rows, ordered by table name: "userSettings" (the row object) and
// "userSettingsFieldVersions" (the version entries in stored order).
using TableMap = std::map<std::string, std::vector<vexa::json::object>, std::less<>>;

std::expected<TableMap, std::string> user_settings_tables(const vexa::json::object& record);
std::expected<TableMap, std::string> merge_tables(const TableMap& first, const TableMap& second);
vexa::json::object user_settings_from_tables(const TableMap& tables);
TableMap strip_device_local(const TableMap& tables);

// fieldName -> time (ms); a later entry for a name replaces an earlier one.
std::expected<std::map<std::string, std::int64_t, std::less<>>, std::string> field_version_map(
    const std::vector<vexa::json::object>& entries);
// One entry per field name with the largest time of both sides, by name in UTF-16 order.
std::expected<std::vector<vexa::json::object>, std::string> merge_field_versions(
    const TableMap& first, const TableMap& second);
// None for null or missing, the text for a string, else "expected a string for fieldName".
std::expected<std::optional<std::string>, std::string> string_field(const vexa::json::value* v);

std::optional<std::int64_t> progress_reset_at(const vexa::json::object* record);
std::expected<bool, std::string> predates_progress_reset(std::string_view kind,
                                                         const vexa::json::object& data,
                                                         std::optional<std::int64_t> reset);
std::expected<bool, std::string> row_predates_reset(std::string_view kind,
                                                    const vexa::json::object& data,
                                                    std::int64_t reset);

}  // namespace vexa::records
