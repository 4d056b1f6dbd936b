#include "support/local_time.h"

#include <algorithm>
#include <array>

#include "support/rfc3339.h"

namespace vantore {

CivilTime civil_time_from_tm(const std::tm& local) {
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

namespace {

std::int64_t as_utc_seconds(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second) {
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// Offset of local time from UTC at an instant, in seconds.
std::optional<std::int64_t> utc_offset(std::int64_t t) {
  auto local = local_civil_time(t);
  if (!local) return std::nullopt;
  return as_utc_seconds(local->year, local->month, local->day, local->hour, local->minute, local->second) - t;
}

}  // namespace

std::optional<std::int64_t> local_instant(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                          unsigned minute, unsigned second) {
  const std::int64_t wanted = as_utc_seconds(year, month, day, hour, minute, second);
  // Every offset in force around the wanted time; each gives one candidate instant.
  std::optional<std::int64_t> best;
  for (std::int64_t delta : {-36 * 3600, -12 * 3600, 0, 12 * 3600, 36 * 3600}) {
    auto offset = utc_offset(wanted + delta);
    if (!offset) continue;
    const std::int64_t candidate = wanted - *offset;
    auto local = local_civil_time(candidate);
    if (local &&
        as_utc_seconds(local->year, local->month, local->day, local->hour, local->minute, local->second) == wanted)
      best = best ? std::min(*best, candidate) : candidate;
  }
  return best;
}

TimeWindow local_day(std::int64_t now) {
  auto today = local_civil_time(now);
  if (!today) return {now - 86400, now};  // the C library could not convert: a plain day back
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days_from_civil(today->year, today->month, today->day) + 1, year, month, day);
  TimeWindow window;
  window.start = local_instant(today->year, today->month, today->day).value_or(now - 86400);
  window.end = local_instant(year, month, day).value_or(window.start + 86400);
  return window;
}

}  // namespace vantore
