#pragma once
// The activity source of a Wayland session. A compositor gives no program but itself the
// keys and clicks of other windows, but it tells whether the person is active: an idle
// notification with a one-second time-out says "idle" one second after the last input and
// "resumed" at the next one. Every second between the two is marked active (as pointer
// motion: nothing is counted as a key or click).
//
// Sources, the first the compositor offers: ext_idle_notifier_v1, org_kde_kwin_idle
// (wlroots, KWin), and on GNOME Mutter's IdleMonitor over D-Bus. With none of them the
// monitor is told that this desktop reports no input.

#include <string>

#include "activity/activity_monitor.h"

namespace vantore {

// What the status says in a Wayland session that marks seconds but counts nothing.
inline constexpr std::string_view kWaylandCountsUnavailable =
    "Vantore counts keys and clicks only in X11 sessions; in this Wayland session it measures active seconds "
    "through the desktop's idle notifications";
// What it says when the desktop offers no idle notifications either.
inline constexpr std::string_view kWaylandNoInput =
    "Vantore counts keys and clicks only in X11 sessions, and this Wayland desktop offers no idle notifications, "
    "so activity and idle time are not measured";

// The body of the thread "vantore-input-hook" in a Wayland session; `gnome` also tries
// Mutter's IdleMonitor when the compositor offers no Wayland idle interface.
ActivityMonitor::HookBody wayland_input_hook_body(bool gnome);

}  // namespace vantore
