/*
 * Builds Ogg Opus test files in memory, from a generated tone down to the final bytes.
 * make_episode encodes the tone, optionally repeats packets to reach a size, works out granule
 * positions and puts two header pages ahead of the paginated audio. The result stays a list of
 * Page values until write_pages serializes it, so a caller can alter pages in between and still
 * get matching checksums. No state is shared between calls.
 */
#include "episode_gen.h"

#include <ogg/ogg.h>
#include <opus.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vexa::episode_gen {
namespace {

// Shifting bytes out low end first gives little-endian output on any host: 312 (0x0138) becomes 38
// 01.
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& v, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

}  // namespace

// Each page's lacing must hold at most 255 entries, since its count is stored in one byte.
std::vector<std::uint8_t> write_pages(const std::vector<Page>& pages) {
  std::vector<std::uint8_t> out;
  for (const Page& p : pages) {
    std::vector<std::uint8_t> header = {'O', 'g', 'g', 'S', 0, p.flags};
    // A granule of -1 becomes eight FF bytes, Ogg's mark for a page on which no packet ends.
    put64(header, static_cast<std::uint64_t>(p.granule));
    put32(header, p.serial);
    put32(header, p.sequence);
    // Placeholder for the CRC, which ogg_page_checksum_set fills in inside `header`; header bytes
    // must therefore be copied to `out` only after that call.
    put32(header, 0);
    header.push_back(static_cast<std::uint8_t>(p.lacing.size()));
    header.insert(header.end(), p.lacing.begin(), p.lacing.end());
    std::vector<std::uint8_t> body = p.body;
    ogg_page page{header.data(), static_cast<long>(header.size()), body.data(), static_cast<long>(body.size())};
    ogg_page_checksum_set(&page);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

std::vector<std::uint8_t> opus_head(std::uint8_t channels, std::uint16_t pre_skip, std::int16_t gain_q78,
                                    std::uint8_t version, std::uint8_t mapping) {
  std::vector<std::uint8_t> v = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', version, channels};
  put16(v, pre_skip);
  put32(v, 48000);
  // The cast keeps the two's complement bits, so -256 (-1 dB in Q7.8) is written as 00 FF.
  put16(v, static_cast<std::uint16_t>(gain_q78));
  v.push_back(mapping);
  return v;
}

std::vector<std::uint8_t> opus_tags() {
  std::vector<std::uint8_t> v = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  const std::string vendor = "vexa-episode-gen";
  put32(v, static_cast<std::uint32_t>(vendor.size()));
  v.insert(v.end(), vendor.begin(), vendor.end());
  // Zero user comments follow the vendor string.
  put32(v, 0);
  return v;
}

std::vector<float> sine(double hz, std::size_t frames, float amplitude, int channels) {
  std::vector<float> v(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    const float s = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0));
    for (int c = 0; c < channels; ++c) v[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = s;
  }
  return v;
}

// Feeds the encoder 960-sample frames (20 ms at 48 kHz) until input plus lookahead is covered.
// With 144000 samples and a lookahead of 312, 144312 samples need 151 packets.
Encoded encode(const std::vector<float>& pcm, int channels, int bitrate) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &err);
  if (!enc || err != OPUS_OK) throw std::runtime_error("opus_encoder_create failed");
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
  Encoded out;
  out.lookahead = lookahead;
  const std::size_t frames = pcm.size() / static_cast<std::size_t>(channels);
  const std::size_t total = frames + static_cast<std::size_t>(lookahead);
  std::vector<float> frame(960 * static_cast<std::size_t>(channels));
  std::vector<std::uint8_t> buf(4000);
  for (std::size_t at = 0; at < total; at += 960) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const std::size_t idx = at * static_cast<std::size_t>(channels) + i;
      // Past the end of the input, silence fills the frame, which pushes the delayed tail of the
      // tone out of the encoder.
      frame[i] = idx < pcm.size() ? pcm[idx] : 0.0f;
    }
    const int n = opus_encode_float(enc, frame.data(), 960, buf.data(), static_cast<opus_int32>(buf.size()));
    if (n < 0) throw std::runtime_error("opus_encode_float failed");
    out.packets.emplace_back(buf.begin(), buf.begin() + n);
  }
  opus_encoder_destroy(enc);
  return out;
}

