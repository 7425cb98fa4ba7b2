// Listening-time accounting on the `ListeningClock`: while an episode plays, or for a minute after
// each sign of activity in a handout, wall-clock time is added up per local calendar date; a
// flush takes out the whole seconds for the activity log and leaves the remainders in the clock.
//
// These are the clock's operations only; the caller holds the clock's lock around each call and
// does the database work with what `take_listening_batch` returns after releasing it.
#pragma once

#include "vexa/audio/audio_state.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::audio {

inline constexpr std::chrono::milliseconds kMaxTickGap{2000};
inline constexpr std::chrono::seconds kActivityWindow{60};
inline constexpr std::chrono::seconds kFlushEvery{60};

// The user is active in a handout of `account_id` now. Another account than the clock's drops the
// unflushed time of the previous one.
void note_active_handout(ListeningClock& clock, std::string_view account_id, MonoTime now);

// One tick of the listening ticker at `now`, on the local date `today` ("YYYY-MM-DD"). Returns
// true when a flush is due.
bool listening_tick(ListeningClock& clock, MonoTime now, std::string_view today);

// Nothing for the ticker to do until something plays or the user is active again: nothing plays,
// the activity window has closed and no whole second waits for a flush. The ticker then sleeps
// instead of ticking.
bool listening_quiet(const ListeningClock& clock, MonoTime now);

// Whole seconds of listening per date, ready for the activity log.
struct ListeningBatch {
  std::optional<std::string> account_id;                      // none: the batch is dropped
  std::vector<std::pair<std::string, std::int64_t>> days;     // (date, ms), ascending dates
};

// Takes the whole seconds out of the clock (remainders below a second stay) and marks the flush.
ListeningBatch take_listening_batch(ListeningClock& clock, MonoTime now);

}  // namespace vexa::audio
