// What narrated playback costs on one core:
// - realtime_x: a 60 s episode through the whole output pipeline at rate 1.5 into a 44.1 kHz
//   stereo device (decode, WSOLA stretch, resample, ring, device conversion), drained as fast as
//   the pipeline fills; audio seconds per wall second of work. Best of three.
// - seek_ms: opening the output at a position (the seek with its half-second pre-roll and the
//   first fill of the ring, so the first sample is ready to play); the worst of 20 positions.
// - probe_25mib_ms: parsing a 25 MiB episode (page walk, header checks, packet index); median of 5.
// The process pins itself to one CPU. The last line holds the figures as key=value pairs.
#include "vexa/audio/episode.h"
#include "vexa/audio/playback_stream.h"

#include "episode_gen.h"
#include "latency.h"

#include <sched.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace vexa::audio;
using Clock = std::chrono::steady_clock;

// A device that the benchmark drains itself, on its own thread, as fast as samples arrive.
class DrainOutput final : public AudioOutput {
 public:
  class Stream final : public OutputStream {
   public:
    bool start() override { return true; }
  };
  std::optional<OutputConfig> default_output() override { return OutputConfig{44100, 2, SampleFormat::F32}; }
  std::unique_ptr<OutputStream> open_stream(const OutputConfig&, RenderSource& render, DeviceErrorCallback) override {
    render_ = &render;
    return std::make_unique<Stream>();
  }
  void drain(std::size_t frames) {
    buffer_.resize(frames * 2);
    render_->render(buffer_.data(), frames);
  }

 private:
  RenderSource* render_ = nullptr;
  std::vector<float> buffer_;
};

double play_through(const EpisodePtr& ep, float rate) {
  DrainOutput out;
  const auto start = Clock::now();
  auto s = PlaybackStream::open(ep, 0, rate, out, [](DeviceErrorKind) {});
  if (!s) return 0;
  while (!(*s)->finished()) {
    (*s)->pump();
    out.drain(static_cast<std::size_t>((*s)->frames_pushed() - (*s)->frames_played()));
  }
  return vexa::bench::ms_since(start);
}

}  // namespace

int main() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);

  // A 60 s narration-like episode: a tone at a speech bit rate.
  vexa::episode_gen::EpisodeSpec spec;
  spec.samples = 60 * 48000;
  spec.bitrate = 32000;
  spec.tone_hz = 220.0;
  auto ep = probe_episode(vexa::episode_gen::make_episode_bytes(spec));
  if (!ep) return 1;
  const double audio_ms = static_cast<double>(duration_ms(**ep));

  double best = 1e300;
  for (int i = 0; i < 3; ++i) best = std::min(best, play_through(*ep, 1.5f));
  const double realtime_x = audio_ms / best;
  std::printf("pipeline: %.0f ms of audio at rate 1.5 to 44.1 kHz stereo in %.1f ms (%.0fx real time)\n", audio_ms,
              best, realtime_x);

  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int64_t> where(0, playable_length(**ep) - 48000);
  std::vector<double> seeks;
  for (int i = 0; i < 20; ++i) {
    DrainOutput out;
    const auto start = Clock::now();
    auto s = PlaybackStream::open(*ep, where(rng), 1.0f, out, [](DeviceErrorKind) {});
    seeks.push_back(vexa::bench::ms_since(start));
    if (!s || (*s)->frames_pushed() == 0) return 1;
  }
  const auto seek = vexa::bench::stats(seeks);
  std::printf("seek to first sample: p50 %.2f ms, max %.2f ms\n", seek.p50, seek.max);

  vexa::episode_gen::EpisodeSpec big;
  big.samples = 10 * 48000;
  big.bitrate = 64000;
  big.target_bytes = 25u << 20;
  const auto file = vexa::episode_gen::make_episode_bytes(big);
  std::vector<double> probes;
  std::size_t packets = 0;
  for (int i = 0; i < 5; ++i) {
    auto copy = file;
    const auto start = Clock::now();
    auto parsed = probe_episode(std::move(copy));
    probes.push_back(vexa::bench::ms_since(start));
    if (!parsed) return 1;
    packets = (*parsed)->packets.size();
  }
  const double probe_ms = vexa::bench::percentile(probes, 0.5);
  std::printf("probe: %.1f MiB, %zu packets in %.1f ms (median of 5)\n", static_cast<double>(file.size()) / (1 << 20),
              packets, probe_ms);

  std::printf("realtime_x=%.0f seek_ms=%.2f probe_25mib_ms=%.1f\n", realtime_x, seek.max, probe_ms);
  return 0;
}
