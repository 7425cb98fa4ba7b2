// A waveform-similarity overlap-add (WSOLA) time-stretcher: changes the speed of 48 kHz mono
// speech without changing its pitch.
//
// Frames of 1440 samples (30 ms) weighted by a periodic Hann window are overlap-added every 720
// output samples (15 ms, half a frame, so the windows sum to exactly 1). The analysis position
// of each frame advances by 720 x factor input samples; within +-576 samples (12 ms) of that
// nominal position the frame is taken where its first half best continues the previous frame
// (normalised cross-correlation, searched coarsely on 4x-decimated signals and then refined at
// full resolution), so the splices stay in phase and the pitch stays put.
//
// `process` with an empty input means the input has ended: the stretcher then emits what it
// still holds, so that the whole output stands for the whole input (about input / factor
// samples). Samples that were fed and not yet emitted stay inside until more input arrives.
//
// Thread: one owner (the player thread); not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexa::audio {

class TimeStretcher {
 public:
  static constexpr std::size_t kFrame = 1440;
  static constexpr std::size_t kHop = 720;
  static constexpr std::int64_t kSearch = 576;

  TimeStretcher();

  // Speed factor: output is input / factor long. Takes effect from the next frame.
  void set_factor(double factor);
  double factor() const { return factor_; }

  // Feeds input (empty: end of input) and appends every completed output sample to `out`.
  void process(std::span<const float> input, std::vector<float>& out);

 private:
  float at(std::int64_t i) const;  // input sample by absolute index; 0 outside what is held
  std::int64_t best_start(std::int64_t nominal) const;
  void overlap_add(std::int64_t start);
  void trim_input();

  double factor_ = 1.0;
  std::vector<float> window_;
  std::vector<float> input_;   // input samples from absolute index `input_base_` on
  std::int64_t input_base_ = 0;
  std::int64_t input_total_ = 0;
  bool ended_ = false;
  std::vector<float> acc_;     // overlap-add accumulator: two hops of output
  std::uint64_t frames_ = 0;   // frames added so far
  double nominal_ = 0.0;       // nominal input start of the next frame
  double center_ = 0.0;        // input position that the emitted output has reached
  std::int64_t prev_start_ = 0;
  // Scratch for the search, kept to avoid allocating per frame.
  mutable std::vector<float> coarse_template_;
  mutable std::vector<float> coarse_region_;
};

}  // namespace vexa::audio
