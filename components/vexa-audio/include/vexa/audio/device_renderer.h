// The device callback: pops samples from the ring, converts each to the device's sample format
// and writes it to every channel of its frame. A frame for which the ring is empty is written as
// the format's silence and not counted, so the played-frames counter (one atomic addition per
// callback) only ever counts samples that were heard.
#pragma once

#include "vexa/audio/audio_output.h"
#include "vexa/audio/spsc_ring.h"

#include <atomic>
#include <cstdint>

namespace vexa::audio {

class DeviceRenderer final : public RenderSource {
 public:
  // `format` must be one that `bytes_per_sample` gives a size for.
  DeviceRenderer(SpscRing& ring, std::atomic<std::uint64_t>& frames_played, std::uint16_t channels,
                 SampleFormat format);
  void render(void* interleaved, std::size_t frames) noexcept override;

 private:
  using Writer = void (*)(const float* samples, std::size_t n, void* out, std::size_t first_frame,
                          std::uint16_t channels);
  using Silence = void (*)(void* out, std::size_t first_frame, std::size_t frames, std::uint16_t channels);
  SpscRing& ring_;
  std::atomic<std::uint64_t>& frames_played_;
  std::uint16_t channels_;
  Writer write_;
  Silence silence_;
};

// The value written for one sample (exposed for tests of the conversions).
std::int16_t to_i16(float s);
std::int8_t to_i8(float s);
std::int32_t to_i32(float s);

}  // namespace vexa::audio
