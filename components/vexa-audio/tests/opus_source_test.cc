/*
 * Checks OpusSource, which decodes an indexed episode to mono float samples, against plain decodes
 * of the same material. Sources are created from a parsed episode, optionally moved with seek, and
 * drained with read, which appends to the caller's vector and returns 0 at the end. position
 * counts from the decoded start, while playable_position counts from the end of the pre-skip.
 */
#include "vexa/audio/opus_source.h"

#include "test_episodes.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>

namespace vexa::audio {
namespace {

namespace gen = vexa::episode_gen;

std::vector<float> read_all(OpusSource& s) {
  std::vector<float> out;
  while (s.read(out, 960) > 0) {
  }
  return out;
}

TEST(OpusSource, SeeksMatchAContinuousDecode) {
  auto ep = test::tone_episode(20 * 48000, 440.0);
  auto whole = OpusSource::create(ep);
  ASSERT_TRUE(whole);
  const auto reference = read_all(*whole);
  ASSERT_EQ(static_cast<std::int64_t>(reference.size()), playable_length(*ep));

  // Targets inside the first half second restart at packet 0; later ones half a second early.
  for (std::int64_t target : {std::int64_t{0}, std::int64_t{1}, std::int64_t{12000}, std::int64_t{23999},
                              std::int64_t{480000}, std::int64_t{480001}, std::int64_t{777777},
                              playable_length(*ep) - 100}) {
    // A fresh source per target, so no decoder state from an earlier seek can hide a bad restart.
    auto s = OpusSource::create(ep);
    ASSERT_TRUE(s);
    s->seek(target);
    EXPECT_EQ(s->playable_position(), target);
    std::vector<float> got;
    s->read(got, 4800);
    // The last target has 100 samples left, so the read of 4,800 comes back short.
    ASSERT_EQ(got.size(), std::min<std::size_t>(4800, reference.size() - static_cast<std::size_t>(target)));
    float worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - reference[static_cast<std::size_t>(target) + i]));
    // A small tolerance, because a decoder restarted half a second early converges on the
    // continuous decode without having to match it bit for bit.
    EXPECT_LE(worst, 1e-5f) << "target " << target;
  }
}

TEST(OpusSource, PreSkipIsNeverDelivered) {
  auto ep = test::tone_episode(48000);
  ASSERT_GT(ep->pre_skip, 0);
  auto s = OpusSource::create(ep);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->position(), ep->pre_skip);
  EXPECT_EQ(s->playable_position(), 0);
  // A plain decode of the first packet: the source starts at its sample `pre_skip`.
  int err = 0;
  OpusDecoder* d = opus_decoder_create(48000, 1, &err);
  // 5,760 samples are 120 ms at 48 kHz, the longest an Opus packet can last.
  std::vector<float> raw(5760);
  const auto first = ep->packet_data(ep->packets[0]);
  const int n = opus_decode_float(d, first.data(), static_cast<opus_int32>(first.size()), raw.data(), 5760, 0);
  opus_decoder_destroy(d);
  ASSERT_EQ(n, 960);
  std::vector<float> got;
  // Stops at the end of the first packet, as the plain decode holds nothing beyond it. Both
  // decoders start fresh, so the samples can be compared exactly.
  s->read(got, 960 - ep->pre_skip);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], raw[ep->pre_skip + i]) << i;
}

TEST(OpusSource, SeekBeyondTheEndAndTrimmedEnd) {
  auto g = gen::make_episode({});
  const std::int64_t decoded_end = static_cast<std::int64_t>(g.packets.size()) * 960;
  g.pages.back().granule = decoded_end - 500;  // trims into the last packet
  auto ep = test::parsed(g.pages);
  auto s = OpusSource::create(ep);
  ASSERT_TRUE(s);
  const auto all = read_all(*s);
  EXPECT_EQ(static_cast<std::int64_t>(all.size()), decoded_end - 500 - ep->pre_skip);
  EXPECT_EQ(s->position(), ep->end_position);

  // Seeks clamp at both ends: past the end leaves nothing to read, and a negative target lands on
  // 0.
  s->seek(playable_length(*ep) + 48000);
  EXPECT_EQ(s->playable_position(), playable_length(*ep));
  std::vector<float> none;
  EXPECT_EQ(s->read(none, 960), 0u);
  s->seek(-5000);
  EXPECT_EQ(s->playable_position(), 0);
}

