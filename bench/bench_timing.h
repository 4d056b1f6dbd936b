#pragma once
// The timing helpers of the scenario benchmarks that run without the benchmark library.

#include <algorithm>
#include <chrono>
#include <vector>

namespace vantore::bench {

inline double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <typename F>
double time_ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vantore::bench
