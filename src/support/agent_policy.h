#pragma once
// What the organisation lets the agent record. Every field has a default; answers from the
// server and cached copies are normalised the same way.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantore {

enum class AppTracking { Off, Apps, AppsAndSites };
enum class SiteDetail { Domain, FullUrl };

struct AgentPolicy {
  bool tracking_enabled = true;
  std::uint8_t screenshots_per_slot = 3;
  std::uint8_t screenshots_per_slot_min = 1;
  bool screenshot_blur = false;
  std::optional<std::int64_t> idle_timeout_seconds = 300;
  bool record_activity = true;
  AppTracking app_tracking = AppTracking::Apps;
  bool capture_window_titles = true;
  bool require_task = false;
  std::vector<std::string> private_apps = default_private_apps();
  std::optional<std::int64_t> daily_limit_seconds;
  std::optional<std::int64_t> weekly_limit_seconds;
  SiteDetail site_detail = SiteDetail::Domain;

  static std::vector<std::string> default_private_apps();
  bool operator==(const AgentPolicy&) const = default;
};

inline constexpr std::uint8_t kMaxScreenshotsPerSlot = 3;

// Reads a policy object (missing fields take their defaults, unknown fields are ignored) and
// normalises it. A wrong type, an unknown enumeration text or an out-of-range number fails
// with a reader's message.
std::expected<AgentPolicy, std::string> parse_agent_policy(const nlohmann::json& value);

// Caps the screenshot counts and turns a non-positive idle time-out into none.
AgentPolicy normalize(AgentPolicy policy);

// The policy's JSON object, fields in their fixed order.
nlohmann::ordered_json to_json(const AgentPolicy& policy);

const char* to_string(AppTracking value);
const char* to_string(SiteDetail value);

}  // namespace vantore
