#pragma once
// The per-segment list of applications (or sites): seconds in front, number of runs
// (sessions) and one representative window title, and the normalisation applied whenever a
// list is stored or uploaded.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantore {

// One application of a segment; for sites, `app_name` holds the site name and `window_title`
// the cleaned page title. JSON: appName, seconds, sessions, windowTitle (left out when absent).
struct IntervalAppUsage {
  std::string app_name;
  std::int64_t seconds = 0;
  std::int64_t sessions = 0;
  std::optional<std::string> window_title;
  bool operator==(const IntervalAppUsage&) const = default;
};

// Limits of a normalised list.
inline constexpr std::size_t kMaxUsageEntries = 40;
inline constexpr std::int64_t kMaxUsageSeconds = 600;
inline constexpr std::int64_t kMaxUsageSessions = 600;
inline constexpr std::string_view kOtherAppName = "Other";

// Normalises a list for a segment piece of `piece_seconds`:
// 1. entries with the same name are merged (seconds and sessions added, the first entry's
//    title kept), then entries with seconds <= 0 dropped;
// 2. sorted by seconds descending, then name ascending (byte order);
// 3. beyond 40 entries, the 40th and later ones (and an existing "Other") become one "Other";
// 4. the total is lowered to min(max(piece_seconds, 0), 600), always taking from the largest
//    entry (the last of equals) first, so larger entries are trimmed before small ones vanish;
// 5. seconds capped at 600, sessions kept within 1..600, sorted again.
std::vector<IntervalAppUsage> normalize_usage(std::vector<IntervalAppUsage> list, std::int64_t piece_seconds);

nlohmann::ordered_json to_json(const IntervalAppUsage& usage);
nlohmann::ordered_json to_json(const std::vector<IntervalAppUsage>& list);

// The list as JSON text for the slot row (`apps_json`, `sites_json`); "[]" if it cannot be
// written.
std::string usage_list_text(const std::vector<IntervalAppUsage>& list);

// Reads a list written by usage_list_text (or received in that shape). appName must be a
// string, seconds and sessions integers (any sign: normalize_usage deals with odd values),
// windowTitle a string, null or absent; unknown members are ignored.
std::expected<std::vector<IntervalAppUsage>, std::string> parse_usage_list(const nlohmann::json& value);
std::expected<std::vector<IntervalAppUsage>, std::string> parse_usage_list_text(std::string_view text);

}  // namespace vantore
