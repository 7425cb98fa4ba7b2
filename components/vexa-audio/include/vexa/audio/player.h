// The player thread "vexa-audio" and its handle.
//
// All playback happens on one thread, which owns the loaded episode and, while playing, the
// output stream (source, stretcher, resampler, ring). Everything else talks to it through a
// `PlayerHandle`: commands go in over an unbounded queue and are applied strictly in order; the
// thread publishes a `PlayerStatus` into a shared record (a lock held only for a copy) and calls
// the status notifier after every change: after each command, and about ten times a second while
// playing.
//
// Generations: every Load carries a generation number (from `PlayerHandle::next_generation`),
// and every status names the generation of the episode it describes (0 when none is loaded).
// The application keeps the generation next to the episode it believes is loaded, so a status
// that the player published for an earlier load can never save a position or end an episode
// under another handout.
//
// Lifetime: `PlayerThread` starts the thread and, when destroyed, sends Quit and joins it (an open
// stream is closed before the thread ends). Handles may outlive it: commands sent after the
// thread has ended are dropped, and a dropped Load releases its episode.
#pragma once

#include "vexa/audio/audio_output.h"
#include "vexa/audio/episode.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

namespace vexa::audio {

struct PlayerStatus {
  std::optional<std::string_view> error;  // "no_episode", "no_device", "decoder", "device_lost"
  std::int64_t position_ms = 0;
  std::int64_t duration_ms = 0;
  float rate = 1.0f;
  bool loaded = false;
  bool playing = false;
  bool ended = false;
  bool natural_end = false;
  std::uint64_t generation = 0;  // the Load this status describes; 0 when nothing is loaded

  bool operator==(const PlayerStatus&) const = default;
};

// Called on the player thread after each publication; must not block.
using StatusNotifier = std::function<void(const PlayerStatus&)>;

namespace cmd {
struct Load {
  EpisodePtr episode;
  std::int64_t start_ms = 0;
  float rate = 1.0f;
  std::uint64_t generation = 0;
};
struct Play {};
struct Pause {};
struct Seek {
  std::int64_t ms = 0;
};
struct Rate {
  float rate = 1.0f;
};
struct Stop {};
struct DeviceEvent {
  std::uint8_t kind = 0;
};
struct Quit {};
}  // namespace cmd

using PlayerCommand =
    std::variant<cmd::Load, cmd::Play, cmd::Pause, cmd::Seek, cmd::Rate, cmd::Stop, cmd::DeviceEvent, cmd::Quit>;

class CommandQueue;
class SharedStatus;

// Cheap to copy; usable from any thread. Sends never block and never fail: if the player
// thread is gone the command is dropped.
class PlayerHandle {
 public:
  PlayerHandle(std::shared_ptr<CommandQueue> queue, std::shared_ptr<SharedStatus> status);

  // A fresh generation for the next Load (1, 2, ...; shared by every copy of the handle).
  std::uint64_t next_generation();
  void send_load(EpisodePtr episode, std::int64_t start_ms, float rate, std::uint64_t generation);
  void send_play();
  void send_pause();
  void send_seek(std::int64_t ms);
  void send_rate(float rate);
  void send_stop();
  void send_device_event(std::uint8_t kind);
  void send_quit();
  void send(PlayerCommand command);

  // A copy of the last published status.
  PlayerStatus status_snapshot() const;

 private:
  std::shared_ptr<CommandQueue> queue_;
  std::shared_ptr<SharedStatus> status_;
};

// Owns the player thread.
class PlayerThread {
 public:
  // Starts "vexa-audio" with `output` (shared with nobody but the thread while it runs).
  static std::expected<std::unique_ptr<PlayerThread>, std::string_view> start(std::shared_ptr<AudioOutput> output,
                                                                              StatusNotifier notifier);
  ~PlayerThread();  // sends Quit and joins
  PlayerHandle handle() const { return handle_; }

 private:
  explicit PlayerThread(PlayerHandle handle);
  PlayerHandle handle_;
  std::thread thread_;
};

// Rates: a rate that is not finite becomes 1.0, any other is clamped to [0.75, 2.0].
float clamp_rate(float rate);

}  // namespace vexa::audio
