#pragma once
// Local calendar questions (days, midnights, weeks) in the computer's time zone, through
// the C library's conversion so they behave the same on every platform.

#include <cstdint>
#include <ctime>
#include <optional>

namespace vantore {

struct CivilTime {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
  unsigned weekday = 4;  // 0 = Sunday
  bool operator==(const CivilTime& o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second;
  }
};

// The local date and time of a Unix second (platform backend).
std::optional<CivilTime> local_civil_time(std::int64_t unix_seconds);

// The C library's broken-down time as a CivilTime (a leap second counts as second 59).
CivilTime civil_time_from_tm(const std::tm& local);

// The earliest Unix second whose local time is the given local date and time; nothing when
// that local time does not exist (skipped by a clock change).
std::optional<std::int64_t> local_instant(std::int64_t year, unsigned month, unsigned day, unsigned hour = 0,
                                          unsigned minute = 0, unsigned second = 0);

struct TimeWindow {
  std::int64_t start = 0;  // Unix seconds, inclusive
  std::int64_t end = 0;    // exclusive
};

// The local calendar day containing `now`: from its midnight to the next. A midnight that is
// ambiguous counts at its earlier instant; a missing start midnight gives now − 24 h, a
// missing end midnight gives start + 24 h.
TimeWindow local_day(std::int64_t now);

}  // namespace vantore
