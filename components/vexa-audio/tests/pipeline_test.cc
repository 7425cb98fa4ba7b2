#include "vexa/audio/playback_stream.h"
#include "vexa/audio/testing/virtual_output.h"

#include "test_episodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace vexa::audio {
namespace {

using testing::VirtualOutput;

std::vector<float> read_all(const EpisodePtr& ep, std::int64_t from = 0) {
  auto s = OpusSource::create(ep);
  s->seek(from);
  std::vector<float> out;
  while (s->read(out, 960) > 0) {
  }
  return out;
}

// Frequency of a steady tone by counting rising zero crossings, interpolated between samples.
double tone_frequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      else ++crossings;
      last = t;
    }
  }
  return crossings * rate / (last - first);
}

// Pumps and drains a stream until it is finished, ticking exactly what the ring holds.
void play_to_end(PlaybackStream& s, VirtualOutput& device) {
  for (int guard = 0; guard < 100000 && !s.finished(); ++guard) {
    s.pump();
    const std::size_t queued = static_cast<std::size_t>(s.frames_pushed() - s.frames_played());
    device.tick(std::min<std::size_t>(queued, 1024));
  }
  ASSERT_TRUE(s.finished());
}

// A device that plays at `rate` frames a second.
VirtualOutput::Options at_rate(std::uint32_t rate) {
  VirtualOutput::Options o;
  o.sample_rate = rate;
  return o;
}

std::unique_ptr<PlaybackStream> open(const EpisodePtr& ep, VirtualOutput& device, std::int64_t position = 0, float rate = 1.0f) {
  auto s = PlaybackStream::open(ep, position, rate, device, [](DeviceErrorKind) {});
  EXPECT_TRUE(s) << (s ? "" : open_error_text(s.error()));
  return s ? std::move(*s) : nullptr;
}

TEST(SpscRing, WrapsAroundAndTellsFullFromEmpty) {
  SpscRing ring(8);
  std::vector<float> in(20);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  EXPECT_EQ(ring.free_slots(), 8u);
  EXPECT_EQ(ring.push(in.data(), 20), 8u);
  EXPECT_EQ(ring.free_slots(), 0u);
  std::vector<float> out;
  auto take = [&](std::size_t n) {
    return ring.consume(n, [&](const float* p, std::size_t k) { out.insert(out.end(), p, p + k); });
  };
  EXPECT_EQ(take(5), 5u);
  EXPECT_EQ(ring.push(in.data() + 8, 12), 5u);  // wraps
  EXPECT_EQ(take(100), 8u);
  EXPECT_EQ(take(1), 0u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<float>(i));
}

TEST(SpscRing, OneProducerOneConsumerKeepOrder) {
  SpscRing ring(1024);
  constexpr std::size_t kTotal = 2'000'000;
  std::thread consumer([&] {
    std::size_t expected = 0;
    bool ordered = true;
    while (expected < kTotal) {
      ring.consume(333, [&](const float* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) ordered &= p[i] == static_cast<float>((expected + i) % 65536);
        expected += n;
      });
    }
    EXPECT_TRUE(ordered);
  });
  std::vector<float> block(500);
  std::size_t sent = 0;
  while (sent < kTotal) {
    const std::size_t n = std::min(block.size(), kTotal - sent);
    for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<float>((sent + i) % 65536);
    std::size_t done = 0;
    while (done < n) done += ring.push(block.data() + done, n - done);
    sent += n;
  }
  consumer.join();
}

