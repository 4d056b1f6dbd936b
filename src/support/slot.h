#pragma once
// Working time is recorded in ten-minute slots aligned to the Unix epoch: slot n covers the
// seconds [n * kSlotSeconds, (n + 1) * kSlotSeconds).

#include <cstdint>

namespace vantore {

inline constexpr std::int64_t kSlotSeconds = 600;

}  // namespace vantore
