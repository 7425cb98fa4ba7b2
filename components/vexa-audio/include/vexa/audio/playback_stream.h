// One open output: the chain from the Opus source to the device.
//
//   OpusSource (48 kHz mono, gain applied) -> TimeStretcher (only when the rate is not exactly
//   1.0) -> Resampler (only when the device does not run at 48 kHz) -> SpscRing -> DeviceRenderer
//   (on the device's thread: converts and copies each sample to every channel).
//
// Position marks written next to the ring map "frames pushed" to the source position reached, so
// `play_position` reports what is audible now, not what was decoded (the ring holds up to half a
// second). A stream is built at a position, pumped by its owner, and destroyed on pause, stop,
// seek, device loss, the end and exit; nothing of it survives.
//
// Threads: the owner (the player thread) calls everything here; the device thread only runs the
// renderer, which shares the ring and the atomic played-frames counter with this object.
#pragma once

#include "vexa/audio/audio_output.h"
#include "vexa/audio/device_renderer.h"
#include "vexa/audio/episode.h"
#include "vexa/audio/opus_source.h"
#include "vexa/audio/resampler.h"
#include "vexa/audio/spsc_ring.h"
#include "vexa/audio/time_stretcher.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vexa::audio {

inline constexpr std::size_t kChunk = 960;         // source samples per read (20 ms)
inline constexpr std::size_t kRefillBelow = 8192;  // refill the ring only when this many slots are free

enum class OpenError { NoEpisode, NoDevice, Decoder };
// "no_episode", "no_device", "decoder"
std::string_view open_error_text(OpenError e);

// max(device_rate / 2, 16384)
std::size_t ring_capacity(std::uint32_t device_rate);

struct PositionMark {
  std::uint64_t frame = 0;    // frames pushed at the end of the block
  std::int64_t position = 0;  // playable source position reached at the end of the block
  float rate = 1.0f;          // rate in effect for the block
};

class PlaybackStream {
 public:
  // Opens the default device, builds the chain at playable `position` and `rate`, fills the
  // ring once and starts the device. `on_error` receives the backend's stream errors.
  static std::expected<std::unique_ptr<PlaybackStream>, OpenError> open(EpisodePtr episode, std::int64_t position,
                                                                        float rate, AudioOutput& output,
                                                                        DeviceErrorCallback on_error);
  ~PlaybackStream();
  PlaybackStream(const PlaybackStream&) = delete;
  PlaybackStream& operator=(const PlaybackStream&) = delete;

  // Moves samples towards the ring until it is nearly full or the episode is exhausted.
  void pump();
  // Playable position (48 kHz samples) of the sample being heard now.
  std::int64_t play_position() const;
  // The player's rate; the stretcher gets it clamped to [0.25, 4].
  void set_rate(float rate);
  // The source and stretcher are exhausted, nothing waits for the ring and the device has
  // played every frame written into it.
  bool finished() const;

  std::uint32_t device_rate() const { return config_.sample_rate; }
  std::uint64_t frames_pushed() const { return frames_pushed_; }
  std::uint64_t frames_played() const { return frames_played_.load(std::memory_order_acquire); }
  double source_clock() const { return source_clock_; }
  bool exhausted() const { return exhausted_; }
  std::size_t pending() const { return pending_.size() - pending_at_; }
  const std::deque<PositionMark>& marks() const { return marks_; }

 private:
  PlaybackStream(OpusSource source, OutputConfig config);
  void push_pending();

  OutputConfig config_;
  OpusSource source_;
  TimeStretcher stretcher_;
  std::optional<Resampler> resampler_;
  std::vector<float> chunk_;
  std::vector<float> stretched_;
  std::size_t stretched_at_ = 0;
  std::vector<float> block_;
  std::vector<float> pending_;
  std::size_t pending_at_ = 0;
  double source_clock_ = 0;
  float rate_ = 1.0f;
  bool exhausted_ = false;
  std::uint64_t frames_pushed_ = 0;
  std::deque<PositionMark> marks_;
  // Shared with the device thread. Declared before the stream so that the stream, destroyed
  // first, has stopped the callback before these go.
  SpscRing ring_;
  std::atomic<std::uint64_t> frames_played_{0};
  DeviceRenderer renderer_;
  std::unique_ptr<OutputStream> stream_;
};

}  // namespace vexa::audio
