// Resume positions of narrated episodes: the device-local table `handout_audio_progress`, one row
// per handout (position in ms, time of the last write). Not synced.
//
// Runs inside the caller's store job; the writes belong in a write frame.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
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

}  // namespace vexa::audio
