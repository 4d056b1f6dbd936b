#pragma once
// Whether this desktop has an old-style system tray (XEmbed: an owner of the X selection
// _NET_SYSTEM_TRAY_S0), which shows icons of windows but not StatusNotifier items.

namespace vantore::shell {

bool xembed_tray_present();

}  // namespace vantore::shell
