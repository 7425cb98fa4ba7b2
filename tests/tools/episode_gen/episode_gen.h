// Ogg Opus episode generator for tests and benchmarks: encodes test tones with libopus and lays
// the packets out on Ogg pages with every detail under the caller's control (pre-skip, output
// gain, header fields, packets per page, granule positions, flags, serial numbers), so that tests
// can build exact cases: a trimmed last granule, a packet over three pages, broken packets, two
// serial numbers, stray bytes after the end. Pages are written with valid CRCs (libogg).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa::episode_gen {

inline constexpr std::uint8_t kContinued = 0x01;
inline constexpr std::uint8_t kBeginOfStream = 0x02;
inline constexpr std::uint8_t kEndOfStream = 0x04;

struct Page {
  std::uint8_t flags = 0;
  std::int64_t granule = -1;
  std::uint32_t serial = 0x56455841;  // "VEXA"
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> lacing;
  std::vector<std::uint8_t> body;
};

// The file bytes of `pages`, each with its CRC.
std::vector<std::uint8_t> write_pages(const std::vector<Page>& pages);

std::vector<std::uint8_t> opus_head(std::uint8_t channels, std::uint16_t pre_skip, std::int16_t gain_q78,
                                    std::uint8_t version = 1, std::uint8_t mapping = 0);
std::vector<std::uint8_t> opus_tags();

// A sine tone, interleaved when channels > 1.
std::vector<float> sine(double hz, std::size_t frames, float amplitude, int channels = 1);

struct Encoded {
  std::vector<std::vector<std::uint8_t>> packets;  // 20 ms each
  int lookahead = 0;                                // the encoder's delay: the pre-skip to use
};
// Encodes `pcm` (48 kHz, interleaved) in 20 ms packets, first prepending nothing and padding the
// end with silence so that `frames` + lookahead samples are covered.
Encoded encode(const std::vector<float>& pcm, int channels, int bitrate);

// Lays packets out on pages: each page takes up to `packets_per_page` packets (a packet longer
// than 255 * 255 bytes continues on the next page). `granules[i]` is the granule position to
// write when packet i is the last one completed on its page.
std::vector<Page> paginate(const std::vector<std::vector<std::uint8_t>>& packets,
                           const std::vector<std::int64_t>& granules, std::size_t packets_per_page,
                           std::uint32_t serial, std::uint32_t first_sequence);

struct EpisodeSpec {
  double tone_hz = 440.0;
  float amplitude = 0.5f;
  std::int64_t samples = 144000;  // playable length at 48 kHz
  int channels = 1;
  std::int16_t gain_q78 = 0;
  std::uint8_t version = 1;
  int bitrate = 64000;
  std::size_t packets_per_page = 10;
  std::int64_t trim = -1;           // last granule = pre-skip + samples - ... ; -1: exactly the samples
  bool end_of_stream = true;
  std::size_t target_bytes = 0;     // > 0: repeat the encoded packets until the file is about this big
};

struct Generated {
  std::vector<Page> pages;
  std::vector<float> pcm;           // the tone that was encoded
  std::vector<std::vector<std::uint8_t>> packets;  // the audio packets in order
  int pre_skip = 0;
  std::int64_t last_granule = 0;
};

Generated make_episode(const EpisodeSpec& spec);
std::vector<std::uint8_t> make_episode_bytes(const EpisodeSpec& spec);

}  // namespace vexa::episode_gen
