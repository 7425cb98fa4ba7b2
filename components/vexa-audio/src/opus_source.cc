/*
 * Decodes an episode's packets to mono float samples at kSampleRate, starting from a chosen
 * position. create makes the decoder and seeks to the start; seek decodes from a little before the
 * target and throws away what precedes it; read then appends samples with the gain applied until
 * the end position. position_ includes the pre-skip, while seek targets do not. decoded_ holds the
 * output of one packet, used up through read_index_.
 */
#include "vexa/audio/opus_source.h"

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vexa::audio {

float linear_gain(float gain_db) {
  if (gain_db == 0.0f) return 1.0f;
  // 20 dB gives a factor of 10, and -6 dB about 0.5.
  return static_cast<float>(std::pow(10.0, static_cast<double>(gain_db) / 20.0));
}

std::expected<OpusSource, SourceError> OpusSource::create(EpisodePtr episode) {
  int err = OPUS_OK;
  // The decoder is opened with one channel, so libopus mixes stereo packets down to mono.
  OpusDecoder* decoder = opus_decoder_create(kSampleRate, 1, &err);
  if (decoder == nullptr || err != OPUS_OK) {
    if (decoder) opus_decoder_destroy(decoder);
    return std::unexpected(SourceError::Decoder);
  }
  OpusSource source(std::move(episode), decoder);
  // Moves past the pre-skip samples, which must not be heard. The episode needs at least one
  // packet here, which probe_episode ensures by returning NoAudio otherwise.
  source.seek(0);
  return source;
}

OpusSource::OpusSource(EpisodePtr episode, OpusDecoder* decoder)
    : episode_(std::move(episode)), decoder_(decoder), decoded_(kMaxPacketSamples, 0.0f),
      gain_(linear_gain(episode_->gain_db)) {}

// The moved-from source is left with a null decoder, so its destructor does not free the one taken
// over.
OpusSource::OpusSource(OpusSource&& o) noexcept
    : episode_(std::move(o.episode_)), decoder_(std::exchange(o.decoder_, nullptr)),
      decoded_(std::move(o.decoded_)), decoded_len_(o.decoded_len_), read_index_(o.read_index_),
      next_packet_(o.next_packet_), position_(o.position_), gain_(o.gain_) {}

OpusSource& OpusSource::operator=(OpusSource&& o) noexcept {
  if (this != &o) {
    if (decoder_) opus_decoder_destroy(decoder_);
    episode_ = std::move(o.episode_);
    decoder_ = std::exchange(o.decoder_, nullptr);
    decoded_ = std::move(o.decoded_);
    decoded_len_ = o.decoded_len_;
    read_index_ = o.read_index_;
    next_packet_ = o.next_packet_;
    position_ = o.position_;
    gain_ = o.gain_;
  }
  return *this;
}

OpusSource::~OpusSource() {
  if (decoder_) opus_decoder_destroy(decoder_);
}

// Overwrites decoded_, so it may be called only once the previous packet is used up. False means
// there are no packets left; a packet that fails to decode still returns true.
bool OpusSource::decode_next_packet() {
  const auto& packets = episode_->packets;
  if (next_packet_ >= packets.size()) return false;
  const EpisodePacket& p = packets[next_packet_];
  const auto data = episode_->packet_data(p);
  const int n = opus_decode_float(decoder_, data.data(), static_cast<opus_int32>(data.size()),
                                  decoded_.data(), static_cast<int>(kMaxPacketSamples), 0);
  if (n > 0) {
    decoded_len_ = std::min<std::size_t>(static_cast<std::size_t>(n), kMaxPacketSamples);
  } else {
    // A damaged packet costs its duration in silence, so later packets keep their positions.
    decoded_len_ = static_cast<std::size_t>(std::min<std::int64_t>(p.samples, kMaxPacketSamples));
    std::fill_n(decoded_.begin(), decoded_len_, 0.0f);
  }
  read_index_ = 0;
  ++next_packet_;
  return true;
}

void OpusSource::seek(std::int64_t target) {
  const Episode& e = *episode_;
  target = std::clamp<std::int64_t>(target, 0, playable_length(e));
  const std::int64_t d = target + e.pre_skip;
  // Opus output depends on earlier packets, so decoding begins kSeekPreRoll samples early to let
  // the decoder settle before the target.
  const std::int64_t r = d - kSeekPreRoll > 0 ? d - kSeekPreRoll : 0;

  std::size_t index = 0;
  // Picks the last packet that starts at or before r. As the first packet starts before r in this
  // branch, the subtraction cannot go below zero; otherwise decoding begins at packet 0.
  if (e.packets.front().start < r) {
    auto after = std::upper_bound(e.packets.begin(), e.packets.end(), r,
                                  [](std::int64_t v, const EpisodePacket& p) { return v < p.start; });
    index = static_cast<std::size_t>(after - e.packets.begin()) - 1;
  }
  // Clears the history left from the old place, which would otherwise colour the first packets
  // decoded here.
  opus_decoder_init(decoder_, kSampleRate, 1);
  next_packet_ = index;
  decoded_len_ = 0;
  read_index_ = 0;
  position_ = e.packets[index].start;

  while (position_ < d) {
    if (read_index_ >= decoded_len_ && !decode_next_packet()) break;
    // With target 1000 and a pre-skip of 312, d is 1312, and decoded samples are dropped up to
    // there, even when that falls inside a packet.
    const std::int64_t skip = std::min<std::int64_t>(static_cast<std::int64_t>(decoded_len_ - read_index_), d - position_);
    read_index_ += static_cast<std::size_t>(skip);
    position_ += skip;
  }
  // If the first packet starts later than d, nothing was skipped and its own start is kept.
  position_ = std::max(std::min(d, e.end_position), position_);
}

std::size_t OpusSource::read(std::vector<float>& out, std::size_t max) {
  std::size_t appended = 0;
  const std::int64_t end = episode_->end_position;
  while (appended < max) {
    if (position_ >= end) break;
    if (read_index_ >= decoded_len_ && !decode_next_packet()) break;
    // Limiting n by the distance to the end applies end trimming, which can cut the last packet
    // short.
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(
        {static_cast<std::int64_t>(decoded_len_ - read_index_), static_cast<std::int64_t>(max - appended),
         end - position_}));
    const float* from = decoded_.data() + read_index_;
    const float g = gain_;
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::clamp(from[i] * g, -1.0f, 1.0f));
    read_index_ += n;
    position_ += static_cast<std::int64_t>(n);
    appended += n;
  }
  return appended;
}

}  // namespace vexa::audio
