#pragma once
// The accessibility switch of a Linux desktop session: the property org.a11y.Status.IsEnabled
// of the session's accessibility bus launcher (org.a11y.Bus on the session bus), which
// browsers watch, and the GSettings key org.gnome.desktop.interface toolkit-accessibility,
// into which the launcher stores every change, so that a change outlives the session.
//
// Safe to use from any thread; calls are synchronous D-Bus calls with a short time-out.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sites/accessibility_switch.h"

namespace vantore {

class AtspiAccessibilitySwitch {
 public:
  AtspiAccessibilitySwitch();
  ~AtspiAccessibilitySwitch();
  AtspiAccessibilitySwitch(const AtspiAccessibilitySwitch&) = delete;
  AtspiAccessibilitySwitch& operator=(const AtspiAccessibilitySwitch&) = delete;

  // The switch now (starting the session's accessibility bus launcher if it is not running,
  // as every accessible program does); the failure's text when no launcher answers.
  std::expected<AccessibilitySwitch, std::string> read();
  // Sets IsEnabled (the launcher also stores it in the GSettings key).
  std::expected<void, std::string> set_enabled(bool enabled);
  // Puts the GSettings key back to `stored`: resets it when `stored` is nothing. Does
  // nothing when the desktop has no such key.
  std::expected<void, std::string> restore_stored(std::optional<bool> stored);
  // The GSettings key's own value: nothing when it was never set or the key does not exist.
  std::optional<bool> stored();

 private:
  struct Handles;
  std::mutex mutex_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace vantore
