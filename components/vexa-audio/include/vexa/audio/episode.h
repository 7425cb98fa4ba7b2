// A narration episode: one Ogg Opus file (RFC 7845 in RFC 3533), parsed once into an immutable
// index of its audio packets.
//
// Accepted subset: exactly one logical stream, channel mapping family 0 with one or two channels.
// Page CRCs, page sequence numbers and the beginning-of-stream flag are not checked; header packets
// need not sit alone on their pages; a continued-packet flag with nothing pending starts a packet;
// an unfinished packet at the end of the walk is dropped; a first granule position smaller than
// the samples before it clamps the start to 0.
//
// Positions: "granule-counted" positions are 48 kHz samples counted like Ogg granule positions,
// the pre-skip included. Everything outside this file (status, seek, resume) uses playable
// positions: playable 0 is granule-counted `pre_skip`.
//
// Ownership: an `Episode` is created once and never changed; the app side and the player thread
// share it through `std::shared_ptr<const Episode>`. The packet bytes are copied once out of the
// file into one buffer owned by the episode, so a loaded episode costs about the size of its audio
// packets and the file buffer can be released as soon as the parse ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vexa::audio {

inline constexpr std::int64_t kSampleRate = 48000;

// One audio packet. Consecutive packets are contiguous: next.start == start + samples.
struct EpisodePacket {
  std::int64_t start = 0;    // granule-counted position of the packet's first sample
  std::int64_t samples = 0;  // > 0: samples the packet decodes to at 48 kHz
  std::size_t offset = 0;    // the packet's bytes within `Episode::packet_bytes`
  std::size_t size = 0;
};

struct Episode {
  std::vector<EpisodePacket> packets;    // stream order; no header packets, no 0-sample packets
  std::vector<std::uint8_t> packet_bytes;  // the bytes of every packet, back to back
  std::uint16_t pre_skip = 0;
  std::int64_t end_position = 0;  // one past the last sample to play, granule-counted
  float gain_db = 0.0f;           // OpusHead output gain (Q7.8) / 256
  std::uint8_t channels = 1;      // informational: decoding is always to one channel

  std::span<const std::uint8_t> packet_data(const EpisodePacket& p) const {
    return {packet_bytes.data() + p.offset, p.size};
  }
};

using EpisodePtr = std::shared_ptr<const Episode>;

enum class ProbeError {
  TruncatedPage,
  NotAnOggPage,
  MoreThanOneStream,
  BrokenPacket,
  NoAudio,
  NoOpusHead,
  UnsupportedVersion,
  UnsupportedChannelMapping,
  NoOpusTags,
};

// The fixed text of each error: "truncated page", "not an ogg page", "more than one stream",
// "broken packet", "no audio", "no OpusHead", "unsupported version",
// "unsupported channel mapping", "no OpusTags".
std::string_view probe_error_text(ProbeError e);

// Parses a whole episode file. Takes the buffer by value and releases it before returning.
// No side effects; stops at the first failure. Runs off the player thread and off the
// asynchronous workers (it is one pass over the file, but the file may be 25 MiB).
std::expected<EpisodePtr, ProbeError> probe_episode(std::vector<std::uint8_t> file);

// Playable length in samples: max(end_position - pre_skip, 0).
std::int64_t playable_length(const Episode& e);
// Playable length in milliseconds, rounded toward zero.
std::int64_t duration_ms(const Episode& e);
// max(ms, 0) * 48000 / 1000, saturating for absurd inputs.
std::int64_t ms_to_samples(std::int64_t ms);
// samples * 1000 / 48000 (integer division).
std::int64_t samples_to_ms(std::int64_t samples);

}  // namespace vexa::audio
