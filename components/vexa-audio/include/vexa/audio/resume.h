// Where a loaded episode starts: the position saved for the handout, else the first cue of the
// block the user last read, else the beginning; a start within the last few seconds begins again
// from the start, so a finished episode is not resumed at its very end.
#pragma once

#include "vexa/audio/audio_state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vexa::audio {

// A start closer than this to the end starts from the beginning.
inline constexpr std::int64_t kRestartNearEndMs = 3000;

// What a load resumes from (see `load_resume_state`).
struct ResumeState {
  std::optional<std::int64_t> position_ms;   // the saved position, when one counts
  std::optional<std::string> last_block_id;  // the block last read in the handout
  float rate = 1.0f;                         // the stored rate, not yet clamped
};

// The position in ms at which an episode of `duration_ms` with `cues` starts.
std::int64_t start_position(const ResumeState& resume, std::span<const Cue> cues, std::int64_t duration_ms);

}  // namespace vexa::audio
