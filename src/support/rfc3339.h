#pragma once
// RFC 3339 texts in UTC, the only time format the page and the server see.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantore {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for any Unix millisecond value (negative and far-future
// years included; years outside 0..9999 are written with a sign and more digits).
std::string format_rfc3339_ms(std::int64_t unix_ms);
inline std::string format_rfc3339_seconds(std::int64_t unix_seconds) { return format_rfc3339_ms(unix_seconds * 1000); }

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" (T/t/space, z/Z accepted) into Unix
// milliseconds; fractions beyond milliseconds are truncated toward the earlier instant.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// Days since 1970-01-01 for a proleptic Gregorian civil date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

// Floor division and modulo for time arithmetic with negative values.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace vantore