TEST(Resampler, ChunksOf960BecomeTheDeviceRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t per_chunk;
  };
  for (const Case c : {Case{44100, 882}, Case{22050, 441}, Case{96000, 1920}, Case{32000, 640}}) {
    Resampler r(48000, c.rate);
    std::vector<float> in(960, 0.25f), out;
    for (int i = 0; i < 50; ++i) {
      const std::size_t before = out.size();
      r.process(in, out);
      EXPECT_EQ(out.size() - before, c.per_chunk) << c.rate;
    }
    // Unit gain at 0 Hz once the filter has filled.
    EXPECT_NEAR(out.back(), 0.25f, 1e-4) << c.rate;
  }
  // A tone keeps its frequency.
  Resampler r(48000, 44100);
  std::vector<float> tone(48000 * 2), out;
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0));
  for (std::size_t at = 0; at < tone.size(); at += 960) r.process(std::span(tone).subspan(at, 960), out);
  EXPECT_EQ(out.size(), 88200u);
  EXPECT_NEAR(tone_frequency(out, 1000, out.size(), 44100.0), 1000.0, 0.1);
}

TEST(TimeStretcher, KeepsPitchAndStretchesTime) {
  std::vector<float> tone(48000 * 4);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 48000.0));
  for (double factor : {0.75, 1.5, 2.0}) {
    TimeStretcher st;
    st.set_factor(factor);
    std::vector<float> out;
    for (std::size_t at = 0; at < tone.size(); at += 960) st.process(std::span(tone).subspan(at, 960), out);
    st.process({}, out);
    EXPECT_NEAR(static_cast<double>(out.size()), tone.size() / factor, 2.0) << factor;
    EXPECT_NEAR(tone_frequency(out, 4800, out.size() - 4800, 48000.0), 440.0, 2.0) << factor;
  }
}

TEST(PlaybackStream, BitExactAt48kHzRateOne) {
  auto ep = test::tone_episode(2 * 48000);
  VirtualOutput device;
  auto s = open(ep, device);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->marks().empty(), false);  // filled once before the device started
  play_to_end(*s, device);
  const auto want = read_all(ep);
  const auto got = device.captured_f32();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
  EXPECT_EQ(s->play_position(), playable_length(*ep));
}

TEST(PlaybackStream, At44100EachChunkBecomes882Frames) {
  // 1 s plus 100 samples: 50 full chunks and one padded chunk.
  auto ep = test::tone_episode(48000 + 100);
  VirtualOutput device(at_rate(44100));
  auto s = open(ep, device);
  ASSERT_TRUE(s);
  for (const auto& m : s->marks()) EXPECT_EQ(m.frame % 882, 0u);
  play_to_end(*s, device);
  EXPECT_EQ(s->frames_pushed(), 51u * 882);
  EXPECT_EQ(device.frames_rendered(), 51u * 882);
  // The padding does not move the position: it ends on the real samples.
  EXPECT_EQ(s->source_clock(), 48100.0);
  EXPECT_EQ(s->marks().back().position, 48100);
}

// The heard position at 44.1 kHz: the frames still queued count in 48 kHz source samples, and a
// block whose last frame has just been played is heard in full.
TEST(PlaybackStream, At44100TheHeardPositionCountsIn48kHzSamples) {
  auto ep = test::tone_episode(48000 + 100);
  VirtualOutput device(at_rate(44100));
  auto s = open(ep, device);
  ASSERT_TRUE(s);
  auto play_until = [&](std::uint64_t frame) {
    while (s->frames_played() < frame) {
      s->pump();
      device.tick(static_cast<std::size_t>(std::min(frame, s->frames_pushed()) - s->frames_played()));
    }
  };
  // Half a chunk (441 frames) before the end of the 50th chunk: 480 source samples behind it.
  play_until(50 * 882 - 441);
  EXPECT_EQ(s->play_position(), 48000 - 480);
  // The 50th chunk played to its last frame: the whole second is heard, not the padded chunk
  // after it less what it still holds.
  play_until(50 * 882);
  EXPECT_EQ(s->play_position(), 48000);
  play_to_end(*s, device);
  EXPECT_EQ(s->play_position(), 48100);

  // An episode shorter than one chunk, nothing played yet: its one padded block stands for 960
  // source samples ahead of a position of 100, and the heard position is 0, not below it.
  VirtualOutput device2(at_rate(44100));
  auto tiny = open(test::tone_episode(100), device2);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->play_position(), 0);
}

