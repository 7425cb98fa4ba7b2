#include "vexa/audio/time_stretcher.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vexa::audio {
namespace {

constexpr std::int64_t kFrameLen = static_cast<std::int64_t>(TimeStretcher::kFrame);
constexpr std::int64_t kHopLen = static_cast<std::int64_t>(TimeStretcher::kHop);
constexpr std::int64_t kSearch = TimeStretcher::kSearch;
constexpr std::int64_t kDecimation = 4;
constexpr std::int64_t kRefine = 6;  // full-resolution lags tried on each side of the coarse best
constexpr std::int64_t kCompare = kHopLen;  // the overlap that must match: the frame's first half

// Four independent sums so the loop pipelines without reassociation by the compiler.
float dot(const float* a, const float* b, std::size_t n) {
  float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

double score(float corr, float energy) { return corr / std::sqrt(static_cast<double>(energy) + 1e-9); }

}  // namespace

TimeStretcher::TimeStretcher() : window_(TimeStretcher::kFrame), acc_(TimeStretcher::kFrame, 0.0f) {
  for (std::size_t i = 0; i < TimeStretcher::kFrame; ++i) {
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(TimeStretcher::kFrame)));
  }
  // The first frame starts half a frame before the input, so the output starts at full level.
  nominal_ = -static_cast<double>(kHopLen);
}

void TimeStretcher::set_factor(double factor) {
  if (std::isfinite(factor) && factor > 0) factor_ = factor;
}

float TimeStretcher::at(std::int64_t i) const {
  if (i < input_base_ || i >= input_base_ + static_cast<std::int64_t>(input_.size())) return 0.0f;
  return input_[static_cast<std::size_t>(i - input_base_)];
}

std::int64_t TimeStretcher::best_start(std::int64_t nominal) const {
  // The natural continuation of the previous frame is what the next frame's first half should
  // resemble; pick the start within the search range that matches it best.
  const std::int64_t tmpl = prev_start_ + kHopLen;
  const std::int64_t lo = nominal - kSearch;
  const std::int64_t n_coarse = kCompare / kDecimation;
  const std::int64_t region = (2 * kSearch + kCompare) / kDecimation;
  coarse_template_.resize(static_cast<std::size_t>(n_coarse));
  coarse_region_.resize(static_cast<std::size_t>(region));
  for (std::int64_t i = 0; i < n_coarse; ++i) {
    float s = 0;
    for (std::int64_t k = 0; k < kDecimation; ++k) s += at(tmpl + i * kDecimation + k);
    coarse_template_[static_cast<std::size_t>(i)] = s;
  }
  for (std::int64_t j = 0; j < region; ++j) {
    float s = 0;
    for (std::int64_t k = 0; k < kDecimation; ++k) s += at(lo + j * kDecimation + k);
    coarse_region_[static_cast<std::size_t>(j)] = s;
  }
  const std::int64_t lags = 2 * kSearch / kDecimation;
  std::int64_t best = kSearch / kDecimation;  // the nominal position unless something beats it
  double best_score = -1e300;
  for (std::int64_t j = 0; j <= lags; ++j) {
    const float* c = coarse_region_.data() + j;
    const double sc = score(dot(coarse_template_.data(), c, static_cast<std::size_t>(n_coarse)),
                            dot(c, c, static_cast<std::size_t>(n_coarse)));
    if (sc > best_score || (sc == best_score && j == kSearch / kDecimation)) {
      best_score = sc;
      best = j;
    }
  }

  // Refine at full resolution around the coarse choice.
  const std::int64_t centre = lo + best * kDecimation;
  const std::int64_t from = std::max(centre - kRefine, nominal - kSearch);
  const std::int64_t to = std::min(centre + kRefine, nominal + kSearch);
  // Both runs lie inside the held input (the caller guarantees enough input; zeros beyond the
  // end once the input has ended), so read them through a small copy.
  float t[kCompare];
  for (std::int64_t i = 0; i < kCompare; ++i) t[i] = at(tmpl + i);
  std::int64_t chosen = centre;
  double chosen_score = -1e300;
  float c[kCompare + 2 * kRefine];
  for (std::int64_t i = 0; i < to - from + kCompare; ++i) c[i] = at(from + i);
  for (std::int64_t a = from; a <= to; ++a) {
    const float* cand = c + (a - from);
    const double sc = score(dot(t, cand, kCompare), dot(cand, cand, kCompare));
    if (sc > chosen_score) {
      chosen_score = sc;
      chosen = a;
    }
  }
  return chosen;
}

void TimeStretcher::overlap_add(std::int64_t start) {
  for (std::int64_t i = 0; i < kFrameLen; ++i) acc_[static_cast<std::size_t>(i)] += window_[static_cast<std::size_t>(i)] * at(start + i);
}

void TimeStretcher::trim_input() {
  // Keep what the next search may still read: the continuation of this frame and the lowest
  // candidate of the next one.
  const std::int64_t keep_from =
      std::min<std::int64_t>(prev_start_ + kHopLen, static_cast<std::int64_t>(std::floor(nominal_)) - kSearch - kRefine);
  if (keep_from > input_base_ + 8192) {
    const std::int64_t drop = std::min<std::int64_t>(keep_from - input_base_, static_cast<std::int64_t>(input_.size()));
    input_.erase(input_.begin(), input_.begin() + drop);
    input_base_ += drop;
  }
}

void TimeStretcher::process(std::span<const float> input, std::vector<float>& out) {
  if (input.empty()) {
    ended_ = true;
  } else {
    input_.insert(input_.end(), input.begin(), input.end());
    input_total_ += static_cast<std::int64_t>(input.size());
  }
  const double end = static_cast<double>(input_total_);
  while (true) {
    if (frames_ == 0) {
      // The first frame reads half a frame of silence and then the first hop of input.
      if (!ended_ && input_total_ < kHopLen) return;
      prev_start_ = -kHopLen;
      overlap_add(prev_start_);
      std::copy(acc_.begin() + kHopLen, acc_.end(), acc_.begin());
      std::fill(acc_.begin() + kHopLen, acc_.end(), 0.0f);
      frames_ = 1;
      center_ = 0.0;
      nominal_ = -static_cast<double>(kHopLen) + kHopLen * factor_;
      continue;
    }
    const std::int64_t nominal = static_cast<std::int64_t>(std::llround(nominal_));
    if (!ended_) {
      if (nominal + kSearch + kFrameLen > input_total_) return;
    } else if (center_ >= end) {
      return;
    }
    const std::int64_t start = best_start(nominal);
    overlap_add(start);
    const double next_center = nominal_ + kHopLen;
    std::int64_t count = kHopLen;
    if (ended_ && next_center > end) {
      // The last hop stands for only part of a hop of input.
      const double part = (end - center_) / (next_center - center_);
      count = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::llround(part * kHopLen)), 0, kHopLen);
    }
    out.insert(out.end(), acc_.begin(), acc_.begin() + count);
    std::copy(acc_.begin() + kHopLen, acc_.end(), acc_.begin());
    std::fill(acc_.begin() + kHopLen, acc_.end(), 0.0f);
    center_ = next_center;
    nominal_ += kHopLen * factor_;
    prev_start_ = start;
    ++frames_;
    trim_input();
  }
}

}  // namespace vexa::audio