TEST(OpusSource, GainIsAppliedAndClamped) {
  EXPECT_EQ(linear_gain(0.0f), 1.0f);
  // 6 dB is 10^(6/20) = 10^0.3, about 1.995.
  EXPECT_NEAR(linear_gain(6.0f), std::pow(10.0f, 0.3f), 1e-6);
  // An amplitude of 0.9 at +6 dB would reach about 1.8: clamped to 1.
  auto loud = test::tone_episode(48000, 440.0, 6 * 256, 0.9f);
  auto plain = test::tone_episode(48000, 440.0, 0, 0.9f);
  auto a = OpusSource::create(loud);
  auto b = OpusSource::create(plain);
  const auto la = read_all(*a);
  const auto pb = read_all(*b);
  ASSERT_EQ(la.size(), pb.size());
  float peak = 0;
  bool scaled = true;
  for (std::size_t i = 0; i < la.size(); ++i) {
    peak = std::max(peak, std::abs(la[i]));
    // The two episodes differ only in header gain, so the loud one must equal the plain one scaled
    // and then clamped. The peak of exactly 1 below proves that clamping took place.
    const float want = std::clamp(pb[i] * linear_gain(6.0f), -1.0f, 1.0f);
    if (std::abs(la[i] - want) > 1e-6f) scaled = false;
  }
  EXPECT_EQ(peak, 1.0f);
  EXPECT_TRUE(scaled);
}

TEST(OpusSource, CorruptPacketPlaysAsSilenceOfItsDuration) {
  auto g = gen::make_episode({});
  // Packet 50 replaced by a packet whose TOC says two 10 ms CELT frames (960 samples) but whose
  // payload cannot be split in two: libopus refuses it.
  const std::vector<std::uint8_t> broken = {static_cast<std::uint8_t>((30 << 3) | 1), 1, 2, 3};
  auto packets = g.packets;
  packets[50] = broken;
  std::vector<std::int64_t> granules(packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) granules[i] = static_cast<std::int64_t>(i + 1) * 960;
  // The other granules are the packet ends, (i + 1) x 960; the last keeps the generator's value so
  // that the episode is trimmed as before.
  granules.back() = g.last_granule;
  std::vector<gen::Page> pages(g.pages.begin(), g.pages.begin() + 2);
  auto audio = gen::paginate(packets, granules, 10, gen::Page{}.serial, 2);
  audio.back().flags |= gen::kEndOfStream;
  pages.insert(pages.end(), audio.begin(), audio.end());
  auto ep = test::parsed(pages);
  // The duration comes from the TOC, so the broken packet stays in the index and packet 51 keeps
  // its place.
  ASSERT_EQ(ep->packets.size(), packets.size());
  EXPECT_EQ(ep->packets[51].start, 51 * 960);

  auto s = OpusSource::create(ep);
  const auto all = read_all(*s);
  EXPECT_EQ(static_cast<std::int64_t>(all.size()), playable_length(*ep));
  // Turns the packet's decoded start, 48,000, into an index into the playable samples.
  const std::size_t from = 50 * 960 - ep->pre_skip;
  for (std::size_t i = from; i < from + 960; ++i) ASSERT_EQ(all[i], 0.0f) << i;
  EXPECT_NE(all[from + 960 + 480], 0.0f);  // the tone resumes in place
}

}  // namespace
}  // namespace vexa::audio
