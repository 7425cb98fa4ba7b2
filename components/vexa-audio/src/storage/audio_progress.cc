/*
 * Keeps listening positions per handout and one playback rate for the device in the store, and
 * gathers both into the state a player resumes from. Store errors travel back as unexpected
 * values, while an absent setting or an unreadable rate becomes 1.0.
 */
#include "vexa/audio/storage/audio_progress.h"

#include "vexa/audio/player.h"
#include "vexa/store/row_store.h"
#include "vexa/store/statement_helpers.h"

#include <charconv>
#include <system_error>
#include <utility>

namespace vexa::audio {
namespace {

// The age limit sits in the query, so a row last updated before ?2 looks the same as no row.
constexpr std::string_view kSavedPositionSql =
    "SELECT position_ms FROM handout_audio_progress WHERE handout_id = ?1 AND updated_at >= ?2";
constexpr std::string_view kSavePositionSql =
    "INSERT INTO handout_audio_progress (handout_id, position_ms, updated_at) VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT (handout_id) DO UPDATE SET position_ms = excluded.position_ms, updated_at = excluded.updated_at";
constexpr std::string_view kForgetPositionSql = "DELETE FROM handout_audio_progress WHERE handout_id = ?1";

std::optional<float> read_rate_text(std::string_view text) {
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: for "1.5x" from_chars stops at the x, end falls short and the
  // result is nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string rate_text(float rate) {
  // Without a precision, to_chars writes the shortest text that reads back as the same float, such
  // as "1.25", which fits well inside 32 characters.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rate);
  return std::string(buf, end);
}

}  // namespace

store::StoreResult<std::optional<std::int64_t>> saved_audio_position(store::Connection& connection,
                                                                     std::string_view handout_id,
                                                                     std::int64_t since_ms) {
  auto stmt = connection.prepare_cached(kSavedPositionSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(handout_id, since_ms); !b) return std::unexpected(b.error());
  return store::first_row(**stmt, [](store::Statement& s) { return s.column_int64(0); });
}

store::StoreResult<void> write_audio_progress(store::Connection& connection, std::optional<std::int64_t> position_ms,
                                              std::string_view handout_id, std::int64_t now_ms) {
  // No position means forget: the row is deleted instead of being stored with an empty value.
  if (!position_ms) {
    auto stmt = connection.prepare_cached(kForgetPositionSql);
    if (!stmt) return std::unexpected(stmt.error());
    return store::run_with(**stmt, handout_id);
  }
  auto stmt = connection.prepare_cached(kSavePositionSql);
  if (!stmt) return std::unexpected(stmt.error());
  return store::run_with(**stmt, handout_id, *position_ms, now_ms);
}

store::StoreResult<float> saved_playback_rate(store::Connection& connection) {
  auto text = store::get_device_setting(connection, kPlaybackRateSetting);
  if (!text) return std::unexpected(text.error());
  // Two layers are unwrapped here: the outer result reports a store error, the inner optional says
  // whether the setting exists.
  if (!*text) return 1.0f;
  return read_rate_text(**text).value_or(1.0f);
}

store::StoreResult<void> save_playback_rate(store::Connection& connection, float rate) {
  const std::string text = rate_text(clamp_rate(rate));
  return store::set_device_setting(connection, kPlaybackRateSetting, std::string_view(text));
}

store::StoreResult<ResumeState> load_resume_state(store::Connection& connection, std::string_view handout_id,
                                                  std::int64_t since_ms, std::optional<std::string> last_block) {
  ResumeState resume;
  // A failed position read is dropped and leaves position_ms empty, so the last block can still
  // decide the start. A failed rate read below ends the load.
  if (auto saved = saved_audio_position(connection, handout_id, since_ms); saved) resume.position_ms = *saved;
  resume.last_block_id = std::move(last_block);
  auto rate = saved_playback_rate(connection);
  if (!rate) return std::unexpected(rate.error());
  resume.rate = *rate;
  return resume;
}

}  // namespace vexa::audio