// The ring holds half a second at the device rate, at least 16384 samples, and is refilled only
// while 8192 slots or more are free: after the fill before the device starts, it holds whole
// device blocks up to the first that leaves fewer than 8192 slots free.
TEST(PlaybackStream, TheRingHoldsHalfASecondAndRefillsBelow8192FreeSlots) {
  struct Case {
    std::uint32_t rate;
    std::size_t capacity;
    std::uint64_t queued;  // frames per 960-sample chunk times the blocks needed
  };
  for (const Case c : {Case{22050, 16384, 19 * 441}, Case{44100, 22050, 16 * 882}, Case{48000, 24000, 17 * 960},
                       Case{96000, 48000, 21 * 1920}}) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(ring_capacity(c.rate), c.capacity);
    VirtualOutput device(at_rate(c.rate));
    auto s = open(test::tone_episode(10 * 48000), device);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frames_pushed(), c.queued);
    s->pump();  // fewer than 8192 free: nothing more
    EXPECT_EQ(s->frames_pushed(), c.queued);
    EXPECT_EQ(s->pending(), 0u);
  }
}

// At any rate the stretched samples may stand for a little more than the source; the heard
// position stops at the episode's length.
TEST(PlaybackStream, TheHeardPositionNeverPassesTheEnd) {
  auto ep = test::tone_episode(4 * 48000 + 333);
  const std::int64_t length = playable_length(*ep);
  for (float rate : {0.75f, 1.25f, 1.5f, 2.0f}) {
    SCOPED_TRACE(rate);
    VirtualOutput device;
    auto s = open(ep, device, 0, rate);
    ASSERT_TRUE(s);
    std::int64_t last = 0;
    for (int guard = 0; guard < 100000 && !s->finished(); ++guard) {
      s->pump();
      for (const auto& m : s->marks()) ASSERT_LE(m.position, length);
      device.tick(std::min<std::size_t>(static_cast<std::size_t>(s->frames_pushed() - s->frames_played()), 1024));
      ASSERT_GE(s->play_position(), last);
      last = s->play_position();
    }
    ASSERT_TRUE(s->finished());
    EXPECT_LE(last, length);
    EXPECT_GE(last, length - 1);
  }
}

TEST(PlaybackStream, EveryChannelGetsTheSampleInEachFormat) {
  auto ep = test::tone_episode(9600);
  const auto want = read_all(ep);
  struct Case {
    SampleFormat format;
    std::uint16_t channels;
  };
  for (const Case c : {Case{SampleFormat::F32, 2}, Case{SampleFormat::F32, 6}, Case{SampleFormat::I16, 2},
                       Case{SampleFormat::U16, 1}, Case{SampleFormat::I8, 2}, Case{SampleFormat::U8, 1},
                       Case{SampleFormat::I32, 2}, Case{SampleFormat::U32, 1}, Case{SampleFormat::F64, 2}}) {
    VirtualOutput::Options o;
    o.channels = c.channels;
    o.format = c.format;
    VirtualOutput device(o);
    auto s = open(ep, device);
    ASSERT_TRUE(s);
    play_to_end(*s, device);
    const auto bytes = device.captured_bytes();
    const std::size_t bps = bytes_per_sample(c.format);
    ASSERT_EQ(bytes.size(), want.size() * c.channels * bps);
    for (std::size_t i = 0; i < want.size(); ++i) {
      const std::uint8_t* frame = bytes.data() + i * c.channels * bps;
      for (std::uint16_t ch = 1; ch < c.channels; ++ch) ASSERT_EQ(std::memcmp(frame, frame + ch * bps, bps), 0);
      std::int64_t v = 0;
      double d = 0;
      switch (c.format) {
        case SampleFormat::F32: { float f; std::memcpy(&f, frame, 4); ASSERT_EQ(f, want[i]); break; }
        case SampleFormat::F64: std::memcpy(&d, frame, 8); ASSERT_EQ(d, static_cast<double>(want[i])); break;
        case SampleFormat::I16: { std::int16_t x; std::memcpy(&x, frame, 2); ASSERT_EQ(x, to_i16(want[i])); break; }
        case SampleFormat::U16: { std::uint16_t x; std::memcpy(&x, frame, 2); v = x; ASSERT_EQ(v - 32768, to_i16(want[i])); break; }
        case SampleFormat::I8: { std::int8_t x; std::memcpy(&x, frame, 1); ASSERT_EQ(x, to_i8(want[i])); break; }
        case SampleFormat::U8: ASSERT_EQ(static_cast<int>(frame[0]) - 128, to_i8(want[i])); break;
        case SampleFormat::I32: { std::int32_t x; std::memcpy(&x, frame, 4); ASSERT_EQ(x, to_i32(want[i])); break; }
        case SampleFormat::U32: { std::uint32_t x; std::memcpy(&x, frame, 4); ASSERT_EQ(static_cast<std::int64_t>(x) - 2147483648LL, to_i32(want[i])); break; }
        default: break;
      }
    }
  }
}

