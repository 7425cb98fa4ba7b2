// The application side's audio records that need no platform and no database: the loaded
// episode and its cues, the slot that holds it, the listening clock's fields, and the rules that
// turn each published player status into a status message and into the work it calls for
// (saving the resume position, or handling the end of the episode).
//
// Locking: `EpisodeSlot` is the `episode` part of the audio state; its lock is held only for a
// copy or an update, never across a wait. Work decided here is carried out by the caller after
// the lock is released.
#pragma once

#include "vexa/audio/player.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vexa::audio {

using MonoTime = std::chrono::steady_clock::time_point;

// One narration cue: milliseconds from the start of the episode and the handout block read then.
struct Cue {
  std::int64_t t = 0;
  std::string block;
};

struct LoadedEpisode {
  std::string account_id;       // selects the account database for every later save
  std::string handout_id;
  std::vector<Cue> cues;        // sorted by time, equal times in sheet order
  std::optional<MonoTime> last_saved;
  std::uint64_t generation = 0;  // the player Load this episode was sent with
};

// The block of the last cue whose time is at or before `position_ms` (the last in list order
// among equal times); none before the first cue or without cues.
std::optional<std::string> block_at(const std::vector<Cue>& cues, std::int64_t position_ms);

// The audio status message in member order; the app writes it as JSON.
struct AudioStatusMessage {
  std::optional<std::string> handout_id;
  bool loaded = false;
  bool playing = false;
  std::int64_t position_ms = 0;
  std::int64_t duration_ms = 0;
  std::optional<double> rate;  // none when the rate is not finite
  bool ended = false;
  bool natural_end = false;
  std::optional<std::string_view> error;
  std::optional<std::string> block;
};

// Describes `status` for the user interface. A status of another generation than the loaded
// episode's (published for an earlier load) is described as if nothing were loaded, so it never
// shows under the new handout.
AudioStatusMessage audio_status_message(const PlayerStatus& status, const LoadedEpisode* loaded);

struct SaveWork {
  std::string account_id;
  std::string handout_id;
  std::int64_t position_ms = 0;
};
struct EndWork {
  std::string account_id;
  std::string handout_id;
  bool natural_end = false;
  std::optional<std::string> last_block;  // the block of the list's last cue
};
using StatusWork = std::variant<std::monostate, SaveWork, EndWork>;

inline constexpr std::chrono::seconds kSaveEvery{8};

// What one status asks for, given the loaded episode (updated: `last_saved`). A status whose
// generation is not the loaded episode's asks for nothing.
StatusWork decide_status_work(const PlayerStatus& status, LoadedEpisode* loaded, MonoTime now);

// The `episode` part of the audio state. Loads are committed one at a time and in a fixed order
// with the player's commands: `commit_load` stores the episode and sends its Load under the slot's
// lock, so the stored episode and the player's episode always belong to the same load. A load
// that began before another one that has already committed is superseded and not committed.
class EpisodeSlot {
 public:
  using Ticket = std::uint64_t;

  // Called when a load begins (before it stops the previous episode).
  Ticket begin_load();
  // Stores `episode` with a fresh generation and calls `send_load(generation)` under the lock;
  // false (nothing stored or sent) when a later load has begun since `ticket`.
  bool commit_load(Ticket ticket, PlayerHandle& player, LoadedEpisode episode,
                   const std::function<void(std::uint64_t generation)>& send_load);
  bool is_current(Ticket ticket) const;

  // Takes the loaded episode out (stop), leaving none.
  std::optional<LoadedEpisode> take();
  // Runs `f` on the loaded episode (or null) under the lock.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(episode_ ? &*episode_ : static_cast<LoadedEpisode*>(nullptr));
  }

 private:
  mutable std::mutex mutex_;
  std::optional<LoadedEpisode> episode_;
  Ticket last_begun_ = 0;
};

// The listening clock's fields (its operations belong with the activity storage).
struct ListeningClock {
  std::optional<std::string> account_id;
  std::optional<MonoTime> last_activity;
  std::optional<MonoTime> last_tick;
  std::optional<MonoTime> last_flush;
  std::map<std::string, std::int64_t> day_ms;  // local date "YYYY-MM-DD" -> unflushed ms
  bool playing = false;
};

}  // namespace vexa::audio
