#include "vexa/audio/storage/audio_progress.h"

#include "vexa/store/statement_helpers.h"

namespace vexa::audio {
namespace {

constexpr std::string_view kSavedPositionSql =
    "SELECT position_ms FROM handout_audio_progress WHERE handout_id = ?1 AND updated_at >= ?2";
constexpr std::string_view kSavePositionSql =
    "INSERT INTO handout_audio_progress (handout_id, position_ms, updated_at) VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT (handout_id) DO UPDATE SET position_ms = excluded.position_ms, updated_at = excluded.updated_at";
constexpr std::string_view kForgetPositionSql = "DELETE FROM handout_audio_progress WHERE handout_id = ?1";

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
  if (!position_ms) {
    auto stmt = connection.prepare_cached(kForgetPositionSql);
    if (!stmt) return std::unexpected(stmt.error());
    return store::run_with(**stmt, handout_id);
  }
  auto stmt = connection.prepare_cached(kSavePositionSql);
  if (!stmt) return std::unexpected(stmt.error());
  return store::run_with(**stmt, handout_id, *position_ms, now_ms);
}

}  // namespace vexa::audio
