// The operating system's media controls (media keys and the now-playing overlay), seen from the
// player: a small port that platform layers implement (MPRIS on Linux, platform/media-controls),
// the mapping of their events to player commands, and the session logic that decides what
// reaches the controls.
//
// Threads: a `MediaControls` port and the `MediaSession` that drives it are touched only on the
// main thread; the application posts closures there. `handle_media_event` may run wherever the
// platform delivers events: it only reads the player's status and sends commands.
#pragma once

#include "vexa/audio/player.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vexa::audio {

inline constexpr std::string_view kMediaArtist = "Quillmarch";
inline constexpr std::string_view kMediaAlbum = "VEXA handouts";
inline constexpr std::int64_t kMediaSkipMs = 15'000;

enum class MediaButton { Play, Pause, PlayPause, Stop, Next, Previous, FastForward, Rewind, Other };

// A press of a button; the user moving the timeline to a position; a seek by a signed amount.
struct MediaPress {
  MediaButton button = MediaButton::Other;
};
struct MediaSetPosition {
  std::int64_t ms = 0;
};
struct MediaSeekBy {
  std::int64_t ms = 0;
};
using MediaEvent = std::variant<MediaPress, MediaSetPosition, MediaSeekBy>;

enum class MediaPlayback { Stopped, Paused, Playing };

struct NowPlaying {
  std::string title;
  std::string artist;
  std::string album;
};

// The port. Every call may fail inside the platform; failures are swallowed there.
class MediaControls {
 public:
  virtual ~MediaControls() = default;
  virtual void set_now_playing(const NowPlaying& now_playing) = 0;
  virtual void set_playback(MediaPlayback state, std::chrono::microseconds position) = 0;
};

// Turns one media event into player commands: play, pause; stop pauses (the episode stays
// loaded); next and fast-forward skip 15 s ahead, previous and rewind 15 s back; a timeline move
// seeks there unclamped (the player clamps); a play/pause toggle looks at the status.
void handle_media_event(const MediaEvent& event, PlayerHandle& player);
// Seeks to the current position plus `offset_ms`, clamped to [0, duration].
void seek_by_offset(PlayerHandle& player, std::int64_t offset_ms);

// A playback update built from one status: the position and the playing flag.
struct MediaPlaybackUpdate {
  std::chrono::microseconds position{0};
  std::int64_t whole_seconds = 0;
  bool playing = false;
};
MediaPlaybackUpdate playback_update(const PlayerStatus& status);

// What the main thread keeps next to the controls: forwards metadata, and lets at most one
// position update a second (plus every change of the playing flag) reach them.
class MediaSession {
 public:
  explicit MediaSession(MediaControls* controls) : controls_(controls) {}

  // A new episode: title (already cut to 200 characters), the product as artist, the album;
  // forgets the last applied playback so that the new episode's first update always applies.
  void set_now_playing(const std::string& title);
  void forget_last_playback() { last_.reset(); }
  void update_playback(const MediaPlaybackUpdate& update);
  void clear();  // stopped; the last applied playback is kept

 private:
  struct Applied {
    bool playing;
    std::int64_t whole_seconds;
  };
  MediaControls* controls_;
  std::optional<Applied> last_;
};

}  // namespace vexa::audio