TEST(PlaybackStream, ConversionsAndSilence) {
  EXPECT_EQ(to_i16(1.0f), 32767);
  EXPECT_EQ(to_i16(-1.0f), -32768);
  EXPECT_EQ(to_i16(0.99999f), 32767);
  EXPECT_EQ(to_i16(-0.00002f), 0);  // truncated toward zero
  EXPECT_EQ(to_i8(1.0f), 127);
  EXPECT_EQ(to_i8(-1.0f), -128);
  EXPECT_EQ(to_i32(1.0f), 2147483647);
  EXPECT_EQ(to_i32(-1.0f), -2147483647 - 1);
  EXPECT_EQ(to_i32(std::nanf("")), 0);

  // An empty ring plays the format's silence and counts nothing. Silence as the device stores it
  // (little-endian): the unsigned formats sit at half their range.
  struct Silence {
    SampleFormat format;
    std::vector<std::uint8_t> bytes;
  };
  const Silence silences[] = {
      {SampleFormat::F32, {0, 0, 0, 0}},          {SampleFormat::F64, {0, 0, 0, 0, 0, 0, 0, 0}},
      {SampleFormat::I16, {0x00, 0x00}},          {SampleFormat::U16, {0x00, 0x80}},
      {SampleFormat::I8, {0x00}},                 {SampleFormat::U8, {0x80}},
      {SampleFormat::I32, {0x00, 0x00, 0x00, 0x00}}, {SampleFormat::U32, {0x00, 0x00, 0x00, 0x80}},
  };
  for (const Silence& c : silences) {
    SCOPED_TRACE(static_cast<int>(c.format));
    SpscRing ring(16);
    std::atomic<std::uint64_t> played{0};
    DeviceRenderer r(ring, played, 2, c.format);
    std::vector<std::uint8_t> buf(4 * 2 * c.bytes.size(), 0x33);
    r.render(buf.data(), 4);
    EXPECT_EQ(played.load(), 0u);
    for (std::size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], c.bytes[i % c.bytes.size()]) << i;
  }
}

TEST(PlaybackStream, OpenFailuresGiveTheirErrors) {
  auto ep = test::tone_episode(9600);
  auto error = [&](VirtualOutput::Options o, EpisodePtr e) {
    VirtualOutput device(o);
    auto s = PlaybackStream::open(e, 0, 1.0f, device, [](DeviceErrorKind) {});
    return s ? std::string("ok") : std::string(open_error_text(s.error()));
  };
  VirtualOutput::Options o;
  EXPECT_EQ(error(o, nullptr), "no_episode");
  for (SampleFormat f : {SampleFormat::I24, SampleFormat::I64, SampleFormat::U64, SampleFormat::Dsd}) {
    o.format = f;
    EXPECT_EQ(error(o, ep), "no_device");
  }
  o = {};
  o.present = false;
  EXPECT_EQ(error(o, ep), "no_device");
  o = {};
  o.fail_open = true;
  EXPECT_EQ(error(o, ep), "no_device");
  o = {};
  o.fail_start = true;
  EXPECT_EQ(error(o, ep), "no_device");
}

