#include "host/desktop_session.h"

#include <cstdlib>
#include <vector>

#include "support/ascii_text.h"

namespace vantore {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// XDG_CURRENT_DESKTOP is a colon-separated list, most specific first ("ubuntu:GNOME").
DesktopFamily family_of(std::string_view desktops) {
  static const std::vector<std::pair<std::string_view, DesktopFamily>> known = {
      {"gnome", DesktopFamily::Gnome},      {"kde", DesktopFamily::Kde},         {"sway", DesktopFamily::Wlroots},
      {"hyprland", DesktopFamily::Wlroots}, {"labwc", DesktopFamily::Wlroots},   {"wayfire", DesktopFamily::Wlroots},
      {"river", DesktopFamily::Wlroots},    {"wlroots", DesktopFamily::Wlroots},
  };
  const std::string all = ascii_lower(desktops);
  std::size_t begin = 0;
  while (begin <= all.size()) {
    const std::size_t end = std::min(all.find(':', begin), all.size());
    const std::string_view name = std::string_view(all).substr(begin, end - begin);
    for (const auto& [known_name, family] : known)
      if (name == known_name) return family;
    begin = end + 1;
  }
  return DesktopFamily::Other;
}

}  // namespace

SessionEnvironment session_environment() {
  return {variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("XDG_CURRENT_DESKTOP")};
}

DesktopSession detect_session(const SessionEnvironment& env) {
  DesktopSession session;
  const std::string type = env.session_type ? ascii_lower(*env.session_type) : std::string();
  const bool wayland = type == "wayland" || (type != "x11" && env.wayland_display.has_value());
  session.kind = wayland ? SessionKind::Wayland : SessionKind::X11;
  if (env.current_desktop) session.family = family_of(*env.current_desktop);
  return session;
}

std::string_view to_string(SessionKind kind) { return kind == SessionKind::Wayland ? "Wayland" : "X11"; }

std::string_view to_string(DesktopFamily family) {
  switch (family) {
    case DesktopFamily::Gnome: return "GNOME";
    case DesktopFamily::Kde: return "KDE";
    case DesktopFamily::Wlroots: return "wlroots";
    case DesktopFamily::Other: break;
  }
  return "other";
}

}  // namespace vantore
