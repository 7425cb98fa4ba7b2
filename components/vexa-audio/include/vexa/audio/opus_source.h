// The Opus source: an episode as a stream of 48 kHz mono float samples, readable from any
// playable position.
//
// One libopus decoder per source (48000 Hz, one channel; libopus downmixes a stereo stream).
// Samples come out with the episode's output gain applied and clamped to [-1, 1]; samples of the
// pre-skip are never delivered, and reading stops exactly at the episode's end position.
//
// A seek restarts the decoder at least half a second (24000 samples) before the target and
// decodes forward, so the first sample heard after a seek comes from a converged decoder.
// A packet that fails to decode plays as silence of its duration, keeping the timeline.
//
// Thread: owned and used by one thread (the player thread); no locks.
#pragma once

#include "vexa/audio/episode.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

struct OpusDecoder;

namespace vexa::audio {

inline constexpr std::size_t kMaxPacketSamples = 5760;  // 120 ms, the longest Opus packet
inline constexpr std::int64_t kSeekPreRoll = 24000;     // 0.5 s decoded before a seek target

enum class SourceError { Decoder };

class OpusSource {
 public:
  // Creates the decoder, computes the linear gain and seeks to playable position 0.
  static std::expected<OpusSource, SourceError> create(EpisodePtr episode);

  OpusSource(OpusSource&&) noexcept;
  OpusSource& operator=(OpusSource&&) noexcept;
  ~OpusSource();

  // Decodes the next packet into the internal buffer; false when no packet is left.
  bool decode_next_packet();
  // Positions the source so that the next sample delivered is the one at `target` (playable,
  // clamped to [0, playable length]).
  void seek(std::int64_t target);
  // Appends up to `max` samples to `out`; returns how many. 0 means the episode is exhausted.
  std::size_t read(std::vector<float>& out, std::size_t max);

  std::int64_t position() const { return position_; }  // granule-counted
  std::int64_t playable_position() const { return position_ - episode_->pre_skip; }
  const Episode& episode() const { return *episode_; }
  float gain() const { return gain_; }

 private:
  OpusSource(EpisodePtr episode, OpusDecoder* decoder);

  EpisodePtr episode_;
  OpusDecoder* decoder_ = nullptr;
  std::vector<float> decoded_;
  std::size_t decoded_len_ = 0;  // valid samples in `decoded_` (the buffer itself stays 5760 long)
  std::size_t read_index_ = 0;
  std::size_t next_packet_ = 0;
  std::int64_t position_ = 0;
  float gain_ = 1.0f;
};

// 10^(gain_db / 20), exactly 1.0 for 0 dB.
float linear_gain(float gain_db);

}  // namespace vexa::audio
