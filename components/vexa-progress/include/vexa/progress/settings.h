// Study settings: the validated settings a request may change, the synced userSettings row this
// device writes, the progress reset and the active exam.
//
// The userSettings row is {row: settings, versions: [{fieldName, updatedAt}]}, merged field by
// field by the settings merge: each written member gets a version a whole second after the stored
// one (at least the current second), so the newest change of a field wins on every device even
// when this clock is behind. A progress reset stamps progressResetAt (no version: resets are
// ordered by their own value) and abandons every active local quiz in the same transaction.
//
// `parse_settings_fields` is pure and runs before any store job; the rest runs inside the
// caller's store job (the writers inside its immediate transaction).
#pragma once

#include "vexa/base/json.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::progress {

// The synced userSettings row as this device reads it: the settings object ("row") and the
// version of each field (fieldName -> updatedAt, read with the phone app's time rules).
struct UserSettingsRecord {
  json::object row;
  std::map<std::string, std::int64_t> versions;
};
store::StoreResult<UserSettingsRecord> load_user_settings_record(store::Connection& connection);

// The "row" object of the userSettings row; an empty object when any part is missing.
store::StoreResult<json::object> load_user_settings(store::Connection& connection);

// The settings' progressResetAt, the epoch of every count since the last progress reset; 0 when
// absent or not a whole number.
std::int64_t progress_reset_at(const json::object& settings);

// The settings as the settings screen shows them: the row without its id and the two members
// kept per device (activeExamId, avatarLocalPath).
store::StoreResult<json::object> settings_view(store::Connection& connection);

// The settings, members in request order with normalised values; on failure the first invalid
// member's name, or nothing when the value is not an object.
std::expected<json::object, std::optional<std::string>> parse_settings_fields(const json::value& fields);

// Writes the given members (already validated) with fresh versions and, on reset, the reset time
// (the caller abandons the running quizzes in the same transaction). Nothing to write and no
// reset: no database work.
store::StoreResult<void> save_settings(store::Connection& connection, const json::object& settings,
                                       bool reset, std::int64_t now);

// The active-exam choice: an installed exam becomes the device setting activeExamId and, when
// the synced activeExamCode differs, the synced setting. false (nothing written) for an exam id
// that is not installed.
store::StoreResult<bool> set_active_exam(store::Connection& connection, std::string_view exam_id,
                                         std::int64_t now);

// This device's first run: done once the first-run screen or the setup wizard finished.
store::StoreResult<bool> first_run_done(store::Connection& connection);
// The setup wizard finished.
store::StoreResult<void> mark_setup_done(store::Connection& connection);
// The first-run screen finished (the route adopts the synced exam choice in the same job).
store::StoreResult<void> mark_first_run_done(store::Connection& connection);

}  // namespace vexa::progress
