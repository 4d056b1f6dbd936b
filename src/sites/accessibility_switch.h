#pragma once
// The desktop's accessibility switch: whether programs are asked to publish what their
// windows show to assistive programs. Browsers publish their address field only while it is
// on, so reading a site depends on it.

#include <optional>

namespace vantore {

struct AccessibilitySwitch {
  bool enabled = false;
  // A screen reader is in use: the switch then serves the employee and is never turned off.
  bool screen_reader = false;
  // The desktop's stored setting behind the switch, which outlives the session: true or
  // false, or nothing when it was never set (the desktop's default applies).
  std::optional<bool> stored;

  bool operator==(const AccessibilitySwitch&) const = default;
};

// What putting the switch back did.
enum class AccessibilityRestore {
  TurnedOff,
  AlreadyOff,           // someone else turned it off meanwhile: nothing was changed
  KeptForScreenReader,  // a screen reader uses it now: left on
};

// What putting the switch back must do, given the switch now: TurnedOff means switch it off
// and put the stored setting back; the others change nothing.
inline AccessibilityRestore restore_decision(const AccessibilitySwitch& now) {
  if (!now.enabled) return AccessibilityRestore::AlreadyOff;
  if (now.screen_reader) return AccessibilityRestore::KeptForScreenReader;
  return AccessibilityRestore::TurnedOff;
}

}  // namespace vantore
