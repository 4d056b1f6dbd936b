#include "support/random.h"

#include <array>
#include <cstring>
#include <limits>

#include "support/os_random.h"

namespace vantore {

std::uint64_t random_below(std::uint64_t bound) {
  if (bound <= 1) return 0;
  // Reject the top values that would make some results more likely than others.
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
  for (;;) {
    std::array<std::byte, sizeof(std::uint64_t)> bytes;
    fill_os_random(bytes);
    std::uint64_t value;
    std::memcpy(&value, bytes.data(), sizeof value);
    if (value < limit) return value % bound;
  }
}

std::int64_t random_between(std::int64_t low, std::int64_t high) {
  if (high <= low) return low;
  const auto span = static_cast<std::uint64_t>(high - low) + 1;
  return low + static_cast<std::int64_t>(random_below(span));
}

}  // namespace vantore
