// Study settings: the validated settings a request may change, the synced userSettings row this
// device writes, the progress reset and the active exam.
//
// The userSettings row is {row: settings, versions: [{fieldName, updatedAt}]}, merged field by
// field by the settings merge: each written member gets a version a whole second after the stored
// one (at least the current second), so the newest change of a field wins on every device even
// when this clock is behind. A progress reset stamps progressResetAt (no version: resets are
// ordered by their own value) and abandons every active local quiz in the same transaction.
//
// `parse_settings_fields` and `parse_settings_request` are pure and run before any store job;
// `save_settings` and `set_active_exam` run inside the caller's immediate transaction. A reset
// needs a recent sign-in or re-authentication; until the account client exists the check is a
// seam (`LastAuthentication`) the route layer fills.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store.h"
#include "vexa/store/store_error.h"
#include "vexa/quiz/quiz.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::progress {

// A reset needs a sign-in or re-authentication at most this long ago.
inline constexpr std::int64_t kResetAuthWindowMs = 600'000;

// The settings, members in request order with normalised values; on failure the first invalid
// member's name, or nothing when the value is not an object.
std::expected<json::object, std::optional<std::string>> parse_settings_fields(const json::value& fields);

struct SettingsRequest {
  json::object fields;  // validated
  bool reset = false;
};
// The "/api/vexa/settings" body {fields?, reset_progress?}: 400 invalid_body or invalid_field.
std::expected<SettingsRequest, quiz::StudyReply> parse_settings_request(const json::value& body);

// Writes the given members (already validated) with fresh versions and, on reset, the reset time
// and the abandonment of every active session. Nothing to write and no reset: no database work.
store::StoreResult<void> save_settings(store::Connection& connection, const json::object& settings,
                                        bool reset, std::int64_t now);

// The time of the last sign-in or re-authentication (ms), nothing when unknown.
using LastAuthentication = std::function<std::optional<std::int64_t>()>;

// True when the last authentication lies within kResetAuthWindowMs before now.
bool recently_authenticated(const LastAuthentication& last_auth, std::int64_t now);

// "/api/vexa/settings": 200 {"ok": true} | 400 | 403 reauth_required | 500 failed.
quiz::StudyReply run_settings(const store::StoreHandle& store, const json::value& body,
                        const LastAuthentication& last_auth, const quiz::Clock& clock = quiz::system_now_ms);

// The active-exam choice: an installed exam becomes the device setting activeExamId and, when
// the synced activeExamCode differs, the synced setting. false (nothing written) for an exam id
// that is not installed.
store::StoreResult<bool> set_active_exam(store::Connection& connection, std::string_view exam_id,
                                          std::int64_t now);

}  // namespace vexa::progress
