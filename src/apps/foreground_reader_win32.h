#pragma once
// The window in front on Windows: its title, the process that owns it and the application's
// name from the executable's version resource ("FileDescription"), or the executable's file
// name without its extension. Store applications sit inside "ApplicationFrameHost.exe"; the
// reader looks through the frame to the process of the child window it hosts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/foreground_sample.h"

namespace vantore {

struct Win32ForegroundReading {
  std::uintptr_t window = 0;         // the HWND in front; 0 when there is none
  std::optional<std::uint32_t> pid;  // the process the application name was read from
  ForegroundSample sample;           // as read_foreground reports it
};

class Win32ForegroundReader {
 public:
  // One reading; both fields absent when no window is in front or the system refuses to
  // answer. This process's own window reads as "Vantore Desktop Tracker" / "Vantore".
  Win32ForegroundReading read() const;

  // The window in front now (0 when none): a cheap check that it did not change meanwhile.
  std::uintptr_t active_window() const;
};

// The application name of an executable: the "FileDescription" of its version resource in the
// first listed language, else the file name without its extension; nothing for an empty path.
std::optional<std::string> application_name_of(const std::filesystem::path& executable);

}  // namespace vantore
