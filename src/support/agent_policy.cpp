#include "support/agent_policy.h"

#include <algorithm>

#include <fmt/format.h>

namespace vantore {

std::vector<std::string> AgentPolicy::default_private_apps() {
  return {"1Password",
          "Bitwarden",
          "Dashlane",
          "Enpass",
          "KeePass",
          "KeePassXC",
          "Keychain Access",
          "LastPass",
          "title:*online banking*",
          "title:*netbanking*"};
}

const char* to_string(AppTracking value) {
  switch (value) {
    case AppTracking::Off: return "OFF";
    case AppTracking::Apps: return "APPS";
    case AppTracking::AppsAndSites: return "APPS_AND_SITES";
  }
  return "APPS";
}

const char* to_string(SiteDetail value) { return value == SiteDetail::FullUrl ? "FULL_URL" : "DOMAIN"; }

namespace {

using Error = std::unexpected<std::string>;

std::string type_error(const char* field, const char* expected, const nlohmann::json& got) {
  return fmt::format("invalid type for `{}`: expected {}, found {}", field, expected, got.type_name());
}

bool read_bool(const nlohmann::json& obj, const char* field, bool& out, std::string& error) {
  auto it = obj.find(field);
  if (it == obj.end()) return true;
  if (!it->is_boolean()) return error = type_error(field, "a boolean", *it), false;
  out = it->get<bool>();
  return true;
}

bool read_u8(const nlohmann::json& obj, const char* field, std::uint8_t& out, std::string& error) {
  auto it = obj.find(field);
  if (it == obj.end()) return true;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 255) {
    out = static_cast<std::uint8_t>(it->get<std::uint64_t>());
    return true;
  }
  if (it->is_number_integer())
    return error = fmt::format("invalid value for `{}`: {} is out of range for u8", field, it->dump()), false;
  return error = type_error(field, "u8", *it), false;
}

bool read_optional_i64(const nlohmann::json& obj, const char* field, std::optional<std::int64_t>& out,
                       std::string& error) {
  auto it = obj.find(field);
  if (it == obj.end()) return true;
  if (it->is_null()) {
    out.reset();
    return true;
  }
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return error = fmt::format("invalid value for `{}`: out of range for i64", field), false;
  if (!it->is_number_integer()) return error = type_error(field, "i64", *it), false;
  out = it->get<std::int64_t>();
  return true;
}

template <class Enum, std::size_t N>
bool read_enum(const nlohmann::json& obj, const char* field, const std::pair<const char*, Enum> (&names)[N], Enum& out,
               std::string& error) {
  auto it = obj.find(field);
  if (it == obj.end()) return true;
  if (!it->is_string()) return error = type_error(field, "a string", *it), false;
  const auto& text = it->get_ref<const std::string&>();
  for (const auto& [name, value] : names)
    if (text == name) return out = value, true;
  return error = fmt::format("unknown variant `{}` for `{}`", text, field), false;
}

}  // namespace

AgentPolicy normalize(AgentPolicy policy) {
  policy.screenshots_per_slot = std::min(policy.screenshots_per_slot, kMaxScreenshotsPerSlot);
  policy.screenshots_per_slot_min = std::min(policy.screenshots_per_slot_min, policy.screenshots_per_slot);
  if (policy.idle_timeout_seconds && *policy.idle_timeout_seconds <= 0) policy.idle_timeout_seconds.reset();
  return policy;
}

std::expected<AgentPolicy, std::string> parse_agent_policy(const nlohmann::json& value) {
  if (!value.is_object()) return Error(type_error("policy", "an object", value));
  static constexpr std::pair<const char*, AppTracking> kAppTracking[] = {
      {"OFF", AppTracking::Off}, {"APPS", AppTracking::Apps}, {"APPS_AND_SITES", AppTracking::AppsAndSites}};
  static constexpr std::pair<const char*, SiteDetail> kSiteDetail[] = {{"DOMAIN", SiteDetail::Domain},
                                                                       {"FULL_URL", SiteDetail::FullUrl}};
  AgentPolicy p;
  std::string error;
  const bool ok = read_bool(value, "trackingEnabled", p.tracking_enabled, error) &&
                  read_u8(value, "screenshotsPerSlot", p.screenshots_per_slot, error) &&
                  read_u8(value, "screenshotsPerSlotMin", p.screenshots_per_slot_min, error) &&
                  read_bool(value, "screenshotBlur", p.screenshot_blur, error) &&
                  read_optional_i64(value, "idleTimeoutSeconds", p.idle_timeout_seconds, error) &&
                  read_bool(value, "recordActivity", p.record_activity, error) &&
                  read_enum(value, "appTracking", kAppTracking, p.app_tracking, error) &&
                  read_bool(value, "captureWindowTitles", p.capture_window_titles, error) &&
                  read_bool(value, "requireTask", p.require_task, error) &&
                  read_optional_i64(value, "dailyLimitSeconds", p.daily_limit_seconds, error) &&
                  read_optional_i64(value, "weeklyLimitSeconds", p.weekly_limit_seconds, error) &&
                  read_enum(value, "siteDetail", kSiteDetail, p.site_detail, error);
  if (!ok) return Error(error);
  if (auto it = value.find("privateApps"); it != value.end()) {
    if (!it->is_array()) return Error(type_error("privateApps", "a sequence", *it));
    p.private_apps.clear();
    for (const auto& entry : *it) {
      if (!entry.is_string()) return Error(type_error("privateApps", "a string", entry));
      p.private_apps.push_back(entry.get<std::string>());
    }
  }
  return normalize(std::move(p));
}

nlohmann::ordered_json to_json(const AgentPolicy& p) {
  nlohmann::ordered_json out;
  auto optional_number = [](const std::optional<std::int64_t>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  out["trackingEnabled"] = p.tracking_enabled;
  out["screenshotsPerSlot"] = p.screenshots_per_slot;
  out["screenshotsPerSlotMin"] = p.screenshots_per_slot_min;
  out["screenshotBlur"] = p.screenshot_blur;
  out["idleTimeoutSeconds"] = optional_number(p.idle_timeout_seconds);
  out["recordActivity"] = p.record_activity;
  out["appTracking"] = to_string(p.app_tracking);
  out["captureWindowTitles"] = p.capture_window_titles;
  out["requireTask"] = p.require_task;
  out["privateApps"] = p.private_apps;
  out["dailyLimitSeconds"] = optional_number(p.daily_limit_seconds);
  out["weeklyLimitSeconds"] = optional_number(p.weekly_limit_seconds);
  out["siteDetail"] = to_string(p.site_detail);
  return out;
}

}  // namespace vantore
