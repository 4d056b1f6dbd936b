#pragma once
// The window in front in a Wayland session whose compositor lists its windows to other
// programs through zwlr_foreign_toplevel_manager_v1 (wlroots compositors: sway, Hyprland,
// labwc, wayfire, ...): the toplevel marked "activated", with its app id and title, and a
// human-readable application name from the desktop entry of that app id.
//
// The compositor sends every change of a window as events; the reader keeps the windows with
// their latest app id, title and state, and a reading only takes in the events that arrived
// since the last one (no round trip to the compositor, no waiting). The protocol names no
// process, so a reading has none.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop_entries_linux.h"
#include "apps/foreground_sample.h"

namespace vantore {

struct WaylandForegroundReading {
  std::uint64_t toplevel = 0;  // the window in front, numbered by this reader; 0 when none
  ForegroundSample sample;     // as read_foreground reports it
  // Lower-case names the program is also known by (its app id): the site probe recognises a
  // browser by these as well.
  std::vector<std::string> aliases;
};

class WaylandForegroundReader {
 public:
  // `display_name`: the Wayland display (WAYLAND_DISPLAY when absent). The connection is made
  // on first use and again after it was lost.
  explicit WaylandForegroundReader(std::optional<std::string> display_name = std::nullopt);
  ~WaylandForegroundReader();
  WaylandForegroundReader(const WaylandForegroundReader&) = delete;
  WaylandForegroundReader& operator=(const WaylandForegroundReader&) = delete;

  // Whether the compositor offers its list of windows (connecting first when needed).
  bool available();

  // One reading; both fields absent without a connection, when the compositor offers no list
  // of windows, when no window is activated, or when the activated one is minimised. A window
  // of this program (app id kProgramName) reads as "Vantore Desktop Tracker" / "Vantore".
  // Safe to call from several threads (they take turns).
  WaylandForegroundReading read();

  // The window in front now (0 when none): a cheap check that it did not change meanwhile.
  std::uint64_t active_toplevel();

 private:
  struct Connection;
  Connection* connect();

  std::optional<std::string> display_name_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::uint64_t next_toplevel_ = 1;  // numbers survive a reconnection: a new list, new numbers
  DesktopEntryIndex desktop_entries_;
};

}  // namespace vantore
