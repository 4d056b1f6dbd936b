#pragma once
// What kind of desktop session the program runs in, read from the session's environment:
// X11 (the X11 sensors see everything) or Wayland (only the compositor sees input, windows
// and pixels; X11 there reaches only the XWayland clients), and which family of compositor
// it is, since each offers its own interfaces.

#include <optional>
#include <string>
#include <string_view>

namespace vantore {

enum class SessionKind { X11, Wayland };
enum class DesktopFamily { Gnome, Kde, Wlroots, Other };

struct DesktopSession {
  SessionKind kind = SessionKind::X11;
  DesktopFamily family = DesktopFamily::Other;
  bool operator==(const DesktopSession&) const = default;
};

// The session's variables as the login manager and the compositor set them.
struct SessionEnvironment {
  std::optional<std::string> session_type;     // XDG_SESSION_TYPE
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
  std::optional<std::string> current_desktop;  // XDG_CURRENT_DESKTOP
};

SessionEnvironment session_environment();

// Wayland when the session says so, or when it says nothing and a Wayland display is set
// (a compositor started by hand); otherwise X11, which also covers an X server without a
// login session (Xvfb).
DesktopSession detect_session(const SessionEnvironment& env);

std::string_view to_string(SessionKind kind);
std::string_view to_string(DesktopFamily family);

}  // namespace vantore