TEST(PlaybackStream, FinishedOnlyAfterTheLastFramePlays) {
  auto ep = test::tone_episode(48000);
  VirtualOutput device;
  auto s = open(ep, device);
  ASSERT_TRUE(s);
  const auto length = static_cast<std::uint64_t>(playable_length(*ep));
  while (!s->exhausted() || s->pending() > 0) {
    s->pump();
    EXPECT_FALSE(s->finished());
    device.tick(std::min<std::uint64_t>(1000, s->frames_pushed() - s->frames_played()));
  }
  ASSERT_EQ(s->frames_pushed(), length);
  while (s->frames_played() + 1 < length) {
    device.tick(1);
    s->pump();
    ASSERT_FALSE(s->finished());
  }
  device.tick(1);
  EXPECT_TRUE(s->finished());
}

TEST(PlaybackStream, PositionTrailsTheRing) {
  auto ep = test::tone_episode(10 * 48000);
  VirtualOutput device;
  auto s = open(ep, device);
  ASSERT_TRUE(s);
  // Nothing played yet: the heard position is where playback starts, though the ring is full.
  EXPECT_GE(s->frames_pushed(), 16000u);
  EXPECT_EQ(s->play_position(), 0);
  device.tick(4800);
  EXPECT_EQ(s->play_position(), 4800);
  // An empty ring: silence, and the position stays put.
  device.tick(static_cast<std::size_t>(s->frames_pushed() - s->frames_played()));
  const auto at = s->play_position();
  EXPECT_EQ(at, static_cast<std::int64_t>(s->frames_pushed()));
  device.tick(5000);
  EXPECT_EQ(s->play_position(), at);

  // From a later position at rate 1.5 the position advances 1.5 source samples per frame.
  VirtualOutput device2;
  auto fast = open(ep, device2, 48000, 1.5f);
  ASSERT_TRUE(fast);
  device2.tick(3200);
  EXPECT_NEAR(static_cast<double>(fast->play_position()), 48000 + 4800, 2.0);
}

TEST(PlaybackStream, RateOnePointFiveKeepsThePitch) {
  auto ep = test::tone_episode(4 * 48000, 440.0);
  VirtualOutput device;
  auto s = open(ep, device, 0, 1.5f);
  ASSERT_TRUE(s);
  play_to_end(*s, device);
  const auto out = device.captured_f32();
  // 192,000 source samples stretch to about 128,000; the clock still covers the source.
  EXPECT_NEAR(static_cast<double>(out.size()), 128000.0, 960.0);
  EXPECT_NEAR(s->source_clock(), 192000.0, 1500.0);
  EXPECT_NEAR(tone_frequency(out, 4800, out.size() - 4800, 48000.0), 440.0, 2.0);

  // At 44.1 kHz the stretched samples reach the resampler in whole 960-sample chunks, padded only
  // at the end: about 128,000 stretched samples make about 128,000 x 44,100 / 48,000 frames.
  VirtualOutput device2(at_rate(44100));
  auto s2 = open(ep, device2, 0, 1.5f);
  ASSERT_TRUE(s2);
  play_to_end(*s2, device2);
  EXPECT_EQ(s2->frames_pushed() % 882, 0u);
  EXPECT_NEAR(static_cast<double>(s2->frames_pushed()), 128000.0 * 44100 / 48000, 2 * 882.0);
}

TEST(PlaybackStream, RateChangeToOneBypassesTheStretcher) {
  auto ep = test::tone_episode(4 * 48000, 440.0);
  VirtualOutput device;
  auto s = open(ep, device, 0, 1.5f);
  ASSERT_TRUE(s);
  s->set_rate(1.0f);
  play_to_end(*s, device);
  // What follows the switch is the source itself, sample for sample.
  const auto out = device.captured_f32();
  const auto source = read_all(ep);
  const std::size_t tail = 48000;
  EXPECT_EQ(std::memcmp(out.data() + out.size() - tail, source.data() + source.size() - tail, tail * sizeof(float)), 0);
}

}  // namespace
}  // namespace vexa::audio
