#pragma once
// Unbiased random numbers from the operating system's random source.

#include <cstdint>

namespace vantore {

// A uniform value in [0, bound); bound must be above 0.
std::uint64_t random_below(std::uint64_t bound);
// A uniform value in [low, high] (inclusive).
std::int64_t random_between(std::int64_t low, std::int64_t high);

}  // namespace vantore
