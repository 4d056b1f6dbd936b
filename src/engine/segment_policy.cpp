#include "engine/segment_policy.h"

#include <algorithm>
#include <cctype>

#include "support/ascii_text.h"

namespace vantore {

namespace {

// Both lists, each name once (compared without regard to case), the first spelling kept.
std::vector<std::string> union_of(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (const auto* list : {&a, &b})
    for (const auto& name : *list) {
      auto key = ascii_lower(name);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(std::move(key));
      out.push_back(name);
    }
  return out;
}

}  // namespace

PolicyCopy most_restrictive(const PolicyCopy& incoming, const PolicyCopy& previous) {
  const AgentPolicy& n = incoming.policy;
  const AgentPolicy& p = previous.policy;
  AgentPolicy combined = n;  // tracking, task, idle time-out and limits are the new policy's
  combined.screenshot_blur = n.screenshot_blur || p.screenshot_blur;
  combined.record_activity = n.record_activity && p.record_activity;
  combined.capture_window_titles = n.capture_window_titles && p.capture_window_titles;
  combined.app_tracking = std::min(n.app_tracking, p.app_tracking);
  combined.site_detail = (n.site_detail == SiteDetail::FullUrl && p.site_detail == SiteDetail::FullUrl)
                             ? SiteDetail::FullUrl
                             : SiteDetail::Domain;
  combined.screenshots_per_slot = std::min(n.screenshots_per_slot, p.screenshots_per_slot);
  combined.screenshots_per_slot_min =
      std::min({n.screenshots_per_slot_min, p.screenshots_per_slot_min, combined.screenshots_per_slot});
  combined.private_apps = union_of(n.private_apps, p.private_apps);
  const bool same_as_new = combined == n;
  return {std::move(combined), same_as_new ? incoming.version : previous.version};
}

}  // namespace vantore
