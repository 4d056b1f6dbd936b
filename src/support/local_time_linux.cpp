#include <time.h>

#include "support/local_time.h"

namespace vantore {

std::optional<CivilTime> local_civil_time(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  return civil_time_from_tm(local);
}

}  // namespace vantore
