#pragma once
// The window in front on an X11 desktop, as the window manager announces it (EWMH): its
// title, the process that owns it and a human-readable application name.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "apps/desktop_entries_linux.h"
#include "apps/foreground_sample.h"

namespace vantore {

namespace x11 {
class Connection;
}

struct X11ForegroundReading {
  unsigned long window = 0;  // the X window in front; 0 when there is none
  std::optional<pid_t> pid;  // its process, when the window names one on this machine
  ForegroundSample sample;   // as read_foreground reports it
  // Lower-case names the program is also known by (WM_CLASS class and instance, the
  // executable's file name): the site probe recognises a browser by these as well.
  std::vector<std::string> aliases;
};

class X11ForegroundReader {
 public:
  // `display_name`: the X display (DISPLAY when absent). The connection is opened on first use
  // and again after it was lost.
  explicit X11ForegroundReader(std::optional<std::string> display_name = std::nullopt);
  ~X11ForegroundReader();

  // One reading; both fields absent without a window manager, without an active window, when
  // the active window is unmapped or minimised (hidden), or without a display. This process's
  // own window reads as "Vantore Desktop Tracker" / "Vantore".
  // Safe to call from several threads (they take turns).
  X11ForegroundReading read();

  // The window in front now (0 when none): a cheap check that it did not change meanwhile.
  unsigned long active_window();

 private:
  bool connect();
  unsigned long active_window_locked();

  std::optional<std::string> display_name_;
  std::mutex mutex_;
  std::unique_ptr<x11::Connection> connection_;
  DesktopEntryIndex desktop_entries_;
};

// The executable's file name of a process ("firefox-esr"); nothing when it cannot be read.
std::optional<std::string> process_program_name(pid_t pid);

}  // namespace vantore
