#include "support/rfc3339.h"

#include <gtest/gtest.h>

namespace vantore {
namespace {

TEST(Rfc3339Format, WritesUtcWithThreeFractionDigits) {
  struct Case {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1738314300250, "2025-01-31T09:05:00.250Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-86'400'000, "1969-12-31T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},       // leap day of a century leap year
      {253402300799999, "9999-12-31T23:59:59.999Z"},    // last four-digit instant
      {253402300800000, "+10000-01-01T00:00:00.000Z"},  // far future keeps going
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {-62167219200001, "-0001-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_ms(c.ms), c.text) << c.ms;
  EXPECT_EQ(format_rfc3339_seconds(1767261600), "2026-01-01T10:00:00.000Z");
}

TEST(Rfc3339Parse, ReadsOffsetsAndFractions) {
  struct Case {
    const char* text;
    std::int64_t ms;
  } cases[] = {
      {"2025-01-31T09:05:00.250Z", 1738314300250},
      {"2025-01-31T09:05:00Z", 1738314300000},
      {"2025-01-31t09:05:00z", 1738314300000},
      {"2025-01-31 09:05:00Z", 1738314300000},
      {"2025-01-31T10:05:00+01:00", 1738314300000},
      {"2025-01-31T04:35:00-04:30", 1738314300000},
      {"2025-01-31T09:05:00.1Z", 1738314300100},
      {"2025-01-31T09:05:00.123456789Z", 1738314300123},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2016-12-31T23:59:60Z", 1483228799000},  // leap second read as the last second
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339_ms(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.ms) << c.text;
  }
}

TEST(Rfc3339Parse, RefusesMalformedTexts) {
  for (const char* text : {"", "2025-01-31", "2025-01-31T09:05:00", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                           "2025-01-31T24:00:00Z", "2025-01-31T09:05:00.Z", "2025-01-31T09:05:00+0100",
                           "2025-01-31T09:05:00Zjunk", "25-01-31T09:05:00Z", "2025-01-31T09:5:00Z"})
    EXPECT_FALSE(parse_rfc3339_ms(text).has_value()) << text;
}

TEST(Rfc3339, RoundTripsAcrossTheRange) {
  for (std::int64_t ms : {0LL, 1LL, -1LL, 1767225599999LL, 4102444800000LL, -2208988800000LL})
    EXPECT_EQ(parse_rfc3339_ms(format_rfc3339_ms(ms)), ms);
}

TEST(FloorDivision, RoundsTowardMinusInfinity) {
  EXPECT_EQ(floor_div(-1, 600), -1);
  EXPECT_EQ(floor_mod(-1, 600), 599);
  EXPECT_EQ(floor_div(600, 600), 1);
  EXPECT_EQ(floor_mod(1199, 600), 599);
}

}  // namespace
}  // namespace vantore
