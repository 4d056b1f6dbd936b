#pragma once
// The computer's wall clock in Unix milliseconds.

#include <chrono>
#include <cstdint>

namespace vantore {

inline std::int64_t wall_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vantore
