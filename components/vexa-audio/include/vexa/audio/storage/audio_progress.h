// Resume positions of narrated episodes: the device-local table `handout_audio_progress`, one row
// per handout (position in ms, time of the last write), and the playback rate, a device setting
// of the account ("handoutAudioRate", the shortest decimal text of the float). Not synced.
//
// Runs inside the caller's store job; the writes belong in a write frame.
#pragma once

#include "vexa/audio/resume.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::audio {

// The saved position of `handout_id` if it was written at or after `since_ms` (the last progress
// reset); none otherwise.
store::StoreResult<std::optional<std::int64_t>> saved_audio_position(store::Connection& connection,
                                                                     std::string_view handout_id,
                                                                     std::int64_t since_ms);

// Saves `position_ms` for the handout (one row, the newest position and time), or forgets the
// handout's position when none is given.
store::StoreResult<void> write_audio_progress(store::Connection& connection, std::optional<std::int64_t> position_ms,
                                              std::string_view handout_id, std::int64_t now_ms);

inline constexpr std::string_view kPlaybackRateSetting = "handoutAudioRate";

// The stored playback rate: 1 when none is stored or its text is not a number; not clamped (the
// player clamps every rate it is given).
store::StoreResult<float> saved_playback_rate(store::Connection& connection);

// Stores `rate`, clamped as the player clamps it, as the shortest decimal text that reads back to
// the same float ("1", "0.75", "1.3").
store::StoreResult<void> save_playback_rate(store::Connection& connection, float rate);

// What a load of `handout_id` resumes from: its saved position if written at or after `since_ms`
// (the last progress reset; a position that cannot be read counts as none), `last_block` (the
// block last read, from the handout's reading progress) and the stored rate.
store::StoreResult<ResumeState> load_resume_state(store::Connection& connection, std::string_view handout_id,
                                                  std::int64_t since_ms, std::optional<std::string> last_block);

}  // namespace vexa::audio
