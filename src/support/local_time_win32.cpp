#include <time.h>

#include <algorithm>

#include "support/local_time.h"

namespace vantore {

// The C run-time's conversion, which follows the time zone set in Windows.
std::optional<CivilTime> local_civil_time(std::int64_t unix_seconds) {
  const __time64_t t = static_cast<__time64_t>(unix_seconds);
  tm local{};
  if (_localtime64_s(&local, &t) != 0) return std::nullopt;
  CivilTime out;
  out.year = static_cast<std::int64_t>(local.tm_year) + 1900;
  out.month = static_cast<unsigned>(local.tm_mon + 1);
  out.day = static_cast<unsigned>(local.tm_mday);
  out.hour = static_cast<unsigned>(local.tm_hour);
  out.minute = static_cast<unsigned>(local.tm_min);
  out.second = static_cast<unsigned>(std::min(local.tm_sec, 59));
  out.weekday = static_cast<unsigned>(local.tm_wday);
  return out;
}

}  // namespace vantore