std::vector<Page> paginate(const std::vector<std::vector<std::uint8_t>>& packets,
                           const std::vector<std::int64_t>& granules, std::size_t packets_per_page,
                           std::uint32_t serial, std::uint32_t first_sequence) {
  std::vector<Page> pages;
  Page page;
  page.serial = serial;
  page.sequence = first_sequence;
  std::size_t on_page = 0;
  // Closes the current page and starts the next with the following sequence number. The new page's
  // granule returns to -1 until a packet ends on it.
  auto flush = [&](bool continued_next) {
    pages.push_back(page);
    page = Page{};
    page.serial = serial;
    page.sequence = first_sequence + static_cast<std::uint32_t>(pages.size());
    page.flags = continued_next ? kContinued : 0;
    on_page = 0;
  };
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    std::size_t left = p.size();
    std::size_t at = 0;
    while (true) {
      // A full page is closed before the next lacing value is added. `at > 0` means the current
      // packet has already begun, so the new page is flagged as continued.
      if (page.lacing.size() == 255) flush(at > 0);
      const std::size_t v = std::min<std::size_t>(left, 255);
      page.lacing.push_back(static_cast<std::uint8_t>(v));
      page.body.insert(page.body.end(), p.begin() + static_cast<std::ptrdiff_t>(at), p.begin() + static_cast<std::ptrdiff_t>(at + v));
      at += v;
      left -= v;
      // A value below 255 ends a packet, so a 510-byte packet is laced 255, 255, 0; stopping at
      // `left == 0` would lose that final 0.
      if (v < 255) break;
    }
    page.granule = i < granules.size() ? granules[i] : -1;
    // A packet counts on the page where it ends. A `packets_per_page` of 0 never matches here,
    // leaving only the lacing limit to split pages.
    if (++on_page == packets_per_page) flush(false);
  }
  if (!page.lacing.empty()) pages.push_back(page);
  return pages;
}

Generated make_episode(const EpisodeSpec& spec) {
  Generated g;
  g.pcm = sine(spec.tone_hz, static_cast<std::size_t>(spec.samples), spec.amplitude, spec.channels);
  Encoded enc = encode(g.pcm, spec.channels, spec.bitrate);
  g.pre_skip = enc.lookahead;
  g.packets = std::move(enc.packets);
  if (spec.target_bytes > 0 && !g.packets.empty()) {
    std::size_t bytes = 0;
    // Estimates the stored size as data plus lacing bytes, leaving out page headers: a 300-byte
    // packet counts as 302.
    for (const auto& p : g.packets) bytes += p.size() + 1 + p.size() / 255;
    const std::size_t base = g.packets.size();
    for (std::size_t i = 0; bytes < spec.target_bytes; ++i) {
      // `base` stays fixed, so the original packets repeat in order; `g.pcm` still holds only the
      // tone encoded once.
      g.packets.push_back(g.packets[i % base]);
      bytes += g.packets.back().size() + 1 + g.packets.back().size() / 255;
    }
  }
  const std::int64_t decoded_end = static_cast<std::int64_t>(g.packets.size()) * 960;
  const std::int64_t playable = spec.target_bytes > 0 ? decoded_end - g.pre_skip : spec.samples;
  // A `trim` of 0 or more is used as the absolute final granule, without adding the pre-skip.
  g.last_granule = spec.trim >= 0 ? spec.trim : g.pre_skip + playable;

  std::vector<std::int64_t> granules(g.packets.size());
  for (std::size_t i = 0; i < g.packets.size(); ++i) {
    // Granules count decoded samples including the pre-skip, capped at the end: with 151 packets
    // and a last granule of 144312, the final one gets 144312 instead of 144960.
    granules[i] = std::min<std::int64_t>(static_cast<std::int64_t>(i + 1) * 960, g.last_granule);
  }
  // Needed when `trim` lies beyond the decoded samples, where the cap alone would leave the last
  // granule too low.
  if (!granules.empty()) granules.back() = g.last_granule;

  const std::uint32_t serial = Page{}.serial;
  Page head;
  head.flags = kBeginOfStream;
  head.granule = 0;
  head.serial = serial;
  auto h = opus_head(static_cast<std::uint8_t>(spec.channels), static_cast<std::uint16_t>(g.pre_skip), spec.gain_q78,
                     spec.version);
  // The header is 19 bytes, so one lacing value below 255 both holds and ends the packet.
  head.lacing = {static_cast<std::uint8_t>(h.size())};
  head.body = h;
  Page tags;
  tags.granule = 0;
  tags.serial = serial;
  tags.sequence = 1;
  auto t = opus_tags();
  tags.lacing = {static_cast<std::uint8_t>(t.size())};
  tags.body = t;
  g.pages = {head, tags};
  // Audio starts at sequence 2 because the two header pages take 0 and 1.
  auto audio = paginate(g.packets, granules, spec.packets_per_page, serial, 2);
  if (spec.end_of_stream && !audio.empty()) audio.back().flags |= kEndOfStream;
  g.pages.insert(g.pages.end(), audio.begin(), audio.end());
  return g;
}

std::vector<std::uint8_t> make_episode_bytes(const EpisodeSpec& spec) { return write_pages(make_episode(spec).pages); }

}  // namespace vexa::episode_gen
