#include "vexa/audio/episode.h"

#include <opus.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vexa::audio {
namespace {

constexpr std::size_t kPageHeaderBytes = 27;
constexpr std::uint8_t kFlagContinued = 0x01;
constexpr std::uint8_t kFlagEndOfStream = 0x04;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int64_t>(v);
}

// A packet assembled by the page walk: a range of the episode's byte buffer, and the granule
// position of the page on which it completed when it was the last packet to complete there.
struct RawPacket {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::int64_t granule = -1;
};

struct Walk {
  std::vector<RawPacket> packets;
  std::int64_t max_granule = -1;
};

// Walks the pages from offset 0, appending every completed packet's bytes to `bytes`.
std::expected<Walk, ProbeError> walk_pages(std::span<const std::uint8_t> file,
                                           std::vector<std::uint8_t>& bytes) {
  Walk walk;
  std::size_t at = 0;
  bool have_serial = false;
  std::uint32_t serial = 0;
  bool pending = false;       // a packet continues into the next page
  std::size_t current = 0;    // offset in `bytes` where the packet being assembled began
  // An empty buffer has no pages (and so no packets); otherwise the walk ends after an
  // end-of-stream page or exactly at the end of the buffer.
  while (at < file.size()) {
    if (file.size() - at < kPageHeaderBytes) return std::unexpected(ProbeError::TruncatedPage);
    const std::uint8_t* h = file.data() + at;
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return std::unexpected(ProbeError::NotAnOggPage);
    const std::uint8_t flags = h[5];
    const std::int64_t granule = le64(h + 6);
    const std::uint32_t page_serial = le32(h + 14);
    const std::size_t segments = h[26];
    if (file.size() - at - kPageHeaderBytes < segments) return std::unexpected(ProbeError::TruncatedPage);
    const std::uint8_t* lacing = h + kPageHeaderBytes;
    std::size_t body_size = 0;
    for (std::size_t i = 0; i < segments; ++i) body_size += lacing[i];
    const std::size_t body_at = at + kPageHeaderBytes + segments;
    if (file.size() - body_at < body_size) return std::unexpected(ProbeError::TruncatedPage);

    if (!have_serial) {
      have_serial = true;
      serial = page_serial;
    } else if (page_serial != serial) {
      return std::unexpected(ProbeError::MoreThanOneStream);
    }
    if (pending && !(flags & kFlagContinued)) return std::unexpected(ProbeError::BrokenPacket);
    if (!pending) current = bytes.size();

    const std::uint8_t* body = file.data() + body_at;
    std::size_t completed_on_page = 0;
    for (std::size_t i = 0; i < segments; ++i) {
      const std::uint8_t v = lacing[i];
      bytes.insert(bytes.end(), body, body + v);
      body += v;
      if (v < 255) {
        walk.packets.push_back({current, bytes.size() - current, -1});
        current = bytes.size();
        ++completed_on_page;
        pending = false;
      } else {
        pending = true;
      }
    }
    if (granule >= 0) {
      if (completed_on_page > 0) walk.packets.back().granule = granule;
      walk.max_granule = std::max(walk.max_granule, granule);
    }

    at = body_at + body_size;
    if ((flags & kFlagEndOfStream) || at == file.size()) break;
  }
  // A packet still pending here is dropped: its bytes stay unreferenced at the end of `bytes`.
  if (pending) bytes.resize(current);
  return walk;
}

std::expected<void, ProbeError> check_headers(const std::vector<std::uint8_t>& bytes,
                                              const Walk& walk) {
  if (walk.packets.size() < 3) return std::unexpected(ProbeError::NoAudio);
  const RawPacket& head = walk.packets[0];
  const std::uint8_t* h = bytes.data() + head.offset;
  if (head.size < 19 || std::memcmp(h, "OpusHead", 8) != 0) return std::unexpected(ProbeError::NoOpusHead);
  if (h[8] > 15) return std::unexpected(ProbeError::UnsupportedVersion);
  if ((h[9] != 1 && h[9] != 2) || h[18] != 0) return std::unexpected(ProbeError::UnsupportedChannelMapping);
  const RawPacket& tags = walk.packets[1];
  if (tags.size < 8 || std::memcmp(bytes.data() + tags.offset, "OpusTags", 8) != 0) {
    return std::unexpected(ProbeError::NoOpusTags);
  }
  return {};
}

