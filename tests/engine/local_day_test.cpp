#include <gtest/gtest.h>

#include "support/local_time.h"
#include "support/rfc3339.h"
#include "time_zone_scope.h"

namespace vantore {
namespace {

using testing::TimeZoneScope;

std::int64_t at(const char* text) { return *parse_rfc3339_ms(text) / 1000; }

TEST(LocalDay, BoundsAcrossZonesAndClockChanges) {
  struct Case {
    const char* zone;
    const char* now;
    const char* start;
    const char* end;
  } cases[] = {
      {"UTC", "2026-01-01T10:00:00Z", "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"},
      {"Europe/Berlin", "2026-01-01T10:00:00Z", "2025-12-31T23:00:00Z", "2026-01-01T23:00:00Z"},
      {"Europe/Berlin", "2026-01-01T23:30:00Z", "2026-01-01T23:00:00Z", "2026-01-02T23:00:00Z"},
      // Spring forward: a 23-hour day.
      {"Europe/Berlin", "2026-03-29T12:00:00Z", "2026-03-28T23:00:00Z", "2026-03-29T22:00:00Z"},
      // Autumn back: a 25-hour day.
      {"Europe/Berlin", "2026-10-25T12:00:00Z", "2026-10-24T22:00:00Z", "2026-10-25T23:00:00Z"},
      // Havana 2019-03-10: clocks jumped from 00:00 to 01:00, so that midnight never existed:
      // the day starts 24 hours before now.
      {"America/Havana", "2019-03-10T12:00:00Z", "2019-03-09T12:00:00Z", "2019-03-11T04:00:00Z"},
      // The day before ends at that missing midnight: start + 24 h.
      {"America/Havana", "2019-03-09T12:00:00Z", "2019-03-09T05:00:00Z", "2019-03-10T05:00:00Z"},
      // Havana 2019-11-03: clocks went back from 01:00 to 00:00, so midnight happened twice;
      // it counts at its earlier instant.
      {"America/Havana", "2019-11-03T12:00:00Z", "2019-11-03T04:00:00Z", "2019-11-04T05:00:00Z"},
      {"America/Havana", "2019-11-02T12:00:00Z", "2019-11-02T04:00:00Z", "2019-11-03T04:00:00Z"},
      // Sao Paulo 2018-11-04 also skipped its midnight.
      {"America/Sao_Paulo", "2018-11-04T12:00:00Z", "2018-11-03T12:00:00Z", "2018-11-05T02:00:00Z"},
  };
  for (const auto& c : cases) {
    TimeZoneScope zone(c.zone);
    const TimeWindow day = local_day(at(c.now));
    EXPECT_EQ(format_rfc3339_seconds(day.start), format_rfc3339_seconds(at(c.start))) << c.zone << " " << c.now;
    EXPECT_EQ(format_rfc3339_seconds(day.end), format_rfc3339_seconds(at(c.end))) << c.zone << " " << c.now;
  }
}

TEST(LocalInstant, MissingAndAmbiguousLocalTimes) {
  TimeZoneScope zone("Europe/Berlin");
  EXPECT_FALSE(local_instant(2026, 3, 29, 2, 30));                            // skipped
  EXPECT_EQ(local_instant(2026, 10, 25, 2, 30), at("2026-10-25T00:30:00Z"));  // earlier of two
  EXPECT_EQ(local_instant(2026, 7, 1, 0, 0), at("2026-06-30T22:00:00Z"));
}

}  // namespace
}  // namespace vantore
