#include "vexa/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace vexa::audio {
namespace {

constexpr std::size_t kTaps = Resampler::kTaps;

double blackman_harris(double x) {  // x in [0, 1]
  const double a = 2.0 * std::numbers::pi * x;
  return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
}

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

}  // namespace

Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate) {
  const std::uint64_t g = std::gcd<std::uint64_t>(input_rate, output_rate);
  up_ = output_rate / g;
  down_ = input_rate / g;
  // Cut-off in cycles per input sample: a little below the lower Nyquist frequency, so that the
  // window's transition band ends before it.
  const double nyquist = 0.5 * std::min(1.0, static_cast<double>(up_) / static_cast<double>(down_));
  const double cutoff = nyquist * 0.91;
  const double delay = static_cast<double>(kTaps) / 2.0;
  phases_.assign(up_ * kTaps, 0.0f);
  for (std::uint64_t p = 0; p < up_; ++p) {
    // Output time lies p / L input samples after input index i; tap k weighs input i - k.
    double taps[kTaps];
    double sum = 0;
    for (std::size_t k = 0; k < kTaps; ++k) {
      const double tau = static_cast<double>(k) + static_cast<double>(p) / static_cast<double>(up_);
      const double x = tau - delay;
      const double w = std::abs(x) <= delay ? blackman_harris((x + delay) / (2.0 * delay)) : 0.0;
      taps[k] = 2.0 * cutoff * sinc(2.0 * cutoff * x) * w;
      sum += taps[k];
    }
    for (std::size_t k = 0; k < kTaps; ++k) {
      phases_[p * kTaps + (kTaps - 1 - k)] = static_cast<float>(sum != 0 ? taps[k] / sum : 0.0);
    }
  }
  history_.assign(kTaps - 1, 0.0f);
}

void Resampler::process(std::span<const float> input, std::vector<float>& out) {
  history_.insert(history_.end(), input.begin(), input.end());
  const std::uint64_t end = consumed_ + input.size();
  // Output n is due once input floor(n * M / L) has arrived.
  while (true) {
    const std::uint64_t t = produced_ * down_;
    const std::uint64_t i = t / up_;
    if (i >= end) break;
    const std::uint64_t phase = t % up_;
    // history_[kTaps - 1 + (i - consumed_)] is input i; the dot covers inputs i - kTaps + 1 .. i.
    const float* x = history_.data() + (i - consumed_);
    const float* h = phases_.data() + phase * kTaps;
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t k = 0; k < kTaps; k += 4) {
      s0 += h[k] * x[k];
      s1 += h[k + 1] * x[k + 1];
      s2 += h[k + 2] * x[k + 2];
      s3 += h[k + 3] * x[k + 3];
    }
    out.push_back((s0 + s1) + (s2 + s3));
    ++produced_;
  }
  consumed_ = end;
  history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(kTaps - 1));
}

}  // namespace vexa::audio
