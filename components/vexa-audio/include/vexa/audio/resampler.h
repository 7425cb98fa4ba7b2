// A synchronous fixed-ratio resampler from 48 kHz to the output device's rate, for one channel.
//
// Rational polyphase filtering: with g = gcd(input, output rate) the ratio is L/M =
// (output / g) / (input / g); every output sample is one dot product of the input history with
// one of L phases of a windowed-sinc low-pass (Blackman-Harris window, cut off below the lower
// of the two Nyquist frequencies). Each phase is normalised to unit gain at 0 Hz.
//
// Input arrives in chunks (the pipeline uses 960 samples, 20 ms); the output count of a chunk is
// exact: after n input samples, ceil(n * L / M) outputs have been produced in total, so 960
// samples at 48 kHz become exactly 882 at 44.1 kHz. The filter delays the signal by half its
// length (64 input samples, 1.3 ms), which positions ignore.
//
// Thread: one owner (the player thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexa::audio {

class Resampler {
 public:
  static constexpr std::size_t kTaps = 128;  // filter length in input samples, per phase

  Resampler(std::uint32_t input_rate, std::uint32_t output_rate);

  // Appends the output samples for `input` to `out`.
  void process(std::span<const float> input, std::vector<float>& out);

  std::uint64_t up() const { return up_; }
  std::uint64_t down() const { return down_; }

 private:
  std::uint64_t up_ = 1;    // L
  std::uint64_t down_ = 1;  // M
  std::vector<float> phases_;    // L phases x kTaps coefficients, each phase reversed for a forward dot
  std::vector<float> history_;   // the last kTaps - 1 input samples, then the current chunk
  std::uint64_t consumed_ = 0;   // input samples before the current chunk
  std::uint64_t produced_ = 0;   // output samples so far
};

}  // namespace vexa::audio
