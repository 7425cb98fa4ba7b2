/*
 * Chooses where playback starts: a saved position outranks the first cue of the last block, and a
 * result below 0 or within kRestartNearEndMs of the end becomes 0.
 */
#include "vexa/audio/resume.h"

namespace vexa::audio {

std::int64_t start_position(const ResumeState& resume, std::span<const Cue> cues, std::int64_t duration_ms) {
  std::int64_t position = 0;
  if (resume.position_ms) {
    position = *resume.position_ms;
  } else if (resume.last_block_id) {
    for (const Cue& cue : cues) {
      if (cue.block == *resume.last_block_id) {
        position = cue.t;
        break;
      }
    }
  }
  return position >= 0 && position < duration_ms - kRestartNearEndMs ? position : 0;
}

}  // namespace vexa::audio
