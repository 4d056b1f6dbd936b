#pragma once
// What the tray shows for one snapshot: the status line, the toggle item and the tooltip.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vantore::shell {

struct TrayTexts {
  std::string status;
  std::string toggle_label;
  bool toggle_enabled = false;
  std::string tooltip;

  bool operator==(const TrayTexts&) const = default;
};

inline constexpr const char* kTrayInitialTooltip = "Vantore Desktop Tracker";

TrayTexts tray_texts(const nlohmann::ordered_json& snapshot);

// Hours without padding, then minutes and seconds in two digits: 3725 → "1:02:05".
std::string tracking_clock(std::int64_t seconds);

}  // namespace vantore::shell
