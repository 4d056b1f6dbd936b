#pragma once
// Browsers show their address field to other programs only while the desktop's
// accessibility switch is on, and on a desktop as it comes it is off. While a segment whose
// policy copy records sites is open, the engine turns the switch on when it is off, writes
// down that it did (a key-value row, so that a crash is repaired at the next start), and
// turns it off again, with the desktop's stored setting as it was, once no such segment is
// open, at exit, and at the next start after a crash. A switch it did not turn on it never
// turns off, and one that a screen reader needs it leaves on.

#include <mutex>
#include <optional>
#include <string>

#include "engine/engine_state.h"
#include "sites/accessibility_switch.h"

namespace vantore {

class Engine;

// The key-value row that says the agent turned the switch on: {"stored": true, false or null},
// the desktop's stored setting before.
inline constexpr const char* kAccessibilitySwitchKey = "accessibility_switch_turned_on";

class SiteAccess {
 public:
  // At start: a switch that an earlier run turned on and did not turn off is turned off.
  void repair(Engine& engine);

  struct Pass {
    bool wanted = false;  // a segment that records sites is open
    SiteRecording status;
  };
  // Once a tick, without the state lock (which it takes for a moment, never the other way round).
  Pass keep(Engine& engine);

  // At exit, after the timer stopped: the switch goes back as it was. Like keep, never with
  // the state lock held.
  void release(Engine& engine);

 private:
  void turn_off_locked(Engine& engine);

  std::mutex mutex_;
  bool tried_ = false;                       // tried to make sites readable for the open segments
  std::optional<AccessibilitySwitch> held_;  // turned on by us; the switch as it was before
  std::optional<std::string> error_;         // why it could not be turned on
};

}  // namespace vantore