std::int64_t packet_samples(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > static_cast<std::size_t>(std::numeric_limits<opus_int32>::max())) return 0;
  const int n = opus_packet_get_nb_samples(data, static_cast<opus_int32>(size), kSampleRate);
  return n > 0 ? n : 0;
}

}  // namespace

std::string_view probe_error_text(ProbeError e) {
  switch (e) {
    case ProbeError::TruncatedPage: return "truncated page";
    case ProbeError::NotAnOggPage: return "not an ogg page";
    case ProbeError::MoreThanOneStream: return "more than one stream";
    case ProbeError::BrokenPacket: return "broken packet";
    case ProbeError::NoAudio: return "no audio";
    case ProbeError::NoOpusHead: return "no OpusHead";
    case ProbeError::UnsupportedVersion: return "unsupported version";
    case ProbeError::UnsupportedChannelMapping: return "unsupported channel mapping";
    case ProbeError::NoOpusTags: return "no OpusTags";
  }
  return "no audio";
}

std::expected<EpisodePtr, ProbeError> probe_episode(std::vector<std::uint8_t> file) {
  auto episode = std::make_shared<Episode>();
  // Every packet byte comes from the file, so one reservation holds them all.
  episode->packet_bytes.reserve(file.size());
  auto walk = walk_pages(file, episode->packet_bytes);
  // The file is not needed past the walk; release it before the index is built.
  std::vector<std::uint8_t>().swap(file);
  if (!walk) return std::unexpected(walk.error());
  if (auto ok = check_headers(episode->packet_bytes, *walk); !ok) return std::unexpected(ok.error());

  const auto& raw = walk->packets;
  const std::uint8_t* head = episode->packet_bytes.data() + raw[0].offset;
  episode->pre_skip = le16(head + 10);
  episode->gain_db = static_cast<float>(static_cast<std::int16_t>(le16(head + 16))) / 256.0f;
  episode->channels = head[9];

  std::vector<std::int64_t> samples(raw.size(), 0);
  for (std::size_t i = 2; i < raw.size(); ++i) {
    samples[i] = packet_samples(episode->packet_bytes.data() + raw[i].offset, raw[i].size);
  }

  // The first packet that carries a granule position fixes where the stream begins.
  std::int64_t position = 0;
  std::int64_t sum = 0;
  for (std::size_t i = 2; i < raw.size(); ++i) {
    sum += samples[i];
    if (raw[i].granule >= 0) {
      position = std::max<std::int64_t>(raw[i].granule - sum, 0);
      break;
    }
  }

  episode->packets.reserve(raw.size() - 2);
  for (std::size_t i = 2; i < raw.size(); ++i) {
    if (samples[i] <= 0) continue;
    episode->packets.push_back({position, samples[i], raw[i].offset, raw[i].size});
    position += samples[i];
  }
  if (episode->packets.empty()) return std::unexpected(ProbeError::NoAudio);

  // The final granule trims the last packet (end trimming) but never extends the stream.
  const std::int64_t decoded_end = position;
  const std::int64_t g = walk->max_granule;
  episode->end_position = g > episode->pre_skip ? std::min(g, decoded_end) : decoded_end;
  return EpisodePtr(std::move(episode));
}

std::int64_t playable_length(const Episode& e) {
  return std::max<std::int64_t>(e.end_position - e.pre_skip, 0);
}

std::int64_t duration_ms(const Episode& e) { return samples_to_ms(playable_length(e)); }

std::int64_t ms_to_samples(std::int64_t ms) {
  if (ms <= 0) return 0;
  constexpr std::int64_t per_ms = kSampleRate / 1000;
  if (ms > std::numeric_limits<std::int64_t>::max() / per_ms) return std::numeric_limits<std::int64_t>::max();
  return ms * per_ms;
}

std::int64_t samples_to_ms(std::int64_t samples) { return samples / (kSampleRate / 1000); }

}  // namespace vexa::audio
