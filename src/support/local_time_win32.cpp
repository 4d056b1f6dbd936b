#include <time.h>

#include "support/local_time.h"

namespace vantore {

// The C run-time's conversion, which follows the time zone set in Windows.
std::optional<CivilTime> local_civil_time(std::int64_t unix_seconds) {
  const __time64_t t = static_cast<__time64_t>(unix_seconds);
  tm local{};
  if (_localtime64_s(&local, &t) != 0) return std::nullopt;
  return civil_time_from_tm(local);
}

}  // namespace vantore
