// Latency figures shared by the benchmark programs: elapsed milliseconds and the nearest-rank
// percentiles of a set of timings.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace vexa::bench {

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The timing at rank q * n of the sorted timings (q in [0, 1]); `ms` must not be empty.
inline double percentile(std::vector<double> ms, double q) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
}

struct Stats {
  double p50 = 0, p99 = 0, max = 0;
};

// p50, p99 and the maximum of non-empty timings.
inline Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.50), at(0.99), ms.back()};
}

}  // namespace vexa::bench
