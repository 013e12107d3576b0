// Host timing shared by the benchmarks: a monotonic clock, milliseconds since
// a point, and the median of a set of runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace vxc5l::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace vxc5l::bench
