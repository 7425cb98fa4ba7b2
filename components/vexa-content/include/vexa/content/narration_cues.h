// The cue sheet of a narrated episode: {"cues": [{"t": seconds, "block": "<block id>"}, ...]} as
// the backend sends it, read into timed cues for the player side.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::content {

struct NarrationCue {
  std::int64_t t_ms = 0;  // from the start of the episode, never negative
  std::string block;
};

// Cues with a number "t" and a text "block"; t in seconds becomes round(t x 1000) ms (halves away
// from zero, saturated, NaN as 0); negative times and other elements are skipped; sorted by time,
// equal times in sheet order. Anything but an object with a "cues" array gives no cues.
std::vector<NarrationCue> parse_cues(const json::value& sheet);

}  // namespace vexa::content
