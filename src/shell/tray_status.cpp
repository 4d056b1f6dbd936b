#include "shell/tray_status.h"

#include <algorithm>

#include <fmt/format.h>

namespace vantore::shell {

std::string tracking_clock(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);
  return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

TrayTexts tray_texts(const nlohmann::ordered_json& snapshot) {
  const bool signed_in = snapshot.value("signedIn", false);
  const bool tracking = snapshot.value("tracking", false);
  const bool on_break = snapshot.contains("onBreak") && !snapshot["onBreak"].is_null();

  TrayTexts texts;
  if (!signed_in) {
    texts.status = "Signed out";
  } else if (tracking) {
    const auto& elapsed = snapshot["elapsedSessionSeconds"];
    texts.status = "Tracking " + tracking_clock(elapsed.is_number() ? elapsed.get<std::int64_t>() : 0);
  } else if (on_break) {
    texts.status = "On break";
  } else {
    texts.status = "Not tracking";
  }
  texts.toggle_label = tracking ? "Stop timer" : on_break ? "Resume" : "Start timer";
  texts.toggle_enabled = signed_in;
  texts.tooltip = "Vantore \u2014 " + texts.status;
  return texts;
}

}  // namespace vantore::shell
